#include "device/MidiTransport.h"

#include <alsa/asoundlib.h>

#include <system_error>
#include <thread>

// The program's own MIDI output on the ALSA sequencer. JUCE's Linux output sends a SysEx frame as one
// event, written without waiting, and drops the result; the kernel's bridge to a USB MIDI port copies
// events into a 4,096-byte buffer and silently drops what does not fit, so a table request (4,115
// bytes) never arrives whole. Here every frame goes out as paced events of at most 256 bytes, and
// every alsa-lib call is checked.

namespace
{
// "client-port", as JUCE lists sequencer ports; false for anything else.
bool parseAddress (const juce::String& identifier, int& client, int& port)
{
    const auto clientText = identifier.upToFirstOccurrenceOf ("-", false, false);
    const auto portText = identifier.fromFirstOccurrenceOf ("-", false, false);

    if (clientText.isEmpty() || portText.isEmpty() || !clientText.containsOnly ("0123456789") ||
        !portText.containsOnly ("0123456789") || clientText.length() > 3 || portText.length() > 3)
        return false;

    client = clientText.getIntValue();
    port = portText.getIntValue();
    return client >= 0 && client <= 255 && port >= 0 && port <= 255;
}

// One sequencer client with one port, connected to the unit's port. Events are addressed to the unit's
// port directly rather than to the connection's subscribers, so that a port that has gone makes the
// write fail (a subscription would just vanish with it and let every write "succeed").
class AlsaSeqConnection
{
public:
    ~AlsaSeqConnection() { close(); }

    bool open (int client, int port)
    {
        destClient = client;
        destPort = port;

        if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
        {
            seq = nullptr;
            return false;
        }

        if (snd_seq_set_client_name (seq, "Halvane Tool") < 0)
            return false;

        ownPort =
            snd_seq_create_simple_port (seq, "Halvane Tool out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);

        if (ownPort < 0)
            return false;

        // The kernel's bridge to a hardware port opens the port's MIDI device only while something is
        // connected to it.
        if (snd_seq_connect_to (seq, ownPort, destClient, destPort) < 0)
            return false;

        connected = true;

        if (snd_midi_event_new (16, &encoder) < 0)
        {
            encoder = nullptr;
            return false;
        }

        return true;
    }

    hvnpacing::PacedSender::WriteResult write (const juce::uint8* data, int size)
    {
        using WR = hvnpacing::PacedSender::WriteResult;
        snd_seq_event_t event;
        snd_seq_ev_clear (&event);

        if (data[0] == 0xF0 || (data[0] & 0x80) == 0 || data[size - 1] == 0xF7)
        {
            // A piece of a SysEx frame: F0 in the first, F7 in the last, data bytes between.
            snd_seq_ev_set_sysex (&event, (unsigned int) size, const_cast<juce::uint8*> (data));
        }
        else
        {
            snd_midi_event_reset_encode (encoder);

            if (snd_midi_event_encode (encoder, data, size, &event) != size || event.type == SND_SEQ_EVENT_NONE)
                return WR::failed;
        }

        snd_seq_ev_set_source (&event, (unsigned char) ownPort);
        snd_seq_ev_set_dest (&event, (unsigned char) destClient, (unsigned char) destPort);
        snd_seq_ev_set_direct (&event);

        const int result = snd_seq_event_output_direct (seq, &event);

        if (result >= 0)
            return WR::ok;

        return portExists() ? WR::failed : WR::gone;
    }

    bool portExists() const
    {
        snd_seq_port_info_t* info = nullptr;

        if (snd_seq_port_info_malloc (&info) < 0)
            return true; // cannot tell: not taken for gone

        const bool exists = snd_seq_get_any_port_info (seq, destClient, destPort, info) >= 0;
        snd_seq_port_info_free (info);
        return exists;
    }

private:
    void close()
    {
        if (encoder != nullptr)
            snd_midi_event_free (encoder);

        // Closing cannot be undone or retried, so these results only matter for what they tell: a
        // disconnect fails once the unit has gone, and closing the client removes its port anyway.
        if (seq != nullptr)
        {
            if (connected && snd_seq_disconnect_to (seq, ownPort, destClient, destPort) < 0)
                connected = false;

            if (ownPort >= 0 && snd_seq_delete_simple_port (seq, ownPort) < 0)
                ownPort = -1;

            if (snd_seq_close (seq) < 0)
                seq = nullptr;
        }

        encoder = nullptr;
        seq = nullptr;
    }

    snd_seq_t* seq = nullptr;
    snd_midi_event_t* encoder = nullptr;
    int ownPort = -1;
    int destClient = 0, destPort = 0;
    bool connected = false;
};

// Closes the connection on a thread of its own. Disconnecting from a USB unit's port makes the kernel
// drain what it still holds for the unit, and for a unit that was just unplugged that drain waits out
// its 10-second time-out; nobody should wait for that, least of all the message thread.
struct ClosingConnection
{
    explicit ClosingConnection (std::shared_ptr<AlsaSeqConnection> c) : connection (std::move (c)) {}

    ~ClosingConnection()
    {
        try
        {
            std::thread ([c = std::move (connection)]() mutable { c.reset(); }).detach();
        }
        catch (const std::system_error&)
        {
            connection.reset(); // no thread to be had: close here after all
        }
    }

    std::shared_ptr<AlsaSeqConnection> connection;
};
} // namespace

std::unique_ptr<MidiOutputPort> openAlsaSeqOutput (const juce::String& identifier)
{
    int client = 0, port = 0;

    if (!parseAddress (identifier, client, port))
        return nullptr;

    auto connection = std::make_shared<AlsaSeqConnection>();

    if (!connection->open (client, port))
        return nullptr;

    // Owned by the writer and the prober, so it lives until the sender's thread has ended.
    auto closing = std::make_shared<ClosingConnection> (std::move (connection));

    return std::make_unique<PacedOutputPort> ([closing] (const juce::uint8* data, int size)
                                              { return closing->connection->write (data, size); },
                                              nullptr, [closing] { return closing->connection->portExists(); });
}
