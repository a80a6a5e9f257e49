#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// How a SysEx frame goes out on a MIDI output: cut into small events and paced, so that the
// kernel's MIDI output buffer in front of a USB unit (4,096 bytes, and what does not fit is dropped
// without a word) never overflows. The unit sees the same byte stream as if the frame went in one piece.
namespace hvnpacing
{
constexpr int maxEventBytes = 256;      // what alsa-lib's own MIDI event encoder cuts SysEx into
constexpr int burstBytes = 2048;        // half the kernel's buffer goes out at once
constexpr int kernelBufferBytes = 4096; // a frame this long fits the buffer whole even if the unit takes nothing
constexpr int fastPace = 128000;        // bytes per second: one full event every 2 ms after the burst
constexpr int floorPace = 3125;         // what a 31,250-baud MIDI link takes, so any USB MIDI unit takes it

// One event of a frame: `length` bytes from `offset`, to go out `sendAtMs` after the frame's first event.
struct Event
{
    int offset = 0;
    int length = 0;
    double sendAtMs = 0.0;

    bool operator== (const Event& other) const
    {
        return offset == other.offset && length == other.length && sendAtMs == other.sendAtMs;
    }
};

// Events of at most maxEventBytes in frame order, the first starting at the frame's first byte (F0)
// and the last ending at its last (F7). The first `burst` bytes (and always the first event) go out
// at once; after that each event goes out once the bytes up to its end, beyond the burst, have had
// their time at `bytesPerSecond`.
std::vector<Event> planEvents (int frameSize, int bytesPerSecond, int burst = burstBytes);

// The burst a frame may start with at a pace: all of burstBytes at the fast pace, less in proportion
// below it. A slowed pace means the unit's input buffer is not to be trusted with much at once.
int burstFor (int bytesPerSecond);

// The next slower pace after a frame went unanswered: half, but never below floorPace.
int slowerPace (int bytesPerSecond);

// The next faster pace once frames arrive whole: double, but never above fastPace.
int fasterPace (int bytesPerSecond);

// Sends frames through `writer` as planned events, pacing on its own thread so the caller never waits
// for more than the burst. Frames go out whole and in order.
class PacedSender
{
public:
    enum class WriteResult
    {
        ok,
        failed, // this event did not go out
        gone    // the destination port no longer exists
    };

    // Writes one event (part of a frame, or a whole non-SysEx message). Called on the caller's thread
    // for the burst and on the sender's own thread for the rest, never on both at once.
    using Writer = std::function<WriteResult (const juce::uint8* data, int size)>;

    // Milliseconds. Given a clock, the sender keeps no thread of its own: the events after the burst
    // go out when catchUp() is called once the clock has reached their time. Simulated units use
    // this to follow a test's clock.
    using Clock = std::function<juce::int64()>;

    // Tells whether the destination port still exists. Without a clock, the sender's thread asks it
    // every probeIntervalMs while it has nothing to send, so that a port that has gone is known
    // (isGone) even when nothing is written to it.
    using Prober = std::function<bool()>;
    static constexpr int probeIntervalMs = 200;

    explicit PacedSender (Writer writer, int bytesPerSecond = fastPace, Clock clock = {}, Prober prober = {});
    // A frame still being paced is abandoned: the unit sees it cut short and drops it.
    ~PacedSender();

    // With a clock: writes every event whose time has come, frame after frame.
    void catchUp();

    // False when the frame, or a part sent so far, could not go out, or the port has gone; the rest
    // of a failed frame is not sent. Called from one thread at a time.
    bool send (const juce::uint8* data, int size);

    // Both apply to frames sent from then on.
    void setPace (int bytesPerSecond);
    int getPace() const { return pace.load(); }
    void setBurst (int bytes) { burst = juce::jmax (0, bytes); }
    int getBurst() const { return burst.load(); }

    bool isSending() const;       // part of a frame still waits to go out
    bool lastFrameFailed() const; // the frame sent last did not go out whole
    bool isGone() const { return gone.load(); }

private:
    struct Pending
    {
        std::vector<juce::uint8> bytes;
        std::vector<Event> events;
        size_t next = 0;
        double startMs = 0.0; // on nowMs()'s scale
    };

    double nowMs() const;
    bool writeEvent (const juce::uint8* data, int size);
    // Writes the front frame's next event if its time has come; returns how long to wait otherwise
    // (0 after a write, negative when the queue is empty). Called with the lock held, which it lets go
    // while the event is written, so that nobody asking about the sender waits on the port.
    double sendDue (std::unique_lock<std::mutex>& heldLock);
    void run();

    Writer writer;
    Clock clock;
    Prober prober;
    std::atomic<int> pace;
    std::atomic<int> burst{ burstBytes };
    std::atomic<bool> gone{ false };
    std::atomic<bool> failed{ false };

    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<Pending> queue; // the front is being sent; only the writing thread removes frames
    bool quit = false;
    std::thread thread;
};
} // namespace hvnpacing
