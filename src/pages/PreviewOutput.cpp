#include "pages/PreviewOutput.h"

namespace
{
// One background thread for every audio device open and close of the program, so that they
// run in order and never on the message thread. It goes at shut-down, after the pages.
class AudioDeviceWorker : public juce::DeletedAtShutdown
{
public:
    ~AudioDeviceWorker() override
    {
        // Jobs not started yet are dropped (their devices close where the last reference goes);
        // a running one is waited for.
        pool.removeAllJobs (false, 3000);
        clearSingletonInstance();
    }

    void add (std::function<void()> job) { pool.addJob (std::move (job)); }

    JUCE_DECLARE_SINGLETON (AudioDeviceWorker, true)

private:
    juce::ThreadPool pool{ 1 };
};

JUCE_IMPLEMENT_SINGLETON (AudioDeviceWorker)
} // namespace

// What the audio device plays, shared with the worker so that it can outlive the page while
// its device closes.
struct PreviewOutput::Engine
{
    ~Engine()
    {
        // The player lets go of the oscillator and leaves the device before the device closes.
        player.setSource (nullptr);
        manager.removeAudioCallback (&player);
        manager.closeAudioDevice();
    }

    WavetableOscSource oscillator;
    juce::AudioSourcePlayer player;
    juce::AudioDeviceManager manager;
};

PreviewOutput::PreviewOutput() : PreviewOutput (openDefaultOutput) {}

PreviewOutput::PreviewOutput (Opener opener) : engine (std::make_shared<Engine>())
{
    engine->player.setSource (&engine->oscillator);

    auto* worker = AudioDeviceWorker::getInstance();

    if (worker == nullptr) // shutting down
    {
        state = State::unavailable;
        return;
    }

    worker->add (
        [e = engine, opener = std::move (opener), weak = juce::WeakReference<PreviewOutput> (this)]
        {
            const bool hasOutput = opener != nullptr && opener (e->manager);

            if (hasOutput)
                e->manager.addAudioCallback (&e->player);
            else
                e->manager.closeAudioDevice();

            juce::MessageManager::callAsync (
                [weak, hasOutput]
                {
                    if (auto* self = weak.get())
                        self->openFinished (hasOutput);
                });
        });
}

PreviewOutput::~PreviewOutput()
{
    engine->oscillator.stop();

    // Closing a device can block as long as opening it: the worker lets it go.
    if (auto* worker = AudioDeviceWorker::getInstanceWithoutCreating())
        worker->add ([e = std::move (engine)]() mutable { e.reset(); });
}

bool PreviewOutput::openDefaultOutput (juce::AudioDeviceManager& manager)
{
    const auto error = manager.initialise (0, 2, nullptr, true);
    auto* device = manager.getCurrentAudioDevice();

    return error.isEmpty() && device != nullptr && device->getActiveOutputChannels().countNumberOfSetBits() > 0;
}

WavetableOscSource& PreviewOutput::getOscillator()
{
    return engine->oscillator;
}

juce::AudioSourcePlayer& PreviewOutput::getPlayer()
{
    return engine->player;
}

void PreviewOutput::openFinished (bool hasOutput)
{
    state = hasOutput ? State::ready : State::unavailable;

    if (onStateChanged)
        onStateChanged (state);
}
