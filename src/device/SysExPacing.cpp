#include "device/SysExPacing.h"

namespace hvnpacing
{
std::vector<Event> planEvents (int frameSize, int bytesPerSecond)
{
    std::vector<Event> events;
    const double msPerByte = 1000.0 / (double) juce::jmax (floorPace, bytesPerSecond);

    for (int offset = 0; offset < frameSize; offset += maxEventBytes)
    {
        const int length = juce::jmin (maxEventBytes, frameSize - offset);
        const int beyondBurst = juce::jmax (0, offset + length - burstBytes);
        events.push_back ({ offset, length, beyondBurst * msPerByte });
    }

    return events;
}

int slowerPace (int bytesPerSecond)
{
    return juce::jmax (floorPace, bytesPerSecond / 2);
}

PacedSender::PacedSender (Writer w, int bytesPerSecond) : writer (std::move (w)), pace (bytesPerSecond)
{
    thread = std::thread ([this] { run(); });
}

PacedSender::~PacedSender()
{
    {
        std::lock_guard<std::mutex> l (lock);
        quit = true;
    }

    wake.notify_all();
    thread.join();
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
    frame.events = planEvents (size, pace.load());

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
    frame.start = std::chrono::steady_clock::now();

    // The burst goes out at once on the caller's thread, so a small frame's result is known here.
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
        queue.push_back (std::move (frame));
        l.unlock();
        wake.notify_all();
    }

    return true;
}

void PacedSender::run()
{
    std::unique_lock<std::mutex> l (lock);

    while (!quit)
    {
        if (queue.empty())
        {
            wake.wait (l);
            continue;
        }

        auto& frame = queue.front();

        if (gone)
        {
            failed = true;
            queue.clear();
            continue;
        }

        if (frame.next == 0)
            frame.start = std::chrono::steady_clock::now();

        const auto& e = frame.events[frame.next];
        const auto due = frame.start + std::chrono::microseconds ((juce::int64) (e.sendAtMs * 1000.0));

        if (frame.next > 0 && std::chrono::steady_clock::now() < due)
        {
            wake.wait_until (l, due);
            continue;
        }

        if (!writeEvent (frame.bytes.data() + e.offset, e.length))
        {
            failed = true;
            queue.pop_front(); // the rest of a broken frame would only be noise to the unit
            continue;
        }

        if (++frame.next == frame.events.size())
            queue.pop_front();
    }
}
} // namespace hvnpacing
