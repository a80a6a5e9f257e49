#include "sim/VirtualMidiBus.h"

#include <algorithm>

namespace
{
template <typename Action> bool later (const Action& a, const Action& b)
{
    return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
}
} // namespace

class VirtualMidiBus::HostInput : public MidiInputPort
{
public:
    HostInput (VirtualMidiBus& b, int t) : bus (b), token (t) {}
    ~HostInput() override { bus.closeInput (token); }
    void start() override { bus.setStarted (token, true); }
    void stop() override { bus.setStarted (token, false); }

private:
    VirtualMidiBus& bus;
    int token;
};

class VirtualMidiBus::HostOutput : public MidiOutputPort
{
public:
    HostOutput (VirtualMidiBus& b, juce::String id) : bus (b), identifier (std::move (id)) {}
    ~HostOutput() override { bus.closeOutputPort(); }
    void sendMessageNow (const juce::MidiMessage& message) override { bus.sendFromHost (identifier, message); }

private:
    VirtualMidiBus& bus;
    juce::String identifier;
};

VirtualMidiBus::VirtualMidiBus()
{
    thread = std::thread ([this] { threadLoop(); });
}

VirtualMidiBus::~VirtualMidiBus()
{
    {
        std::lock_guard<std::mutex> lock (queueLock);
        quit = true;
    }

    queueChanged.notify_all();
    thread.join();
}

void VirtualMidiBus::threadLoop()
{
    std::unique_lock<std::mutex> lock (queueLock);
    busThreadId = std::this_thread::get_id();

    while (!quit)
    {
        if (queue.empty())
        {
            queueChanged.wait (lock);
            continue;
        }

        const auto due = queue.front().due;

        if (std::chrono::steady_clock::now() < due)
        {
            queueChanged.wait_until (lock, due);
            continue;
        }

        std::pop_heap (queue.begin(), queue.end(), [] (auto& a, auto& b) { return later (a, b); });
        auto action = std::move (queue.back());
        queue.pop_back();

        runningOwner = action.owner;
        running = true;
        lock.unlock();

        action.run();
        action.run = nullptr;

        lock.lock();
        running = false;
        runningOwner = nullptr;
        queueChanged.notify_all();
    }
}

void VirtualMidiBus::post (std::function<void()> action, int delayMs, const void* owner)
{
    {
        std::lock_guard<std::mutex> lock (queueLock);
        queue.push_back ({std::chrono::steady_clock::now() + std::chrono::milliseconds (juce::jmax (0, delayMs)),
                          nextSequence++, owner, std::move (action)});
        std::push_heap (queue.begin(), queue.end(), [] (auto& a, auto& b) { return later (a, b); });
    }

    queueChanged.notify_all();
}

void VirtualMidiBus::cancel (const void* owner)
{
    std::vector<Action> dropped; // destroyed outside the lock
    std::unique_lock<std::mutex> lock (queueLock);

    auto end = std::partition (queue.begin(), queue.end(), [owner] (const Action& a) { return a.owner != owner; });
    std::move (end, queue.end(), std::back_inserter (dropped));
    queue.erase (end, queue.end());
    std::make_heap (queue.begin(), queue.end(), [] (auto& a, auto& b) { return later (a, b); });

    if (std::this_thread::get_id() != busThreadId)
        queueChanged.wait (lock, [this, owner] { return !(running && runningOwner == owner); });

    lock.unlock();
    dropped.clear();
}

void VirtualMidiBus::flush()
{
    std::mutex doneLock;
    std::condition_variable doneChanged;
    bool done = false;

    post (
        [&]
        {
            std::lock_guard<std::mutex> lock (doneLock);
            done = true;
            doneChanged.notify_all();
        });

    std::unique_lock<std::mutex> lock (doneLock);
    doneChanged.wait (lock, [&] { return done; });
}

void VirtualMidiBus::addInput (const juce::String& name, const juce::String& identifier)
{
    std::lock_guard<std::mutex> lock (portsLock);
    inputs.push_back ({name, identifier});
}

void VirtualMidiBus::addOutput (const juce::String& name, const juce::String& identifier, UnitHandler handler,
                                const void* owner)
{
    std::lock_guard<std::mutex> lock (portsLock);
    outputs.push_back ({name, identifier, std::move (handler), owner});
}

void VirtualMidiBus::removeInput (const juce::String& identifier)
{
    std::lock_guard<std::mutex> lock (portsLock);
    inputs.erase (std::remove_if (inputs.begin(), inputs.end(),
                                  [&] (const juce::MidiDeviceInfo& i) { return i.identifier == identifier; }),
                  inputs.end());
}

void VirtualMidiBus::removeOutput (const juce::String& identifier)
{
    std::vector<OutputPort> removed; // handlers destroyed outside the lock

    {
        std::lock_guard<std::mutex> lock (portsLock);
        auto end = std::partition (outputs.begin(), outputs.end(),
                                   [&] (const OutputPort& o) { return o.identifier != identifier; });
        std::move (end, outputs.end(), std::back_inserter (removed));
        outputs.erase (end, outputs.end());
    }
}

juce::Array<juce::MidiDeviceInfo> VirtualMidiBus::getAvailableInputs()
{
    std::lock_guard<std::mutex> lock (portsLock);
    juce::Array<juce::MidiDeviceInfo> result;

    for (auto& i : inputs)
        result.add (i);

    return result;
}

juce::Array<juce::MidiDeviceInfo> VirtualMidiBus::getAvailableOutputs()
{
    std::lock_guard<std::mutex> lock (portsLock);
    juce::Array<juce::MidiDeviceInfo> result;

    for (auto& o : outputs)
        result.add ({o.name, o.identifier});

    return result;
}

std::unique_ptr<MidiInputPort> VirtualMidiBus::openInput (const juce::String& identifier,
                                                          juce::MidiInputCallback* callback)
{
    {
        std::lock_guard<std::mutex> lock (portsLock);
        const bool listed = std::any_of (inputs.begin(), inputs.end(),
                                         [&] (const juce::MidiDeviceInfo& i) { return i.identifier == identifier; });

        if (identifier.isEmpty() || !listed || callback == nullptr)
            return nullptr;

        ++inputOpens;
    }

    std::lock_guard<std::mutex> lock (deliveryLock);
    const int token = nextToken++;
    openInputs[token] = {identifier, callback, false};
    return std::make_unique<HostInput> (*this, token);
}

std::unique_ptr<MidiOutputPort> VirtualMidiBus::openOutput (const juce::String& identifier)
{
    std::lock_guard<std::mutex> lock (portsLock);
    const bool listed =
        std::any_of (outputs.begin(), outputs.end(), [&] (const OutputPort& o) { return o.identifier == identifier; });

    if (identifier.isEmpty() || !listed)
        return nullptr;

    ++outputOpens;
    ++openOutputs;
    return std::make_unique<HostOutput> (*this, identifier);
}

void VirtualMidiBus::setStarted (int token, bool started)
{
    std::lock_guard<std::mutex> lock (deliveryLock);
    auto it = openInputs.find (token);

    if (it != openInputs.end())
        it->second.started = started;
}

void VirtualMidiBus::closeInput (int token)
{
    std::lock_guard<std::mutex> lock (deliveryLock);
    openInputs.erase (token);
}

void VirtualMidiBus::closeOutputPort()
{
    std::lock_guard<std::mutex> lock (portsLock);
    --openOutputs;
}

void VirtualMidiBus::sendFromHost (const juce::String& identifier, const juce::MidiMessage& message)
{
    UnitHandler handler;
    const void* owner = nullptr;

    {
        std::lock_guard<std::mutex> lock (portsLock);

        for (auto& o : outputs)
        {
            if (o.identifier == identifier)
            {
                handler = o.handler;
                owner = o.owner;
                break;
            }
        }
    }

    // A port that has vanished swallows what is sent to it, as a real unplugged unit would.
    if (handler)
        post ([handler, message] { handler (message); }, 0, owner);
}

void VirtualMidiBus::sendToHost (const juce::String& inputIdentifier, const juce::MidiMessage& message, int delayMs,
                                 const void* owner)
{
    post ([this, inputIdentifier, message] { deliverToHost (inputIdentifier, message); }, delayMs, owner);
}

void VirtualMidiBus::deliverToHost (const juce::String& identifier, const juce::MidiMessage& message)
{
    {
        std::lock_guard<std::mutex> lock (portsLock);
        const bool listed = std::any_of (inputs.begin(), inputs.end(),
                                         [&] (const juce::MidiDeviceInfo& i) { return i.identifier == identifier; });

        if (!listed)
            return;
    }

    std::lock_guard<std::mutex> lock (deliveryLock);

    for (auto& [token, in] : openInputs)
        if (in.started && in.identifier == identifier)
            in.callback->handleIncomingMidiMessage (nullptr, message);
}

int VirtualMidiBus::getInputOpenCount() const
{
    std::lock_guard<std::mutex> lock (portsLock);
    return inputOpens;
}

int VirtualMidiBus::getOutputOpenCount() const
{
    std::lock_guard<std::mutex> lock (portsLock);
    return outputOpens;
}

int VirtualMidiBus::getOpenInputs() const
{
    std::lock_guard<std::mutex> lock (deliveryLock);
    return (int)openInputs.size();
}

int VirtualMidiBus::getOpenOutputs() const
{
    std::lock_guard<std::mutex> lock (portsLock);
    return openOutputs;
}
