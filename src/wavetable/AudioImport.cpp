/*
 * Turns an audio file into source material for the selected wavetable slot, and writes a cycle
 * back out as WAV. decodeFirstChannel checks the file and its reader, then reads the first
 * channel. importAudioIntoSlot runs it, optionally rotates the source with applyPhaseCorrection
 * and scales it with normalizeSource. It then gives the model either a finished cycle or material
 * for the cycle finder. snapSourceToZeroCrossing moves a fractional source position onto a sign
 * change, and writeCycleWav builds the WAV in memory before passing it to writeFileSafely.
 */
#include "wavetable/AudioImport.h"

#include "io/SafeFile.h"
#include "wavetable/FrameFile.h"
#include "wavetable/WavetableModel.h"

#include <cmath>

namespace
{
// Only the first 16 harmonics, or n / 2 of them when the source is shorter, compete to be the
// strongest.
constexpr int phaseHarmonics = 16;
constexpr double wavExportRate = 48000.0;
constexpr int wavExportBits = 16;

// More channels than any recording has, or sample sizes no format stores, come only from a
// damaged header; the framework's readers would then read past their buffers or take minutes.
constexpr int maxImportChannels = 64;
constexpr unsigned int maxIntegerBits = 32;
constexpr unsigned int maxFloatBits = 64;

} // namespace

bool plausibleReader (const juce::AudioFormatReader& reader)
{
    // Integer samples of up to 32 bits and float samples of up to 64 bits pass. A NaN or infinite
    // sample rate fails.
    const auto maxBits = reader.usesFloatingPointData ? maxFloatBits : maxIntegerBits;
    return reader.lengthInSamples > 0 && reader.numChannels >= 1 &&
           reader.numChannels <= (unsigned int) maxImportChannels && reader.bitsPerSample >= 1 &&
           reader.bitsPerSample <= maxBits && std::isfinite (reader.sampleRate);
}

void registerImportFormats (juce::AudioFormatManager& formats)
{
    formats.registerBasicFormats();
}

bool decodeFirstChannel (juce::AudioFormatManager& formats, const juce::File& file, DecodedAudio& decoded,
                         juce::String* reason)
{
    auto fail = [reason] (const juce::String& why)
    {
        if (reason != nullptr)
            *reason = why;

        return false;
    };

    // A pipe or a device would be waited on or read for ever.
    juce::String fileProblem;

    // No size limit is set here; the sample count is capped when reading instead.
    if (checkRegularFile (file, std::numeric_limits<juce::int64>::max(), &fileProblem) != FileReadResult::ok)
        return fail (fileProblem);

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return fail ("it is not WAV, AIFF, FLAC, Ogg Vorbis or MP3 audio");

    if (reader->lengthInSamples <= 0)
        return fail ("it holds no samples");

    if (!plausibleReader (*reader))
        return fail ("its header is damaged");

    // Longer files are cut to their first wtMaxSourceSamples samples.
    const auto n = (int) std::min (reader->lengthInSamples, (juce::int64) wtMaxSourceSamples);
    std::vector<float> samples ((size_t) n, 0.0f);
    float* channels[] = { samples.data() };

    // A reader that fails part-way leaves zeros for what it couldn't read.
    reader->read (channels, 1, 0, n);

    // Non-finite samples become silence, so later sums, peaks and transforms stay finite.
    for (auto& s : samples)
        if (!std::isfinite (s))
            s = 0.0f;

    decoded.samples = std::move (samples);
    decoded.sampleRate = reader->sampleRate;
    return true;
}

void applyPhaseCorrection (std::vector<float>& source)
{
    const auto n = (int) source.size();

    if (n <= 3)
        return;

    // A 10-sample source tests harmonics 1 to 5 only.
    const int harmonics = std::min (phaseHarmonics, n / 2);
    double bestPower = -1.0;
    int bestHarmonic = 0;
    double re1 = 0.0;
    double im1 = 0.0;

    for (int h = 1; h <= harmonics; ++h)
    {
        // The rotation e^(-2 pi i h j / n) advances by multiplication and is set exactly again
        // every 4096 samples, so rounding never builds up over a long source.
        double re = 0.0;
        double im = 0.0;
        const double step = -juce::MathConstants<double>::twoPi * h / n;
        const double stepCos = std::cos (step);
        const double stepSin = std::sin (step);
        double rotCos = 1.0;
        double rotSin = 0.0;

        for (int j = 0; j < n; ++j)
        {
            if ((j & 4095) == 0)
            {
                // h * j is reduced modulo n in 64 bits, so the product can't overflow an int and
                // the reset angle stays within one turn.
                const double angle = -juce::MathConstants<double>::twoPi * (double) (((int64_t) h * j) % n) / n;
                rotCos = std::cos (angle);
                rotSin = std::sin (angle);
            }

            re += source[(size_t) j] * rotCos;
            im += source[(size_t) j] * rotSin;

            const double nextCos = rotCos * stepCos - rotSin * stepSin;
            rotSin = rotCos * stepSin + rotSin * stepCos;
            rotCos = nextCos;
        }

        const double power = re * re + im * im;

        if (h == 1)
        {
            re1 = re;
            im1 = im;
        }

        if (power > bestPower)
        {
            bestPower = power;
            bestHarmonic = h;
        }
    }

    // Only a dominant fundamental decides the rotation; otherwise the source keeps its phase.
    if (bestHarmonic != 1)
        return;

    // Picks the shift that puts the fundamental at minus a quarter turn, a rising sine. For n =
    // 1000 and a pure cosine, atan2 is 0, e is -250 and shift is 750. Sample 750, where the cosine
    // rises through zero, becomes sample 0.
    const double e = std::round (-(std::atan2 (im1, re1) + juce::MathConstants<double>::halfPi) * n /
                                 juce::MathConstants<double>::twoPi);
    const auto shift = (((int64_t) e % n) + n) % n;
    std::rotate (source.begin(), source.begin() + (std::ptrdiff_t) shift, source.end());
}

void normalizeSource (std::vector<float>& source)
{
    float peak = 0.0f;

    for (auto s : source)
        peak = std::max (peak, std::abs (s));

    // Near-silent sources are left as they are. A peak of 0.5 gives a gain of 2.
    if (peak > 1e-6f)
    {
        const float gain = 1.0f / peak;

        for (auto& s : source)
            s *= gain;
    }
}

juce::String importAudioIntoSlot (WavetableModel& model, juce::AudioFormatManager& formats, const juce::File& file,
                                  const ImportOptions& options)
{
    const auto target = model.getSelected();
    DecodedAudio decoded;

    juce::String reason;

    if (!decodeFirstChannel (formats, file, decoded, &reason))
        return "Can't decode " + file.getFileName() + ": " + reason;

    if (options.phaseCorrection)
        applyPhaseCorrection (decoded.samples);

    if (options.normalize && !decoded.samples.empty())
        normalizeSource (decoded.samples);

    // A file of exactly one wavetable frame is one cycle as it stands: the cycle finder would
    // only glue a cycle from its tail and head.
    const auto& frameSizes = usualFrameSizes();

    // Only an exact length match counts; one sample more or fewer goes through the cycle finder.
    if (std::find (frameSizes.begin(), frameSizes.end(), (int) decoded.samples.size()) != frameSizes.end())
    {
        const auto length = (int) decoded.samples.size();
        SlotFill fill;
        fill.slot = target;
        fill.source = std::move (decoded.samples);
        fill.sourceTag = file.getFullPathName();
        fill.sourceRate = decoded.sampleRate;
        // Filled directly with the model's current layout, skipping the cycle finder.
        model.fillSlots ({ std::move (fill) }, model.getLayout());
        model.reportStatus ("The whole file is one cycle of " + juce::String (length) + " samples", StatusKind::note);
        return {};
    }

    SlotFill fill;
    fill.slot = target;
    fill.source = std::move (decoded.samples);
    fill.sourceTag = file.getFullPathName();
    fill.sourceRate = decoded.sampleRate;
    model.importSource (std::move (fill));
    return {};
}

float snapSourceToZeroCrossing (const std::vector<float>& s, float x)
{
    const auto n = (int) s.size();

    if (n <= 1)
        return x;

    // For n = 8 and x = 0.3, x * n is 2.4, so the search starts at sample 2.
    const auto i0 = juce::jlimit (0, n - 1, (int) std::nearbyint ((double) x * n)); // ties to even

    auto crossing = [&s] (int k)
    {
        const auto a = s[(size_t) k];
        const auto b = s[(size_t) k + 1];
        // A crossing lies between k and k + 1. Two zeros in a row do not count as one.
        return (a <= 0.0f && b > 0.0f) || (a >= 0.0f && b < 0.0f);
    };

    auto position = [&s, n] (int k)
    {
        const double a = s[(size_t) k];
        const double b = s[(size_t) k + 1];
        // Interpolates the crossing linearly: a = -0.5 and b = 0.5 at k = 2 give 2.5, which is
        // 0.3125 for n = 8.
        return (float) (((double) k + a / (a - b)) / n);
    };

    for (int d = 0; d <= n - 1; ++d)
    {
        const int forward = i0 + d;
        const int backward = i0 - d;

        // Stops once both directions have left the valid pairs, which start at 0 to n - 2.
        if (forward >= n - 1 && backward < 0)
            break;

        if (forward < n - 1 && crossing (forward))
            return position (forward);

        if (backward >= 0 && backward < n - 1 && crossing (backward))
            return position (backward);
    }

    return x;
}

bool writeCycleWav (const juce::File& file, const std::vector<float>& cycle, juce::String* reason)
{
    // An empty cycle fails without setting reason.
    if (cycle.empty())
        return false;

    // Made in memory first: the file on disk is replaced only by a complete WAV.
    juce::MemoryBlock wavData;
    {
        // Once a writer is made it owns this stream; when none is made, the stream is deleted
        // here.
        auto* memory = new juce::MemoryOutputStream (wavData, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (memory, wavExportRate, 1, wavExportBits, {}, 0));

        if (writer == nullptr)
        {
            delete memory;
            return false;
        }

        // A longer cycle is cut to its first wtCycleLength samples.
        const auto count = std::min ((int) cycle.size(), wtCycleLength);
        const float* channels[] = { cycle.data() };

        if (!writer->writeFromFloatArrays (channels, 1, count))
            return false;
    } // the writer fills in the header as it closes

    // An empty String from writeFileSafely counts as success.
    return writeFileSafely (file, wavData.getData(), wavData.getSize(), reason).isEmpty();
}
