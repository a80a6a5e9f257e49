#include "FactorySounds.h"

#include "wavetable/WavetableSlot.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace factory
{
namespace
{
using Complex = std::complex<double>;

// c[n] is harmonic n (c[0] unused); the wave is the sum of Im(c[n] e^(i n theta)), so a real
// c[n] is a sine starting at a rising zero crossing.
using Spectrum = std::vector<Complex>;

constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr double pi = juce::MathConstants<double>::pi;
constexpr double highestPartialHz = 19000.0;
constexpr double partialFadeHz = 15000.0;
constexpr int controlBlock = 64;

double lanczos (int n, int count)
{
    const double x = pi * n / (count + 1);
    return n == 0 ? 1.0 : std::sin (x) / x;
}

// Shifts every harmonic so the fundamental starts at a rising zero crossing, the same phase
// the cycle finder gives the tones, so neighbouring waves morph without cancelling.
void alignFundamental (Spectrum& c)
{
    if (c.size() < 2 || std::abs (c[1]) < 1e-12)
        return;

    const double phase = std::arg (c[1]);

    for (size_t n = 1; n < c.size(); ++n)
        c[n] *= std::polar (1.0, -phase * (double) n);
}

std::vector<float> peakNormalised (std::vector<float> audio, float peak)
{
    float largest = 0.0f;

    for (auto s : audio)
        largest = std::max (largest, std::abs (s));

    if (largest > 0.0f)
        for (auto& s : audio)
            s *= peak / largest;

    return audio;
}

std::vector<float> renderCycle (Spectrum c)
{
    alignFundamental (c);
    const int length = wtCycleLength;
    const auto highest = std::min ((int) c.size() - 1, length / 2 - 1);
    std::vector<float> out ((size_t) length);

    for (int i = 0; i < length; ++i)
    {
        double sum = 0.0;

        for (int n = 1; n <= highest; ++n)
            sum += (c[(size_t) n] * std::polar (1.0, twoPi * (double) ((n * i) % length) / length)).imag();

        out[(size_t) i] = (float) sum;
    }

    return peakNormalised (std::move (out), 0.9f);
}

// The harmonics 1..count of one period of shape(phase in 0..1), from a 4096-point transform.
Spectrum spectrumOfShape (const std::function<double (double)>& shape, int count)
{
    constexpr int order = 12;
    constexpr int size = 1 << order;
    static thread_local juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) size * 2, 0.0f);

    for (int k = 0; k < size; ++k)
        data[(size_t) k] = (float) shape ((double) k / size);

    fft.performRealOnlyForwardTransform (data.data(), true);

    Spectrum c ((size_t) count + 1);

    for (int n = 1; n <= count && n < size / 2; ++n)
    {
        const Complex X (data[(size_t) (2 * n)], data[(size_t) (2 * n + 1)]);
        c[(size_t) n] = Complex (0.0, 2.0 / size) * X;
    }

    return c;
}

// Complex response of a two-pole resonance at f (unity at 0 Hz).
Complex resonance (double f, double centre, double bandwidth)
{
    const double w = twoPi * f;
    const double wc = twoPi * centre;
    const double sigma = pi * bandwidth;
    const Complex s (0.0, w);
    return (sigma * sigma + wc * wc) / ((s + sigma) * (s + sigma) + wc * wc);
}

// Second-order low-pass response at f.
Complex lowPass (double f, double cutoff, double q)
{
    const double r = f / cutoff;
    return 1.0 / Complex (1.0 - r * r, r / q);
}

//==============================================================================
// Additive tones: the spectrum is evaluated every 64 samples and interpolated between, each
// harmonic following the running phase of a pitch that may carry vibrato.
struct Tone
{
    double seconds = 2.0;
    std::function<double (double t)> pitch;
    std::function<double (double t)> envelope;
    std::function<void (double t, double f0, Spectrum& c)> spectrum;
};

struct RenderedTone
{
    std::vector<float> samples;
    std::vector<double> phase; // the fundamental's phase at each sample, for pitch-synchronous noise
};

RenderedTone renderTone (const Tone& tone)
{
    const auto total = (int) (tone.seconds * toneRate);
    RenderedTone out;
    out.samples.assign ((size_t) total, 0.0f);
    out.phase.assign ((size_t) total, 0.0);

    auto controlSpectrum = [&tone] (int sample)
    {
        const double t = sample / toneRate;
        const double f0 = tone.pitch (t);
        const auto count = (int) (highestPartialHz / f0);
        Spectrum c ((size_t) count + 1);
        tone.spectrum (t, f0, c);
        c.resize ((size_t) count + 1);

        // Fade partials out towards the top so vibrato never switches one on abruptly.
        for (int n = 1; n <= count; ++n)
        {
            const double f = n * f0;

            if (f > partialFadeHz)
                c[(size_t) n] *= 0.5 + 0.5 * std::cos (pi * (f - partialFadeHz) / (highestPartialHz - partialFadeHz));
        }

        return c;
    };

    double theta = 0.0;
    auto previous = controlSpectrum (0);

    for (int start = 0; start < total; start += controlBlock)
    {
        auto next = controlSpectrum (start + controlBlock);
        const auto count = std::min (previous.size(), next.size());

        for (int i = start; i < std::min (total, start + controlBlock); ++i)
        {
            const double t = i / toneRate;
            const double frac = (double) (i - start) / controlBlock;
            const Complex z = std::polar (1.0, theta);
            Complex zn = z;
            double sum = 0.0;

            for (size_t n = 1; n < count; ++n)
            {
                const Complex c = previous[n] + (next[n] - previous[n]) * frac;
                sum += c.real() * zn.imag() + c.imag() * zn.real();
                zn *= z;
            }

            out.samples[(size_t) i] = (float) (sum * tone.envelope (t));
            out.phase[(size_t) i] = theta;
            theta = std::fmod (theta + twoPi * tone.pitch (t) / toneRate, twoPi);
        }

        previous = std::move (next);
    }

    return out;
}

// Smooth attack and release around a steady level.
double attackRelease (double t, double seconds, double attack, double release)
{
    const double a = t < attack ? std::sin (0.5 * pi * t / attack) : 1.0;
    const double r = t > seconds - release ? std::max (0.0, (seconds - t) / release) : 1.0;
    return a * a * r;
}

// Vibrato that fades in after a delay, as players do.
std::function<double (double)> pitchWithVibrato (double f0, double rate, double depth, double delay)
{
    return [=] (double t)
    {
        const double fadeIn = juce::jlimit (0.0, 1.0, (t - delay) / 0.6);
        return f0 * (1.0 + depth * fadeIn * std::sin (twoPi * rate * t));
    };
}

// RBJ band-pass biquad for breath and bow noise.
struct BandPass
{
    BandPass (double centre, double q)
    {
        const double w = twoPi * centre / toneRate;
        const double alpha = std::sin (w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos (w) / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double process (double x)
    {
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    double b0, b2, a1, a2;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

//==============================================================================
// Vowel formants (centre, bandwidth) of a low male voice.
struct Formant
{
    double centre;
    double bandwidth;
    double gain;
};

using Vowel = std::vector<Formant>;

const Vowel vowelAh{ { 730, 80, 1.0 }, { 1090, 90, 1.0 }, { 2440, 120, 1.0 }, { 3400, 150, 1.0 }, { 4200, 200, 1.0 } };
const Vowel vowelOo{ { 300, 60, 1.0 }, { 870, 90, 1.0 }, { 2240, 110, 1.0 }, { 3300, 150, 1.0 }, { 3900, 200, 1.0 } };

// A glottal source (harmonics falling about 12 dB per octave, lifted 6 dB by the lips)
// through a cascade of formant resonances, with a little breath above 2 kHz.
Tone voice (const Vowel& vowel, double f0, double seconds)
{
    Tone tone;
    tone.seconds = seconds;
    tone.pitch = pitchWithVibrato (f0, 5.2, 0.006, 0.45);
    tone.envelope = [seconds] (double t) { return attackRelease (t, seconds, 0.12, 0.25); };
    tone.spectrum = [vowel] (double t, double pitch, Spectrum& c)
    {
        // The voice opens up a little after the onset.
        const double effort = 0.85 + 0.15 * std::min (1.0, t / 0.4);

        for (size_t n = 1; n < c.size(); ++n)
        {
            const double f = (double) n * pitch;
            Complex h = std::pow ((double) n, -1.0 / effort);

            for (const auto& formant : vowel)
                h *= resonance (f, formant.centre, formant.bandwidth) * formant.gain;

            c[n] = h;
        }
    };
    return tone;
}

// A bowed string: a Helmholtz sawtooth through the body's resonances, brighter while the
// bow bites at the start.
Tone bowedString (double f0, double seconds)
{
    Tone tone;
    tone.seconds = seconds;
    tone.pitch = pitchWithVibrato (f0, 5.4, 0.0035, 0.5);
    tone.envelope = [seconds] (double t) { return attackRelease (t, seconds, 0.22, 0.3); };
    tone.spectrum = [] (double t, double pitch, Spectrum& c)
    {
        const double bite = 1.0 + 1.5 * std::exp (-t / 0.09);

        for (size_t n = 1; n < c.size(); ++n)
        {
            const double f = (double) n * pitch;
            const Complex body = 0.5 * resonance (f, 215.0, 50.0) + 0.4 * resonance (f, 290.0, 60.0) +
                                 0.45 * resonance (f, 580.0, 120.0) + 0.3 * resonance (f, 760.0, 150.0) +
                                 0.35 * resonance (f, 1150.0, 350.0) + 0.6 * resonance (f, 2600.0, 1400.0);
            const double rolloff = 1.0 / std::sqrt (1.0 + std::pow (f / (4000.0 * bite), 4.0));
            c[n] = body * rolloff / (double) n;
        }
    };
    return tone;
}

std::vector<float> breathFlute()
{
    const double seconds = 2.2;
    Tone tone;
    tone.seconds = seconds;
    tone.pitch = pitchWithVibrato (261.63, 4.8, 0.004, 0.5);
    tone.envelope = [seconds] (double t) { return attackRelease (t, seconds, 0.1, 0.3); };
    tone.spectrum = [] (double t, double, Spectrum& c)
    {
        // Overblown a touch at the onset, then the round tone of a flute.
        const double onset = std::exp (-t / 0.06);
        const double levels[] = { 0.0, 1.0, 0.32 + 0.3 * onset, 0.14 + 0.2 * onset, 0.06, 0.035, 0.02 };
        const double phases[] = { 0.0, 0.0, 0.6, 2.2, 1.1, 2.9, 0.4 };

        for (size_t n = 1; n < c.size(); ++n)
            c[n] = n < 7 ? std::polar (levels[n], phases[n]) : Complex (0.012 / (double) n, 0.0);
    };

    auto rendered = renderTone (tone);

    // Breath noise, band-passed and pulsing with the air column.
    juce::Random random (2611);
    BandPass band (2400.0, 0.8);
    BandPass air (6500.0, 1.2);

    for (size_t i = 0; i < rendered.samples.size(); ++i)
    {
        const double t = (double) i / toneRate;
        const double chiff = 2.5 * std::exp (-t / 0.05);
        const double level = 0.045 * (1.0 + chiff) * attackRelease (t, seconds, 0.04, 0.3);
        const double pulse = 0.65 + 0.35 * std::sin (rendered.phase[i]);
        const double white = random.nextDouble() * 2.0 - 1.0;
        rendered.samples[i] += (float) (level * pulse * (band.process (white) + 0.5 * air.process (white)));
    }

    return rendered.samples;
}

std::vector<float> bowedCello()
{
    auto rendered = renderTone (bowedString (98.0, 2.4));

    juce::Random random (98);
    BandPass rosin (3000.0, 0.7);

    for (size_t i = 0; i < rendered.samples.size(); ++i)
    {
        const double t = (double) i / toneRate;
        const double level = 0.012 * (1.0 + 3.0 * std::exp (-t / 0.08)) * attackRelease (t, 2.4, 0.05, 0.3);
        rendered.samples[i] += (float) (level * rosin.process (random.nextDouble() * 2.0 - 1.0));
    }

    return rendered.samples;
}

// Karplus-Strong: a delay of N samples with a two-point average in the loop rings at exactly
// N + 0.5 samples per period, losing its upper harmonics first like a nylon string.
std::vector<float> nylonPluck()
{
    const double seconds = 2.6;
    const auto total = (size_t) (seconds * toneRate);
    const int delay = 366; // period 366.5 samples: 130.97 Hz
    const double loss = 0.985;

    juce::Random random (366);
    std::vector<double> excitation ((size_t) delay + 1);
    const double pluckAt = 0.18;
    double smooth = 0.0;

    for (int i = 0; i <= delay; ++i)
    {
        const double x = (double) i / delay;
        const double triangle = x < pluckAt ? x / pluckAt : (1.0 - x) / (1.0 - pluckAt);
        const double raw = triangle + 0.12 * (random.nextDouble() * 2.0 - 1.0);
        smooth += 0.45 * (raw - smooth); // the flesh of the finger softens the pluck
        excitation[(size_t) i] = smooth;
    }

    double mean = 0.0;

    for (auto v : excitation)
        mean += v;

    mean /= (double) excitation.size();

    std::vector<double> y (total, 0.0);

    for (size_t n = 0; n < total; ++n)
    {
        const double input = n < excitation.size() ? excitation[n] - mean : 0.0;
        const double a = n >= (size_t) delay ? y[n - (size_t) delay] : 0.0;
        const double b = n >= (size_t) delay + 1 ? y[n - (size_t) delay - 1] : 0.0;
        y[n] = input + loss * 0.5 * (a + b);
    }

    // A gentle body: the guitar's air resonance adds warmth below the note.
    std::vector<float> out (total);
    BandPass air (110.0, 1.5);
    double dc = 0.0;

    for (size_t n = 0; n < total; ++n)
    {
        dc += 0.0005 * (y[n] - dc);
        const double v = y[n] - dc;
        const double fade = attackRelease ((double) n / toneRate, seconds, 0.001, 0.15);
        out[n] = (float) ((v + 0.35 * air.process (v)) * fade);
    }

    return out;
}

// A bell from frequency modulation at 2 : 7, i.e. the classic 1 : 3.5 ratio over a
// fundamental an octave below the note; its brightness rings away faster than its body.
std::vector<float> glassBell()
{
    const double seconds = 2.6;
    Tone tone;
    tone.seconds = seconds;
    tone.pitch = [] (double) { return 65.406; };
    tone.envelope = [seconds] (double t)
    { return std::min (1.0, t / 0.004) * std::exp (-t / 1.4) * attackRelease (t, seconds, 0.0, 0.2); };
    tone.spectrum = [] (double t, double pitch, Spectrum& c)
    {
        const double index = 0.5 + 2.4 * std::exp (-t / 0.45);
        const auto count = (int) c.size() - 1;
        c = spectrumOfShape (
            [index] (double p) { return std::sin (twoPi * 2.0 * p + index * std::sin (twoPi * 7.0 * p)); }, count);

        for (int n = 1; n <= count; ++n)
            c[(size_t) n] *= std::exp (-t * (double) n * pitch / 9000.0);
    };
    return renderTone (tone).samples;
}

// A pulse whose width breathes between square and narrow under a sweeping resonant low-pass.
std::vector<float> evolvingPulse()
{
    const double seconds = 3.0;
    Tone tone;
    tone.seconds = seconds;
    tone.pitch = [] (double) { return 65.406; };
    tone.envelope = [seconds] (double t) { return attackRelease (t, seconds, 0.25, 0.35); };
    tone.spectrum = [seconds] (double t, double pitch, Spectrum& c)
    {
        const double sweep = std::sin (pi * t / seconds);
        // The sweep rests longest at its middle, where the cycle finder takes its cycle: a
        // warm pulse of about 30 % under a filter opened to 2 kHz.
        const double width = 0.5 - 0.2 * sweep * sweep;
        const double cutoff = 450.0 * std::pow (4.5, sweep);

        for (size_t n = 1; n < c.size(); ++n)
        {
            const double f = (double) n * pitch;
            const Complex pulse = (1.0 - std::polar (1.0, -twoPi * (double) n * width)) / (pi * (double) n);
            c[n] = pulse * lowPass (f, cutoff, 1.8);
        }
    };
    return renderTone (tone).samples;
}

// A saw hard-synced to the note while the slave's ratio rises and falls: the classic sweep.
std::vector<float> evolvingSync()
{
    const double seconds = 3.0;
    Tone tone;
    tone.seconds = seconds;
    tone.pitch = [] (double) { return 65.406; };
    tone.envelope = [seconds] (double t) { return attackRelease (t, seconds, 0.2, 0.35); };
    tone.spectrum = [seconds] (double t, double pitch, Spectrum& c)
    {
        const double ratio = 1.4 + 2.4 * (0.5 - 0.5 * std::cos (twoPi * t / seconds));
        const auto count = (int) c.size() - 1;
        c = spectrumOfShape (
            [ratio] (double p)
            {
                const double q = ratio * p;
                return 2.0 * (q - std::floor (q)) - 1.0;
            },
            count);

        for (int n = 1; n <= count; ++n)
            c[(size_t) n] *= lowPass ((double) n * pitch, 5500.0, 0.6) * lanczos (n, count);
    };
    return renderTone (tone).samples;
}

//==============================================================================
// Single cycles.

Spectrum sinePlus()
{
    // A sine with a whisper of second and third harmonic, for a round, present bass.
    Spectrum c (4);
    c[1] = 1.0;
    c[2] = std::polar (0.07, -0.5 * pi);
    c[3] = 0.025;
    return c;
}

Spectrum warmTriangle()
{
    const int count = 63;
    Spectrum c ((size_t) count + 1);

    for (int n = 1; n <= count; ++n)
    {
        const double odd = (n % 2 == 1) ? ((n / 2) % 2 == 0 ? 1.0 : -1.0) / (double) (n * n) : 0.0;
        const double even = (n % 2 == 0) ? 0.12 / (double) (n * n) : 0.0;
        c[(size_t) n] = (odd + even) * lanczos (n, count);
    }

    return c;
}

Spectrum softSaw()
{
    const int count = 160;
    Spectrum c ((size_t) count + 1);

    for (int n = 1; n <= count; ++n)
        c[(size_t) n] = lanczos (n, count) / ((double) n * std::sqrt (1.0 + std::pow (n / 48.0, 2.0)));

    return c;
}

Spectrum hollowReed()
{
    // Odd harmonics like a clarinet's, with a trace of the even ones a real reed adds.
    const int count = 120;
    Spectrum c ((size_t) count + 1);

    for (int n = 1; n <= count; ++n)
    {
        const double level = (n % 2 == 1 ? 1.0 : 0.09) / (double) n;
        c[(size_t) n] = level * lanczos (n, count) / std::sqrt (1.0 + std::pow (n / 30.0, 2.0));
    }

    return c;
}

Spectrum drawbarOrgan()
{
    // 8', 4', 2 2/3', 2', 1 3/5', 1 1/3' and 1' drawbars.
    Spectrum c (9);
    c[1] = 1.0;
    c[2] = 0.7;
    c[3] = 0.55;
    c[4] = 0.5;
    c[5] = 0.18;
    c[6] = 0.32;
    c[8] = 0.28;
    return c;
}

Spectrum resonantSaw()
{
    // A saw through a resonant filter peaking near the ninth harmonic: the vowel-like "wow".
    const int count = 200;
    Spectrum c ((size_t) count + 1);

    for (int n = 1; n <= count; ++n)
        c[(size_t) n] = lanczos (n, count) / (double) n * lowPass ((double) n, 9.0, 5.0);

    return c;
}

Spectrum fmGlass()
{
    // Frequency modulation at 1 : 3: a bright, glassy electric-piano tine.
    auto c = spectrumOfShape ([] (double p) { return std::sin (twoPi * p + 2.0 * std::sin (twoPi * 3.0 * p)); }, 200);
    c[1] += 0.35; // more body under the tine
    return c;
}

Spectrum brightSync()
{
    const int count = 200;
    auto c = spectrumOfShape (
        [] (double p)
        {
            const double q = 3.3 * p;
            return 2.0 * (q - std::floor (q)) - 1.0;
        },
        count);

    for (int n = 1; n <= count; ++n)
        c[(size_t) n] *= lanczos (n, count) / std::sqrt (1.0 + std::pow (n / 70.0, 2.0));

    return c;
}

Sound single (std::string name, const Spectrum& c)
{
    return { std::move (name), true, renderCycle (c) };
}

Sound tone (std::string name, std::vector<float> audio)
{
    return { std::move (name), false, peakNormalised (std::move (audio), 0.89f) };
}
} // namespace

std::vector<Sound> makeFactorySounds()
{
    // Each bank is a path for X from its first wave to its last; Y climbs from the soft bank
    // to the bright one. Every bank mixes drawn cycles with cycles taken from tones.
    return {
        single ("Sine+", sinePlus()),
        tone ("Breath flute", breathFlute()),
        single ("Warm triangle", warmTriangle()),
        tone ("Voice oo", renderTone (voice (vowelOo, 130.81, 2.2)).samples),

        single ("Soft saw", softSaw()),
        tone ("Bowed cello", bowedCello()),
        tone ("Voice ah", renderTone (voice (vowelAh, 130.81, 2.2)).samples),
        single ("Hollow reed", hollowReed()),

        single ("Drawbar organ", drawbarOrgan()),
        tone ("Nylon pluck", nylonPluck()),
        single ("Resonant saw", resonantSaw()),
        tone ("Glass bell", glassBell()),

        single ("FM glass", fmGlass()),
        tone ("Evolving pulse", evolvingPulse()),
        tone ("Evolving sync", evolvingSync()),
        single ("Bright sync", brightSync()),
    };
}
} // namespace factory
