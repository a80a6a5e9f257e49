/*
 * Finds the USB path of the hardware behind an ALSA sequencer client. It takes the client number
 * from the "client-port" identifier, looks up that client's card through the sequencer and cuts
 * the path from the card's long name. Any failure along the way yields an empty string.
 */
#include "device/MidiTransport.h"

#include <alsa/asoundlib.h>

#include <memory>

// Adding 4 skips " at ", so the result starts at "usb-" and ends before the first comma; the last
// such occurrence is used.
juce::String usbPathFromCardName (const juce::String& longName)
{
    // snd-usb-audio names its cards "<maker> <product> at <usb path>, <speed> speed".
    const auto at = longName.lastIndexOf (" at usb-");

    if (at < 0)
        return {};

    return longName.substring (at + 4).upToFirstOccurrenceOf (",", false, false).trim();
}

juce::String AlsaMidiTransport::getPortPath (const juce::String& inputIdentifier)
{
    const auto clientText = inputIdentifier.upToFirstOccurrenceOf ("-", false, false);

    if (clientText.isEmpty() || !clientText.containsOnly ("0123456789") || clientText.length() > 3)
        return {};

    snd_seq_t* seq = nullptr;

    if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        return {};

    // Closes the sequencer on every return below.
    std::unique_ptr<snd_seq_t, int (*) (snd_seq_t*)> seqOwner (seq, snd_seq_close);
    snd_seq_client_info_t* info = nullptr;
    snd_seq_client_info_alloca (&info);

    if (snd_seq_get_any_client_info (seq, clientText.getIntValue(), info) < 0)
        return {};

    const auto card = snd_seq_client_info_get_card (info);

    if (card < 0)
        return {};

    char* longName = nullptr;

    if (snd_card_get_longname (card, &longName) < 0 || longName == nullptr)
        return {};

    const auto path = usbPathFromCardName (juce::String::fromUTF8 (longName));
    // snd_card_get_longname returns a malloc'd copy, freed once it has been converted.
    free (longName);
    return path;
}
