#include "wavetable/CycleResampler.h"

#include "wavetable/Fft.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <complex>
#include <cstdint>

namespace
{
using Complex = hvnfft::Complex;

// Windows of whole samples up to this length go through their spectrum; longer ones (whole
// recordings rather than cycles) through the sinc, which costs the same and needs no memory.
constexpr int64_t maxSpectralLength = 1 << 18;

// The sinc's half-width in zero crossings and its Kaiser window: together they give a
// transition band of 6.41 / (2 x 96) = 0.033 of the rate and 100 dB of stop-band attenuation.
// The cut-off sits half a transition band below the Nyquist frequency, so the stop band starts
// exactly there: nothing above the lower Nyquist gets through, and everything below
// 0.467 x rate (20.6 kHz at 44.1 kHz) passes flat to within 1e-5.
constexpr int sincZeroCrossings = 96;
constexpr double kaiserBeta = 10.06;
constexpr double sincCutoff = 0.5 - 0.5 * 6.41 / (2.0 * sincZeroCrossings);
constexpr int kernelSteps = 2048; // table entries per source sample

bool isPowerOfTwo (int64_t n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

// The first `count` DFT bins of n real samples: a plain FFT for a power of two, otherwise
// Bluestein's chirp transform through a power-of-two convolution.
std::vector<Complex> spectrum (const float* x, int64_t n, int64_t count)
{
    if (isPowerOfTwo (n))
    {
        std::vector<Complex> data ((size_t) n);

        for (int64_t i = 0; i < n; ++i)
            data[(size_t) i] = x[i];

        hvnfft::Plan ((size_t) n).forward (data.data());
        data.resize ((size_t) count);
        return data;
    }

    int64_t m = 1;

    while (m < 2 * n - 1)
        m <<= 1;

    // w_j = e^(i pi j^2 / n), with j^2 taken modulo 2n so the angle stays exact for long inputs.
    std::vector<Complex> chirp ((size_t) n);

    for (int64_t j = 0; j < n; ++j)
    {
        const auto q = (int64_t) (((__int128) j * j) % (2 * n));
        const double angle = juce::MathConstants<double>::pi * (double) q / (double) n;
        chirp[(size_t) j] = { std::cos (angle), std::sin (angle) };
    }

    std::vector<Complex> a ((size_t) m), b ((size_t) m);

    for (int64_t j = 0; j < n; ++j)
        a[(size_t) j] = (double) x[j] * std::conj (chirp[(size_t) j]);

    b[0] = chirp[0];

    for (int64_t j = 1; j < n; ++j)
        b[(size_t) j] = b[(size_t) (m - j)] = chirp[(size_t) j];

    const hvnfft::Plan plan ((size_t) m);
    plan.forward (a.data());
    plan.forward (b.data());

    for (size_t i = 0; i < (size_t) m; ++i)
        a[i] *= b[i];

    plan.inverse (a.data());

    std::vector<Complex> bins ((size_t) count);

    for (int64_t k = 0; k < count; ++k)
        bins[(size_t) k] = a[(size_t) k] / (double) m * std::conj (chirp[(size_t) k]);

    return bins;
}

// The window function of the sinc, g(u) = sinc(2 fc Z u) x kaiser(u) for u = |t| / Z in 0..1,
// tabulated once; read with linear interpolation (error below 3e-7).
struct SincKernel
{
    SincKernel()
    {
        const int size = sincZeroCrossings * kernelSteps;
        table.resize ((size_t) size + 2, 0.0);
        const double norm = besselI0 (kaiserBeta);

        for (int i = 0; i <= size; ++i)
        {
            const double t = (double) i / kernelSteps; // in samples at the filter's own rate
            const double u = t / sincZeroCrossings;
            const double x = 2.0 * sincCutoff * t;
            const double sinc =
                x == 0.0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * x) / (juce::MathConstants<double>::pi * x);
            table[(size_t) i] = sinc * besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - u * u))) / norm;
        }
    }

    static double besselI0 (double x)
    {
        double sum = 1.0;
        double term = 1.0;
        const double q = x * x / 4.0;

        for (int k = 1; k < 200 && term > 1e-17 * sum; ++k)
        {
            term *= q / ((double) k * k);
            sum += term;
        }

        return sum;
    }

    // t in samples at the filter's rate, |t| below the half-width.
    double at (double t) const
    {
        const double pos = std::abs (t) * kernelSteps;
        const auto i = (size_t) pos;

        if (i + 1 >= table.size())
            return 0.0;

        const double f = pos - (double) i;
        return table[i] + f * (table[i + 1] - table[i]);
    }

    std::vector<double> table;
};

const SincKernel& sincKernel()
{
    static const SincKernel kernel;
    return kernel;
}

std::vector<float> resampleWithSinc (const std::vector<float>& source, double start, double windowLength, int length)
{
    const auto n = (int64_t) source.size();
    const auto& kernel = sincKernel();
    std::vector<float> out ((size_t) length, 0.0f);

    // Output samples per source sample; below 1 the kernel widens so its cut-off falls at the
    // cycle's Nyquist instead of the source's.
    const double ratio = (double) length / windowLength;
    const double scale = std::min (1.0, ratio);
    const double reach = sincZeroCrossings / scale;
    const double gain = 2.0 * sincCutoff * scale;

    // Taps beyond the source read one window length further in, as the cycle wraps onto itself;
    // those fall between samples and are read linearly (they only occur at the source's ends).
    auto valueAt = [&] (int64_t j) -> double
    {
        if (j >= 0 && j < n)
            return source[(size_t) j];

        double q = (double) j;

        for (int guard = 0; guard < 64 && (q < 0.0 || q > (double) (n - 1)); ++guard)
            q += q < 0.0 ? windowLength : -windowLength;

        q = juce::jlimit (0.0, (double) (n - 1), q);
        const auto k = (int64_t) std::floor (q);
        const double f = q - (double) k;
        return k + 1 < n ? source[(size_t) k] + f * (source[(size_t) k + 1] - source[(size_t) k])
                         : (double) source[(size_t) k];
    };

    for (int i = 0; i < length; ++i)
    {
        const double p = start + (double) i * windowLength / (double) length;
        const auto first = (int64_t) std::ceil (p - reach);
        const auto last = (int64_t) std::floor (p + reach);
        double sum = 0.0;

        if (first >= 0 && last < n)
        {
            const float* s = source.data();

            for (auto j = first; j <= last; ++j)
                sum += s[j] * kernel.at ((p - (double) j) * scale);
        }
        else
        {
            for (auto j = first; j <= last; ++j)
                sum += valueAt (j) * kernel.at ((p - (double) j) * scale);
        }

        out[(size_t) i] = (float) (sum * gain);
    }

    return out;
}
} // namespace

std::vector<float> resamplePeriod (const float* period, int periodLength, int length)
{
    std::vector<float> out ((size_t) std::max (0, length), 0.0f);

    if (periodLength <= 0 || length <= 0)
        return out;

    if (periodLength == length)
    {
        std::copy (period, period + length, out.begin());
        return out;
    }

    const int64_t p = periodLength;
    // Harmonics strictly below both Nyquist frequencies, plus the source's own Nyquist term when
    // the cycle is longer and can hold it.
    const int64_t kept = std::min ((p + 1) / 2, (int64_t) (length + 1) / 2);
    const bool sourceNyquist = p % 2 == 0 && p < length;
    const auto bins = spectrum (period, p, sourceNyquist ? p / 2 + 1 : kept);

    int64_t m = 1;

    while (m < length)
        m <<= 1;

    const double scale = 1.0 / (double) p;

    if (m == length)
    {
        std::vector<Complex> data ((size_t) m);
        data[0] = bins[0] * scale;

        for (int64_t k = 1; k < kept; ++k)
        {
            data[(size_t) k] = bins[(size_t) k] * scale;
            data[(size_t) (m - k)] = std::conj (data[(size_t) k]);
        }

        if (sourceNyquist)
        {
            const auto half = bins[(size_t) (p / 2)] * (0.5 * scale);
            data[(size_t) (p / 2)] += half;
            data[(size_t) (m - p / 2)] += std::conj (half);
        }

        hvnfft::Plan ((size_t) m).inverse (data.data());

        for (int i = 0; i < length; ++i)
            out[(size_t) i] = (float) data[(size_t) i].real();

        return out;
    }

    // A length that is no power of two (not one the program makes) is summed directly.
    for (int i = 0; i < length; ++i)
    {
        double sum = bins[0].real() * scale;

        for (int64_t k = 1; k < kept; ++k)
        {
            const double angle = juce::MathConstants<double>::twoPi * (double) ((k * i) % length) / length;
            sum +=
                2.0 * scale * (bins[(size_t) k].real() * std::cos (angle) - bins[(size_t) k].imag() * std::sin (angle));
        }

        if (sourceNyquist)
        {
            const double angle = juce::MathConstants<double>::twoPi * (double) (((p / 2) * i) % length) / length;
            sum += scale * bins[(size_t) (p / 2)].real() * std::cos (angle);
        }

        out[(size_t) i] = (float) sum;
    }

    return out;
}

std::vector<float> resampleWindowBandLimited (const std::vector<float>& source, float windowStart, float windowEnd,
                                              int length)
{
    const auto n = (int64_t) source.size();

    if (n == 0 || length <= 0)
        return std::vector<float> ((size_t) std::max (0, length), 0.0f);

    const double start = (double) windowStart * (double) n;
    double windowLength = (double) windowEnd * (double) n - start;

    if (windowLength < 1.0)
        windowLength = 1.0;

    // The window's ends are stored as float fractions: one within their rounding of a whole
    // sample is taken as that sample.
    const double tolerance = std::max (1e-4, (double) n * 1.2e-7);
    const auto wholeStart = (int64_t) std::llround (start);
    const auto wholeLength = (int64_t) std::llround (windowLength);

    if (std::abs (start - (double) wholeStart) <= tolerance &&
        std::abs (windowLength - (double) wholeLength) <= tolerance && wholeLength >= 1 &&
        wholeLength <= maxSpectralLength && wholeStart >= 0 && wholeStart + wholeLength <= n)
        return resamplePeriod (source.data() + wholeStart, (int) wholeLength, length);

    return resampleWithSinc (source, start, windowLength, length);
}
