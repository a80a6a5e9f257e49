/*
 * Simulates a MIDI bus between host-side ports and simulated units, with one bus thread running
 * queued actions in order of due time. post adds an action to a heap, and threadLoop runs each due
 * action outside queueLock while noting its owner, so cancel can wait for it. Host output writes
 * pass through PacedOutputPort into sendEventFromHost, which queues receiveEvent. receiveEvent
 * applies per-link faults (dropped frames, size limits, slow intake with a bounded buffer and
 * stalls) and hands rebuilt messages to the unit's handler. Units answer through sendToHost to
 * started host inputs. On a clock given by useClock, time moves only when the caller advances it
 * and calls flush.
 */
#include "sim/VirtualMidiBus.h"

#include <algorithm>
#include <cmath>

namespace
{
// Heap comparator: the front holds the earliest due time, and equal times run in posting order.
// Two actions due at 5000 us with sequences 3 and 4 run 3 first.
template <typename Action> bool later (const Action& a, const Action& b)
{
    return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
}
} // namespace

class VirtualMidiBus::HostInput : public MidiInputPort
{
public:
    // The token names this port's entry in openInputs; destroying the port erases it.
    HostInput (VirtualMidiBus& b, int t) : bus (b), token (t) {}
    ~HostInput() override { bus.closeInput (token); }
    void start() override { bus.setStarted (token, true); }
    void stop() override { bus.setStarted (token, false); }

private:
    VirtualMidiBus& bus;
    int token;
};

// Goes through the same cutting and pacing as the real output, so the unit end sees events.
class VirtualMidiBus::HostOutput : public PacedOutputPort
{
public:
    // Each paced write becomes sendEventFromHost for this id. Only an output on a given clock
    // registers, so flush can call its catchUp.
    HostOutput (VirtualMidiBus& b, juce::String id, hvnpacing::PacedSender::Clock clock)
        : PacedOutputPort (
              [&b, id] (const juce::uint8* data, int size) { return b.sendEventFromHost (id, data, size); }, clock),
          bus (b), onBusClock (clock != nullptr)
    {
        if (onBusClock)
        {
            std::lock_guard<std::mutex> lock (bus.hostOutputsLock);
            bus.hostOutputs.insert (this);
        }
    }

    ~HostOutput() override
    {
        if (onBusClock)
        {
            std::lock_guard<std::mutex> lock (bus.hostOutputsLock);
            bus.hostOutputs.erase (this);
        }

        // Every output, registered or not, lowers the open-output count when destroyed.
        bus.closeOutputPort();
    }

private:
    VirtualMidiBus& bus;
    const bool onBusClock;
};

VirtualMidiBus::VirtualMidiBus()
{
    // The thread starts in the constructor, so post works at once.
    thread = std::thread ([this] { threadLoop(); });
}

VirtualMidiBus::~VirtualMidiBus()
{
    {
        std::lock_guard<std::mutex> lock (queueLock);
        // Set under queueLock so the loop cannot miss it between its check and its wait.
        quit = true;
    }

    queueChanged.notify_all();
    thread.join();
}

void VirtualMidiBus::threadLoop()
{
    std::unique_lock<std::mutex> lock (queueLock);
    // Recorded so that cancel, called from inside an action, does not wait on itself.
    busThreadId = std::this_thread::get_id();

    while (!quit)
    {
        if (queue.empty())
        {
            queueChanged.wait (lock);
            continue;
        }

        // The heap keeps the earliest action at the front, so only its wait matters.
        const auto wait = queue.front().due - nowUs();

        if (wait > 0)
        {
            // On a given clock nothing falls due until the clock moves and flush() wakes the bus.
            if (clock)
                queueChanged.wait (lock);
            else
                queueChanged.wait_for (lock, std::chrono::microseconds (wait));

            continue;
        }

        std::pop_heap (queue.begin(), queue.end(), [] (auto& a, auto& b) { return later (a, b); });
        auto action = std::move (queue.back());
        queue.pop_back();

        runningOwner = action.owner;
        running = true;
        // The lock is released while the action runs so that it can post or cancel. Clearing run
        // before relocking destroys its captures outside the lock.
        lock.unlock();

        action.run();
        action.run = nullptr;

        lock.lock();
        running = false;
        runningOwner = nullptr;
        // Wakes cancel waiting on this owner, and flush checking running.
        queueChanged.notify_all();
    }
}

void VirtualMidiBus::post (std::function<void()> action, int delayMs, const void* owner)
{
    {
        std::lock_guard<std::mutex> lock (queueLock);
        // Due time is now plus delayMs in microseconds, with negative delays taken as 0. Delay 3
        // at 10000 us gives 13000. The sequence keeps posting order among equal times.
        queue.push_back (
            { nowUs() + 1000 * (juce::int64) juce::jmax (0, delayMs), nextSequence++, owner, std::move (action) });
        std::push_heap (queue.begin(), queue.end(), [] (auto& a, auto& b) { return later (a, b); });
    }

    queueChanged.notify_all();
}

void VirtualMidiBus::cancel (const void* owner)
{
    std::vector<Action> dropped; // destroyed outside the lock
    std::unique_lock<std::mutex> lock (queueLock);

    // partition reorders the queue, so the heap is rebuilt afterwards.
    auto end = std::partition (queue.begin(), queue.end(), [owner] (const Action& a) { return a.owner != owner; });
    std::move (end, queue.end(), std::back_inserter (dropped));
    queue.erase (end, queue.end());
    std::make_heap (queue.begin(), queue.end(), [] (auto& a, auto& b) { return later (a, b); });

    // From any other thread, also wait until a running action of this owner finishes, so none of
    // its actions runs after return. On the bus thread that action is the caller itself.
    if (std::this_thread::get_id() != busThreadId)
        queueChanged.wait (lock, [this, owner] { return !(running && runningOwner == owner); });

    lock.unlock();
    // Dropped actions are destroyed after unlocking, since their captures may need locks of their
    // own.
    dropped.clear();
}

juce::int64 VirtualMidiBus::nowUs() const
{
    // A given clock counts milliseconds.
    if (clock)
        return 1000 * clock();

    using namespace std::chrono;
    return duration_cast<microseconds> (steady_clock::now().time_since_epoch()).count();
}

void VirtualMidiBus::useClock (std::function<juce::int64()> newClock)
{
    {
        std::lock_guard<std::mutex> lock (queueLock);
        const auto before = nowUs();
        clock = std::move (newClock);
        const auto after = nowUs();

        // What was waiting keeps the rest of its delay, now counted on the new clock.
        for (auto& action : queue)
            action.due = after + juce::jmax ((juce::int64) 0, action.due - before);
    }

    queueChanged.notify_all();
}

void VirtualMidiBus::flush()
{
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock (hostOutputsLock);

            // Paced outputs send what their pace allows by the given clock's time before the bus
            // runs what they queued.
            for (auto* output : hostOutputs)
                output->catchUp();
        }

        runDueActions();

        // An action the bus thread took from the queue after the marker may still be running (a
        // unit's answer on its way to the host): that counts as due too, so that what it hands on
        // has been handed on when this returns.
        std::lock_guard<std::mutex> lock (queueLock);

        // On real time one pass is enough. On a given clock it repeats while actions are due or
        // running, since due actions can post further ones (takeIn, unit answers).
        if (!clock || ((queue.empty() || queue.front().due > nowUs()) && !running))
            return;
    }
}

void VirtualMidiBus::runDueActions()
{
    // A marker posted with delay 0 runs after everything already due, so its wait ends once those
    // have run. It must not be called on the bus thread, which would have to run the marker it
    // waits for. The locals outlive the marker because this waits until it has run.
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
    // Duplicate identifiers are not checked.
    inputs.push_back ({ name, identifier });
}

void VirtualMidiBus::addOutput (const juce::String& name, const juce::String& identifier, UnitHandler handler,
                                const void* owner)
{
    std::lock_guard<std::mutex> lock (portsLock);
    outputs.push_back ({ name, identifier, std::move (handler), owner });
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
    // Removed handlers are destroyed when this vector goes out of scope, after portsLock is
    // released.
    std::vector<OutputPort> removed; // handlers destroyed outside the lock

    {
        std::lock_guard<std::mutex> lock (portsLock);
        auto end = std::partition (outputs.begin(), outputs.end(),
                                   [&] (const OutputPort& o) { return o.identifier != identifier; });
        std::move (end, outputs.end(), std::back_inserter (removed));
        outputs.erase (end, outputs.end());
    }
}

void VirtualMidiBus::setPortPath (const juce::String& identifier, const juce::String& path)
{
    std::lock_guard<std::mutex> lock (portsLock);
    portPaths[identifier] = path;
}

juce::String VirtualMidiBus::getPortPath (const juce::String& inputIdentifier)
{
    std::lock_guard<std::mutex> lock (portsLock);
    const auto found = portPaths.find (inputIdentifier);
    return found != portPaths.end() ? found->second : juce::String();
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
        result.add ({ o.name, o.identifier });

    return result;
}

std::unique_ptr<MidiInputPort> VirtualMidiBus::openInput (const juce::String& identifier,
                                                          juce::MidiInputCallback* callback)
{
    {
        std::lock_guard<std::mutex> lock (portsLock);
        const bool listed = std::any_of (inputs.begin(), inputs.end(),
                                         [&] (const juce::MidiDeviceInfo& i) { return i.identifier == identifier; });

        // Nothing is counted as opened for an empty, unlisted or callback-less request.
        if (identifier.isEmpty() || !listed || callback == nullptr)
            return nullptr;

        ++inputOpens;
    }

    std::lock_guard<std::mutex> lock (deliveryLock);
    // Each open gets a new token; the input stays stopped until start().
    const int token = nextToken++;
    openInputs[token] = { identifier, callback, false };
    return std::make_unique<HostInput> (*this, token);
}

std::unique_ptr<MidiOutputPort> VirtualMidiBus::openOutput (const juce::String& identifier)
{
    {
        std::lock_guard<std::mutex> lock (portsLock);
        const bool listed = std::any_of (outputs.begin(), outputs.end(),
                                         [&] (const OutputPort& o) { return o.identifier == identifier; });

        if (identifier.isEmpty() || !listed)
            return nullptr;

        ++outputOpens;
        ++openOutputs;
    }

    hvnpacing::PacedSender::Clock paceClock;

    {
        std::lock_guard<std::mutex> lock (queueLock);
        // The clock is copied at open, so a clock set later by useClock does not reach outputs
        // already open.
        paceClock = clock;
    }

    return std::make_unique<HostOutput> (*this, identifier, paceClock);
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

hvnpacing::PacedSender::WriteResult VirtualMidiBus::sendEventFromHost (const juce::String& identifier,
                                                                       const juce::uint8* data, int size)
{
    const void* owner = nullptr;
    bool listed = false;

    {
        std::lock_guard<std::mutex> lock (portsLock);

        for (auto& o : outputs)
        {
            if (o.identifier == identifier)
            {
                owner = o.owner;
                listed = true;
                break;
            }
        }
    }

    // A port that has vanished takes nothing, as the sequencer refuses events for a port that is gone.
    if (!listed)
        return hvnpacing::PacedSender::WriteResult::gone;

    {
        std::lock_guard<std::mutex> lock (linksLock);
        // A link record is created on first use.
        auto& faults = links[identifier].faults;

        // Each unit of failedWrites fails one write before anything is queued; with 2, the next
        // two writes fail.
        if (faults.failedWrites > 0)
        {
            --faults.failedWrites;
            return hvnpacing::PacedSender::WriteResult::failed;
        }
    }

    // The event is copied into the action and queued under the output's owner, so cancel(owner)
    // also drops events in flight.
    post ([this, identifier, owner, event = std::vector<juce::uint8> (data, data + size)]
          { receiveEvent (identifier, event, owner); },
          0, owner);
    return hvnpacing::PacedSender::WriteResult::ok;
}

void VirtualMidiBus::setLinkFaults (const juce::String& outputIdentifier, LinkFaults faults)
{
    std::lock_guard<std::mutex> lock (linksLock);
    links[outputIdentifier].faults = std::move (faults);
}

int VirtualMidiBus::getFramesSentTo (const juce::String& outputIdentifier) const
{
    std::lock_guard<std::mutex> lock (linksLock);
    auto it = links.find (outputIdentifier);
    return it != links.end() ? it->second.frames : 0;
}

void VirtualMidiBus::Link::parse (const juce::uint8* data, size_t size, std::vector<juce::MidiMessage>& complete)
{
    for (size_t i = 0; i < size; ++i)
    {
        const auto b = data[i];

        // F0 starts a new frame, discarding any unfinished one.
        if (b == 0xF0)
        {
            frame.assign (1, b);
            inSysEx = true;
        }
        else if (b == 0xF7)
        {
            // F7 with no open frame is ignored.
            if (inSysEx)
            {
                frame.push_back (b);
                complete.push_back (juce::MidiMessage (frame.data(), (int) frame.size()));
            }

            inSysEx = false;
        }
        else if (b >= 0xF8)
        {
            continue; // real-time bytes may come between any others
        }
        else if (b >= 0x80)
        {
            // Any other status byte ends the frame, so a cut-short frame is never delivered.
            inSysEx = false;
        }
        else if (inSysEx)
        {
            // Data bytes outside SysEx are ignored.
            frame.push_back (b);
        }
    }
}

juce::int64 VirtualMidiBus::currentUs()
{
    std::lock_guard<std::mutex> lock (queueLock);
    return nowUs();
}

// Runs on the bus thread: the unit end of the link puts the events back together into frames, as a
// unit's MIDI parser does; a frame cut short by a status byte is dropped.
void VirtualMidiBus::receiveEvent (const juce::String& identifier, const std::vector<juce::uint8>& event,
                                   const void* owner)
{
    std::vector<juce::MidiMessage> complete;
    bool slowUnit = false;

    {
        std::lock_guard<std::mutex> lock (linksLock);
        auto& link = links[identifier];
        bool stall = false;

        if (event.front() == 0xF0)
        {
            // dropFrames holds zero-based frame numbers: {1} drops the second frame. The stall
            // test counts after the increment, so stallEveryFrames 3 stalls frames 3, 6 and 9.
            link.dropping = link.faults.dropFrames.count (link.frames) > 0;
            ++link.frames;
            stall = link.faults.stallEveryFrames > 0 && link.frames % link.faults.stallEveryFrames == 0;
        }

        if (link.dropping)
        {
            // Dropping carries across events until one ends with F7.
            if (event.back() == 0xF7)
                link.dropping = false;

            return;
        }

        // An oversized event is discarded whole, without touching frame state.
        if (link.faults.maxEventBytes > 0 && (int) event.size() > link.faults.maxEventBytes)
            return;

        if (link.faults.intakeBytesPerMs > 0)
        {
            slowUnit = true;

            // What waited is taken in up to now first; the event then joins the buffer, as far as it fits.
            if (link.buffered.empty())
                link.takenUpToUs = (double) currentUs();

            if (stall)
                link.takenUpToUs = juce::jmax (link.takenUpToUs, (double) currentUs()) + 1000.0 * link.faults.stallMs;

            // bufferBytes 0 means no limit. With 100 bytes of room, 90 buffered and a 30-byte
            // event, 10 are kept and 20 lost.
            const size_t room = link.faults.bufferBytes > 0
                                    ? (size_t) juce::jmax (0, link.faults.bufferBytes - (int) link.buffered.size())
                                    : event.size();
            const size_t kept = juce::jmin (room, event.size());
            link.buffered.insert (link.buffered.end(), event.begin(), event.begin() + (ptrdiff_t) kept);
            link.lostBytes += (juce::int64) (event.size() - kept);

            // The rest of a frame that lost bytes is lost with it: the unit sees the frame cut short.
            if (kept < event.size() && event.back() != 0xF7)
                link.dropping = true;
        }
        else if (event.front() >= 0x80 && event.front() < 0xF0)
        {
            // A channel message passes whole and ends any open SysEx frame.
            link.inSysEx = false;
            complete.push_back (juce::MidiMessage (event.data(), (int) event.size()));
        }
        else
        {
            link.parse (event.data(), event.size(), complete);
        }
    }

    if (slowUnit)
    {
        takeIn (identifier, owner);
        return;
    }

    deliverToUnit (identifier, complete);
}

// Hands whole messages to the unit behind an output, looked up under the ports' lock.
void VirtualMidiBus::deliverToUnit (const juce::String& identifier, const std::vector<juce::MidiMessage>& complete)
{
    UnitHandler handler;

    {
        std::lock_guard<std::mutex> lock (portsLock);

        for (auto& o : outputs)
            if (o.identifier == identifier)
                handler = o.handler;
    }

    if (handler)
        for (auto& m : complete)
            handler (m);
}

// Runs on the bus thread: a slow unit takes in what its pace allows by now, and comes back when the
// rest of its buffer is due.
void VirtualMidiBus::takeIn (const juce::String& identifier, const void* owner)
{
    std::vector<juce::MidiMessage> complete;
    int waitMs = -1;

    {
        std::lock_guard<std::mutex> lock (linksLock);
        auto& link = links[identifier];
        // At intakeBytesPerMs 4, one byte takes 250 us.
        const double usPerByte = 1000.0 / juce::jmax (1, link.faults.intakeBytesPerMs);
        const double now = (double) currentUs();
        // 1000 us since takenUpToUs at 250 us per byte makes 4 bytes due.
        const auto due = (size_t) juce::jmax (0.0, (now - link.takenUpToUs) / usPerByte);
        const size_t taken = juce::jmin (due, link.buffered.size());

        if (taken > 0)
        {
            std::vector<juce::uint8> bytes (link.buffered.begin(), link.buffered.begin() + (ptrdiff_t) taken);
            link.buffered.erase (link.buffered.begin(), link.buffered.begin() + (ptrdiff_t) taken);
            // Advances only by the bytes taken, so fractional time carries over to the next call.
            link.takenUpToUs += (double) taken * usPerByte;
            link.parse (bytes.data(), bytes.size(), complete);
        }

        if (!link.buffered.empty())
            waitMs = (int) std::ceil ((link.takenUpToUs + (double) link.buffered.size() * usPerByte - now) / 1000.0);
    }

    if (waitMs >= 0)
        post ([this, identifier, owner] { takeIn (identifier, owner); }, juce::jmax (1, waitMs), owner);

    deliverToUnit (identifier, complete);
}

juce::int64 VirtualMidiBus::getBytesLostTo (const juce::String& outputIdentifier) const
{
    std::lock_guard<std::mutex> lock (linksLock);
    auto it = links.find (outputIdentifier);
    return it != links.end() ? it->second.lostBytes : 0;
}

void VirtualMidiBus::sendToHost (const juce::String& inputIdentifier, const juce::MidiMessage& message, int delayMs,
                                 const void* owner)
{
    // Delivery is queued like any action, so it keeps due-time order with the unit's other
    // answers.
    post ([this, inputIdentifier, message] { deliverToHost (inputIdentifier, message); }, delayMs, owner);
}

void VirtualMidiBus::deliverToHost (const juce::String& identifier, const juce::MidiMessage& message)
{
    {
        std::lock_guard<std::mutex> lock (portsLock);
        const bool listed = std::any_of (inputs.begin(), inputs.end(),
                                         [&] (const juce::MidiDeviceInfo& i) { return i.identifier == identifier; });

        // A message to an unlisted input is dropped.
        if (!listed)
            return;
    }

    std::lock_guard<std::mutex> lock (deliveryLock);

    // Only started ports on this identifier get the message, and they get it under deliveryLock,
    // so closeInput waits for a delivery in progress.
    for (auto& [token, in] : openInputs)
        if (in.started && in.identifier == identifier)
            in.callback->handleIncomingMidiMessage (nullptr, message);
}

int VirtualMidiBus::getInputOpenCount() const
{
    std::lock_guard<std::mutex> lock (portsLock);
    // Counts every open ever made; getOpenInputs and getOpenOutputs count ports open now.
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
    return (int) openInputs.size();
}

int VirtualMidiBus::getOpenOutputs() const
{
    std::lock_guard<std::mutex> lock (portsLock);
    return openOutputs;
}
