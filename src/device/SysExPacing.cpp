#include "device/SysExPacing.h"

#include <cmath>

namespace hvnpacing
{
std::vector<Event> planEvents (int frameSize, int bytesPerSecond, int burst)
{
    std::vector<Event> events;
    const double msPerByte = 1000.0 / (double) juce::jmax (floorPace, bytesPerSecond);
    const int atOnce = juce::jmax (burst, juce::jmin (maxEventBytes, frameSize));

    for (int offset = 0; offset < frameSize; offset += maxEventBytes)
    {
        const int length = juce::jmin (maxEventBytes, frameSize - offset);
        const int beyondBurst = juce::jmax (0, offset + length - atOnce);
        events.push_back ({ offset, length, beyondBurst * msPerByte });
    }

    return events;
}

int burstFor (int bytesPerSecond)
{
    const auto share = (double) juce::jlimit (0, fastPace, bytesPerSecond) / (double) fastPace;
    return (int) (burstBytes * share);
}

int slowerPace (int bytesPerSecond)
{
    return juce::jmax (floorPace, bytesPerSecond / 2);
}

int fasterPace (int bytesPerSecond)
{
    return juce::jlimit (floorPace, fastPace, bytesPerSecond * 2);
}

PacedSender::PacedSender (Writer w, int bytesPerSecond, Clock c, Prober p)
    : writer (std::move (w)), clock (std::move (c)), prober (std::move (p)), pace (bytesPerSecond)
{
    if (!clock)
        thread = std::thread ([this] { run(); });
}

PacedSender::~PacedSender()
{
    {
        std::lock_guard<std::mutex> l (lock);
        quit = true;
    }

    wake.notify_all();

    if (thread.joinable())
        thread.join();
}

double PacedSender::nowMs() const
{
    if (clock)
        return (double) clock();

    using namespace std::chrono;
    return (double) duration_cast<microseconds> (steady_clock::now().time_since_epoch()).count() / 1000.0;
}

void PacedSender::setPace (int bytesPerSecond)
{
    pace = juce::jmax (floorPace, bytesPerSecond);
}

bool PacedSender::isSending() const
{
    std::lock_guard<std::mutex> l (lock);
    return !queue.empty();
}

bool PacedSender::lastFrameFailed() const
{
    std::lock_guard<std::mutex> l (lock);
    return failed.load();
}

bool PacedSender::writeEvent (const juce::uint8* data, int size)
{
    const auto result = writer (data, size);

    if (result == WriteResult::gone)
        gone = true;

    return result == WriteResult::ok;
}

bool PacedSender::send (const juce::uint8* data, int size)
{
    if (data == nullptr || size <= 0)
        return false;

    Pending frame;
    frame.bytes.assign (data, data + size);
    frame.events = planEvents (size, pace.load(), burst.load());

    std::unique_lock<std::mutex> l (lock);

    if (gone)
        return false;

    if (!queue.empty())
    {
        // Behind a frame still being paced: it starts, with its own burst, once that one is out.
        queue.push_back (std::move (frame));
        return !failed;
    }

    failed = false;
    frame.startMs = nowMs();

    // The queue is empty, so the sender's thread writes nothing until this frame is queued: the
    // burst goes out on the caller's thread without the lock, and a small frame's result is known here.
    l.unlock();

    while (frame.next < frame.events.size() && frame.events[frame.next].sendAtMs <= 0.0)
    {
        const auto& e = frame.events[frame.next];

        if (!writeEvent (frame.bytes.data() + e.offset, e.length))
        {
            failed = true;
            return false;
        }

        ++frame.next;
    }

    if (frame.next < frame.events.size())
    {
        l.lock();
        queue.push_back (std::move (frame));
        l.unlock();
        wake.notify_all();
    }

    return true;
}

double PacedSender::sendDue (std::unique_lock<std::mutex>& heldLock)
{
    if (queue.empty())
        return -1.0;

    auto& frame = queue.front();

    if (gone)
    {
        failed = true;
        queue.clear();
        return 0.0;
    }

    // A frame that waited behind another starts now; on a given clock, when that one ended.
    if (frame.next == 0 && !clock)
        frame.startMs = nowMs();

    const auto& e = frame.events[frame.next];
    const double wait = frame.startMs + e.sendAtMs - nowMs();

    if (frame.next > 0 && wait > 0.0)
        return wait;

    // The front frame stays where it is while the lock is let go: send() only adds behind it.
    heldLock.unlock();
    const bool written = writeEvent (frame.bytes.data() + e.offset, e.length);
    heldLock.lock();

    if (!written)
    {
        failed = true;
        queue.pop_front(); // the rest of a broken frame would only be noise to the unit
        return 0.0;
    }

    if (++frame.next == frame.events.size())
    {
        // The next frame starts when this one ended, not when somebody next looks.
        const double endMs = frame.startMs + e.sendAtMs;
        queue.pop_front();

        if (clock && !queue.empty())
            queue.front().startMs = endMs;
    }

    return 0.0;
}

void PacedSender::catchUp()
{
    jassert (clock); // without one the sender's own thread does this
    std::unique_lock<std::mutex> l (lock);

    while (sendDue (l) == 0.0)
    {
    }
}

void PacedSender::run()
{
    std::unique_lock<std::mutex> l (lock);

    while (!quit)
    {
        const double wait = sendDue (l);

        if (wait < 0.0 && prober && !gone)
        {
            if (wake.wait_for (l, std::chrono::milliseconds (probeIntervalMs)) == std::cv_status::timeout &&
                queue.empty() && !quit)
            {
                l.unlock();
                const bool there = prober();
                l.lock();

                if (!there)
                    gone = true;
            }
        }
        else if (wait < 0.0)
            wake.wait (l);
        else if (wait > 0.0)
            wake.wait_for (l, std::chrono::microseconds ((juce::int64) std::ceil (wait * 1000.0)));
    }
}
} // namespace hvnpacing
