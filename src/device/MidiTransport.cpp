/*
 * Implements the MIDI transports: the ALSA one, which lists ports and opens inputs through JUCE
 * and opens outputs on its own sequencer output, and a tracing one that wraps any other transport.
 * The tracing transport wraps each port it opens so that every SysEx frame is pushed onto a shared
 * queue whose worker thread hands frames to the observer in order. Because ports hold a copy of
 * the observer, which holds the queue, the queue lives until the transport and every port are
 * gone, and it drains before it ends.
 */
#include "device/MidiTransport.h"

#include <alsa/asoundlib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

// Trace lines are written on a thread of their own, in the order the frames passed, so that a slow
// reader of the trace (a terminal, a pipe) never holds up the link.
class TracingMidiTransport::TraceQueue
{
public:
    // The worker is started in the body, so the mutex, condition and frame list already exist when
    // run() first locks.
    explicit TraceQueue (Observer o) : observer (std::move (o))
    {
        thread = std::thread ([this] { run(); });
    }

    // Every frame queued so far is reported before the queue goes.
    ~TraceQueue()
    {
        {
            // Setting quit under the lock keeps the worker from checking the predicate, missing
            // the flag, and then sleeping forever.
            std::lock_guard<std::mutex> l (lock);
            quit = true;
        }

        wake.notify_all();
        // join waits for run(), which returns only once the list is empty, so frames pushed before
        // destruction are still reported.
        thread.join();
    }

    void push (bool outgoing, const juce::MidiMessage& message)
    {
        {
            std::lock_guard<std::mutex> l (lock);
            frames.push_back ({ outgoing, message });
        }

        wake.notify_all();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> l (lock);

        for (;;)
        {
            wake.wait (l, [this] { return quit || !frames.empty(); });

            // Empty after the wait means quit was set with nothing left; while frames remain, they
            // are reported before quitting is honoured.
            if (frames.empty())
                return;

            // The whole batch is taken under the lock, and the observer then runs unlocked, so
            // push() never waits on a slow observer.
            auto taken = std::move (frames);
            // A moved-from vector is valid but unspecified, and clearing makes the next predicate
            // check see it as truly empty.
            frames.clear();
            l.unlock();

            for (auto& [outgoing, message] : taken)
                if (observer)
                    observer (outgoing, message);

            l.lock();
        }
    }

    Observer observer;
    std::mutex lock;
    std::condition_variable wake;
    std::vector<std::pair<bool, juce::MidiMessage>> frames;
    bool quit = false;
    std::thread thread;
};

namespace
{
class JuceInputPort : public MidiInputPort
{
public:
    explicit JuceInputPort (std::unique_ptr<juce::MidiInput> in) : input (std::move (in)) {}
    // The input is stopped before the JUCE object is destroyed, so its callback cannot fire while
    // the port is going away.
    ~JuceInputPort() override { input->stop(); }
    void start() override { input->start(); }
    void stop() override { input->stop(); }

private:
    std::unique_ptr<juce::MidiInput> input;
};

// Sits between an input and the real callback so that every frame that reaches the host is seen.
class TracingCallback : public juce::MidiInputCallback
{
public:
    TracingCallback (juce::MidiInputCallback* cb, TracingMidiTransport::Observer obs)
        : callback (cb), observer (std::move (obs))
    {
    }

    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
    {
        // Only SysEx frames are traced, and they are traced before the real callback runs, so the
        // trace never shows an answer ahead of its handling.
        if (message.isSysEx() && observer)
            observer (false, message);

        callback->handleIncomingMidiMessage (source, message);
    }

    // Partial SysEx chunks pass through unreported, and only whole messages reach the observer.
    void handlePartialSysexMessage (juce::MidiInput* source, const juce::uint8* data, int size, double time) override
    {
        callback->handlePartialSysexMessage (source, data, size, time);
    }

private:
    juce::MidiInputCallback* callback;
    TracingMidiTransport::Observer observer;
};

class TracingInputPort : public MidiInputPort
{
public:
    // The callback is created first and the inner port opened on it afterwards by the transport.
    explicit TracingInputPort (std::unique_ptr<TracingCallback> cb) : callback (std::move (cb)) {}
    // The inner port is stopped and freed before the member callback is destroyed, so no input
    // thread can call into a TracingCallback that is already gone.
    ~TracingInputPort() override
    {
        // Inner is null when openInput could not open the port and dropped this wrapper.
        if (inner != nullptr)
            inner->stop();
        inner.reset();
    }
    void start() override { inner->start(); }
    void stop() override { inner->stop(); }

    std::unique_ptr<TracingCallback> callback;
    std::unique_ptr<MidiInputPort> inner;
};

class TracingOutputPort : public MidiOutputPort
{
public:
    TracingOutputPort (std::unique_ptr<MidiOutputPort> in, TracingMidiTransport::Observer obs)
        : inner (std::move (in)), observer (std::move (obs))
    {
    }

    bool sendMessageNow (const juce::MidiMessage& message) override
    {
        // The frame is reported before the send is attempted, so a frame that fails to go out
        // still appears in the trace.
        if (message.isSysEx() && observer)
            observer (true, message);

        return inner->sendMessageNow (message);
    }

    void setPace (int bytesPerSecond) override { inner->setPace (bytesPerSecond); }
    int getPace() const override { return inner->getPace(); }
    void setBurst (int bytes) override { inner->setBurst (bytes); }
    bool isSending() const override { return inner->isSending(); }
    bool lastFrameFailed() const override { return inner->lastFrameFailed(); }
    bool isGone() const override { return inner->isGone(); }

private:
    std::unique_ptr<MidiOutputPort> inner;
    TracingMidiTransport::Observer observer;
};
} // namespace

namespace
{
// alsa-lib prints its own errors on standard error; without a sequencer that would be two lines
// on every scan of the ports, once a second. The scan's empty result already says it all.
void ignoreAlsaError (const char*, int, const char*, int, const char*, ...) {}
} // namespace

AlsaMidiTransport::AlsaMidiTransport()
{
    // The static initializer runs once per process, on the first construction, so later transports
    // do not install the handler again.
    static const bool quiet = []
    {
        snd_lib_error_set_handler (&ignoreAlsaError);
        return true;
    }();
    juce::ignoreUnused (quiet);
}

juce::Array<juce::MidiDeviceInfo> AlsaMidiTransport::getAvailableInputs()
{
    return juce::MidiInput::getAvailableDevices();
}

juce::Array<juce::MidiDeviceInfo> AlsaMidiTransport::getAvailableOutputs()
{
    return juce::MidiOutput::getAvailableDevices();
}

std::unique_ptr<MidiInputPort> AlsaMidiTransport::openInput (const juce::String& identifier,
                                                             juce::MidiInputCallback* callback)
{
    // An empty identifier opens nothing and never reaches JUCE.
    if (identifier.isEmpty())
        return nullptr;

    if (auto in = juce::MidiInput::openDevice (identifier, callback))
        return std::make_unique<JuceInputPort> (std::move (in));

    return nullptr;
}

std::unique_ptr<MidiOutputPort> AlsaMidiTransport::openOutput (const juce::String& identifier)
{
    if (identifier.isEmpty())
        return nullptr;

    return openAlsaSeqOutput (identifier);
}

// Every paced output starts at hvnpacing::fastPace until setPace changes it.
PacedOutputPort::PacedOutputPort (hvnpacing::PacedSender::Writer writer, hvnpacing::PacedSender::Clock clock,
                                  hvnpacing::PacedSender::Prober prober)
    : sender (std::move (writer), hvnpacing::fastPace, std::move (clock), std::move (prober))
{
}

bool PacedOutputPort::sendMessageNow (const juce::MidiMessage& message)
{
    return sender.send (message.getRawData(), message.getRawDataSize());
}

TracingMidiTransport::TracingMidiTransport (std::shared_ptr<MidiTransport> in, Observer obs)
    : inner (std::move (in)), queue (std::make_shared<TraceQueue> (std::move (obs)))
{
    // Ports may outlive the transport; they keep the queue.
    observer = [q = queue] (bool outgoing, const juce::MidiMessage& message) { q->push (outgoing, message); };
}

TracingMidiTransport::~TracingMidiTransport() = default;

juce::Array<juce::MidiDeviceInfo> TracingMidiTransport::getAvailableInputs()
{
    return inner->getAvailableInputs();
}

juce::Array<juce::MidiDeviceInfo> TracingMidiTransport::getAvailableOutputs()
{
    return inner->getAvailableOutputs();
}

std::unique_ptr<MidiInputPort> TracingMidiTransport::openInput (const juce::String& identifier,
                                                                juce::MidiInputCallback* callback)
{
    // The tracing callback must exist first, because its address is what the inner transport
    // registers for incoming messages.
    auto port = std::make_unique<TracingInputPort> (std::make_unique<TracingCallback> (callback, observer));
    port->inner = inner->openInput (identifier, port->callback.get());

    // Returning null here destroys the wrapper, whose destructor copes with the null inner port.
    if (port->inner == nullptr)
        return nullptr;

    return port;
}

std::unique_ptr<MidiOutputPort> TracingMidiTransport::openOutput (const juce::String& identifier)
{
    if (auto out = inner->openOutput (identifier))
        return std::make_unique<TracingOutputPort> (std::move (out), observer);

    return nullptr;
}

juce::String toHexFrame (const juce::MidiMessage& message)
{
    juce::String text;
    auto* raw = message.getRawData();

    for (int i = 0; i < message.getRawDataSize(); ++i)
    {
        if (i > 0)
            text << ' ';

        // Each byte becomes two upper-case hex digits, padded on the left: the byte 10 gives "A",
        // then "0A".
        text << juce::String::toHexString ((int) raw[i]).paddedLeft ('0', 2).toUpperCase();
    }

    return text;
}
