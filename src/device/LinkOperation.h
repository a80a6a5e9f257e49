#pragma once

#include "device/LinkTypes.h"

#include <vector>

// One operation on the request channel (a probe, a settings read or write, an upload, a read, a
// step of an on-unit preview, one look at the unit's controls). It owns its requests, what it makes
// of their answers and its result; the channel owns the ports, the timing and the order in which
// operations run (RequestChannel.h).
class LinkOperation
{
public:
    using Bytes = hvnlink::Bytes;
    using Result = hvnlink::LinkResult;

    // Where an operation stands in the channel's queue; see RequestChannel.h for the rules.
    enum class Priority
    {
        urgent = 0,    // keeps something the unit does going (a preview step)
        request = 1,   // what someone asked for and waits on (settings, upload, read)
        background = 2 // what the program does on its own (the probe, the controls watch)
    };

    enum class Verdict
    {
        accepted,
        invalid,
        stale // an answer to an earlier request (e.g. a chunk asked for before): ignored
    };

    struct Request
    {
        juce::uint8 command = 0;
        Bytes payload;                 // as the operation gave it, before framing
        juce::uint8 expectedReply = 0; // the status command, or the request's own command for an echo
    };

    virtual ~LinkOperation() = default;

    virtual Priority priority() const = 0;

    // Called when its turn has come, before the channel opens for it. An operation whose reason has
    // gone meanwhile (a probe of a unit since unplugged, a preview step already sent) returns false
    // and is dropped without a result.
    virtual bool prepare() { return true; }

    // The channel is open: the requests to send, in order.
    virtual std::vector<Request> start() = 0;

    // An echoed answer of the request's expected command, with its decoded payload. An accepted
    // answer may add requests (`more`) after those still queued.
    virtual Verdict onReply (const Request&, const Bytes&, std::vector<Request>&) { return Verdict::invalid; }

    // After each request that was answered: it, and how many were answered of how many so far.
    virtual void onAnswered (const Request&, int, int) {}

    // Called once: when the channel could not open for it, or after its last request, a refusal or a
    // failure, once the ports were let go (unless kept).
    virtual void finish (Result result) = 0;

    bool isRequest() const { return priority() == Priority::request; }
};
