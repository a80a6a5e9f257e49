// Builds the factory wavetable set with the program's own cycle finder and set writer.
//
//   hvn-make-factory-set OUT.hvnwt [--preview DIR]
//
// Eight slots hold drawn single cycles; eight hold tones whose window frames the cycle that
// the cycle finder picks from the audio exactly as the set stores it. With --preview, each
// slot's cycle and spectrum are also drawn as PNG files, and its cycle and tone written as
// WAV files, for looking at (and listening to) the set without building the program.

#include "FactorySounds.h"

#include "wavetable/AudioImport.h"
#include "wavetable/CycleFinder.h"
#include "wavetable/UnitTables.h"
#include "wavetable/WavetableSetFile.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdio>

namespace
{
// Resamples the slot's window into a cycle, builds its unit tables, then draws one 900 by 420
// image with three panels (the cycle over table 6, harmonic bars, the whole source with its window
// shaded), writes it as a PNG and writes the cycle as a WAV. For tones it also writes the source
// as a WAV. The slot passed in should be the stored one, so the drawn window is the one the set
// file holds.
void drawPreview (const juce::File& folder, int index, const factory::Sound& sound, const WavetableSlot& slot)
{
    const auto cycle = resampleWindow (slot.source, slot.windowStart, slot.windowEnd);
    const auto tables = buildUnitTables (cycle);
    const int width = 900;
    const int height = 420;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff213b26));

    // The cycle, and the unit's level-0 and level-6 tables under it.
    auto plot = [&g] (juce::Rectangle<float> area, auto valueAt, int count, juce::Colour colour, float thickness)
    {
        juce::Path path;

        for (int i = 0; i < count; ++i)
        {
            // The x position runs from the left edge at i = 0 to the right edge at count - 1, so
            // count must be at least 2; every call here passes 1024.
            const float x = area.getX() + area.getWidth() * (float) i / (float) (count - 1);
            // Values are clamped to -1..1 so overshoot stays inside the area, and positive values
            // are drawn upward.
            const float y = area.getCentreY() - area.getHeight() * 0.5f * juce::jlimit (-1.0f, 1.0f, valueAt (i));
            i == 0 ? path.startNewSubPath (x, y) : path.lineTo (x, y);
        }

        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (thickness));
    };

    const juce::Rectangle<float> cycleArea (20, 20, 540, 240);
    g.setColour (juce::Colour (0xff2d4d32));
    g.drawRect (cycleArea);
    g.drawHorizontalLine ((int) cycleArea.getCentreY(), cycleArea.getX(), cycleArea.getRight());
    // Table values are scaled as unsigned 16-bit: dividing by 32767.5 and subtracting 1 maps 0 to
    // -1 and 65535 to +1.
    plot (
        cycleArea, [&] (int i) { return (float) tables[6][(size_t) i] / 32767.5f - 1.0f; }, 1024,
        juce::Colour (0x90ecc54a), 1.2f);
    plot (
        cycleArea, [&] (int i) { return cycle[(size_t) i]; }, 1024, juce::Colour (0xfff1e6c8), 2.0f);

    // Harmonic levels of the cycle in dB (0 to -80), the first 128 harmonics.
    const juce::Rectangle<float> spectrumArea (580, 20, 300, 240);
    g.setColour (juce::Colour (0xff2d4d32));
    g.drawRect (spectrumArea);
    std::vector<double> levels (129, 0.0);
    // Starting above zero keeps the dB division below finite for a silent cycle.
    double loudest = 1e-12;

    for (int k = 1; k <= 128; ++k)
    {
        double re = 0.0;
        double im = 0.0;

        for (int i = 0; i < 1024; ++i)
        {
            // The product k * i is reduced modulo the period, so the angle stays within one turn.
            // The largest product, 128 * 1023 = 130944, fits in an int.
            const double angle = juce::MathConstants<double>::twoPi * (double) ((k * i) % 1024) / 1024.0;
            re += cycle[(size_t) i] * std::cos (angle);
            im += cycle[(size_t) i] * std::sin (angle);
        }

        // The magnitude is unscaled because each bar is measured relative to the loudest harmonic.
        levels[(size_t) k] = std::sqrt (re * re + im * im);
        loudest = std::max (loudest, levels[(size_t) k]);
    }

    g.setColour (juce::Colour (0xff62d84e));

    for (int k = 1; k <= 128; ++k)
    {
        // The 1e-12 keeps log10 away from zero. A harmonic at half the loudest level gives about
        // -6 dB, so its bar is 74/80 of the 240 px height, about 222 px.
        const double db = juce::jlimit (-80.0, 0.0, 20.0 * std::log10 (levels[(size_t) k] / loudest + 1e-12));
        const float barHeight = (float) ((db + 80.0) / 80.0) * spectrumArea.getHeight();
        // At 2.3 px per harmonic, the 128 bars span about 294 px of the 300 px area.
        g.fillRect (spectrumArea.getX() + 2.3f * (float) (k - 1), spectrumArea.getBottom() - barHeight, 1.6f,
                    barHeight);
    }

    // The whole source with its window.
    const juce::Rectangle<float> sourceArea (20, 280, 860, 120);
    g.setColour (juce::Colour (0xff2d4d32));
    g.drawRect (sourceArea);
    const auto n = (int) slot.source.size();
    g.setColour (juce::Colour (0x50ecc54a));
    // The window is at least 2 px wide so one cycle stays visible. A 367-sample cycle in a
    // 105600-sample tone covers only about 3 px of 860.
    g.fillRect (sourceArea.getX() + sourceArea.getWidth() * slot.windowStart, sourceArea.getY(),
                std::max (2.0f, sourceArea.getWidth() * (slot.windowEnd - slot.windowStart)), sourceArea.getHeight());

    for (int column = 0; column < (int) sourceArea.getWidth(); ++column)
    {
        // The products are taken in 64 bits so column * n cannot overflow for long sources.
        const int from = (int) ((int64_t) column * n / (int) sourceArea.getWidth());
        // Each column reads at least one sample, even when the source is shorter than the 860
        // columns.
        const int to = std::max (from + 1, (int) ((int64_t) (column + 1) * n / (int) sourceArea.getWidth()));
        // Starting lo and hi at zero makes every column's line cross the centre.
        float lo = 0.0f;
        float hi = 0.0f;

        for (int i = from; i < std::min (to, n); ++i)
        {
            lo = std::min (lo, slot.source[(size_t) i]);
            hi = std::max (hi, slot.source[(size_t) i]);
        }

        g.setColour (juce::Colour (0xffb0b69f));
        // 55 px per unit of level fits a full-scale source within the 60 px half-height.
        g.drawVerticalLine ((int) sourceArea.getX() + column, sourceArea.getCentreY() - hi * 55.0f,
                            sourceArea.getCentreY() - lo * 55.0f + 1.0f);
    }

    // Index 5, "Bowed cello", gives the stem "05_B2_W1_Bowed_cello".
    const auto stem = juce::String (index).paddedLeft ('0', 2) + "_B" + juce::String (index / 4 + 1) + "_W" +
                      juce::String (index % 4) + "_" + juce::String (sound.name).replaceCharacter (' ', '_');
    const auto png = folder.getChildFile (stem + ".png");
    // The old file is deleted first because a JUCE FileOutputStream appends to an existing file.
    png.deleteFile();
    juce::FileOutputStream out (png);
    juce::PNGImageFormat().writeImageToStream (image, out);

    writeCycleWav (folder.getChildFile (stem + "_cycle.wav"), cycle);

    if (!sound.singleCycle)
    {
        const auto toneFile = folder.getChildFile (stem + "_tone.wav");
        toneFile.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (toneFile), factory::toneRate, 1, 24, {}, 0));

        if (writer != nullptr)
        {
            // The tone is written exactly as the set stores it, mono, 24-bit, at the tone rate.
            const float* channels[] = { slot.source.data() };
            writer->writeFromFloatArrays (channels, 1, (int) slot.source.size());
        }
    }
}

// The returned 1 becomes main's exit status.
int fail (const juce::String& message)
{
    std::fprintf (stderr, "hvn-make-factory-set: %s\n", message.toRawUTF8());
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    // Accepts either one argument, or three with "--preview" as the second.
    if (argc != 2 && !(argc == 4 && juce::String (argv[2]) == "--preview"))
        return fail ("usage: hvn-make-factory-set OUT.hvnwt [--preview DIR]");

    // Relative paths are resolved against the working directory.
    const juce::File target (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto sounds = factory::makeFactorySounds();

    if ((int) sounds.size() != wtSlotCount)
        return fail ("expected sixteen sounds");

    WavetableSet set;
    set.bankCount = wtBanks;
    // Sixteen slots filled bank-major: index 6 lands in bank 1, wave 2.
    set.waveCounts = { 4, 4, 4, 4 };

    for (int index = 0; index < wtSlotCount; ++index)
    {
        auto& slot = set.slots[(size_t) (index / wtWaves)][(size_t) (index % wtWaves)];
        const auto& sound = sounds[(size_t) index];
        slot.source = sound.audio;
        // Single cycles get a source rate of zero and tones get 48 kHz. Every window starts as the
        // whole source until a cycle is found.
        slot.sourceRate = sound.singleCycle ? 0.0 : factory::toneRate;
        slot.windowStart = 0.0f;
        slot.windowEnd = 1.0f;
        slot.sourceTag = wtTagFactory;
        slot.changedHere = false;
    }

    // Round the audio through the set file first, so the windows are found in exactly the
    // samples a user's copy of the program will load.
    juce::TemporaryFile draft (target);

    // The draft sits beside the target, and JUCE deletes the temporary file when it goes out of
    // scope.
    if (auto error = writeWavetableSet (set, draft.getFile()); error.isNotEmpty())
        return fail (error);

    WavetableSet stored;

    if (auto error = openWavetableSetFile (draft.getFile(), stored); error.isNotEmpty())
        return fail (error);

    // Only tone slots of the stored set get new windows; single cycles keep 0..1.
    for (int index = 0; index < wtSlotCount; ++index)
    {
        auto& slot = stored.slots[(size_t) (index / wtWaves)][(size_t) (index % wtWaves)];
        const auto& sound = sounds[(size_t) index];

        if (sound.singleCycle)
        {
            std::printf ("  B%d W%d  %-16s single cycle\n", index / 4 + 1, index % 4, sound.name.c_str());
            continue;
        }

        const auto n = (int) slot.source.size();
        // The search runs on the samples read back from the draft, not on the synthesised ones.
        const auto found = findCycle (slot.source.data(), n, slot.sourceRate);

        if (found.status != CycleSearchResult::found)
            return fail (juce::String (sound.name) + ": no cycle found (status " + juce::String (found.status) + ")");

        // Windows are fractions of the source. A cycle of 366.5 samples at sample 52800 in 105600
        // gives 0.5 to about 0.50347.
        slot.windowStart = (float) (found.start / n);
        slot.windowEnd = (float) ((found.start + found.length) / n);
        std::printf ("  B%d W%d  %-16s %.2f s, cycle of %.3f samples at %.0f (%.2f Hz), variation %.5f\n",
                     index / 4 + 1, index % 4, sound.name.c_str(), n / slot.sourceRate, found.length, found.start,
                     slot.sourceRate / found.length, found.variation);
    }

    // The set read back, now carrying the found windows, is what goes to the target; the draft is
    // discarded.
    if (auto error = writeWavetableSet (stored, target); error.isNotEmpty())
        return fail (error);

    std::printf ("hvn-make-factory-set: wrote %s (%lld bytes)\n", target.getFullPathName().toRawUTF8(),
                 (long long) target.getSize());

    if (argc == 4)
    {
        const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));
        folder.createDirectory();

        // Previews read windows and audio from the stored slots; the sound supplies only its name
        // and whether it is a single cycle.
        for (int index = 0; index < wtSlotCount; ++index)
            drawPreview (folder, index, sounds[(size_t) index],
                         stored.slots[(size_t) (index / wtWaves)][(size_t) (index % wtWaves)]);
    }

    return 0;
}
