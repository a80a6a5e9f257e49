#include "wavetable/UnitTables.h"

#include "wavetable/Fft.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{
constexpr int fftSize = unitTableLength;

using Complex = hvnfft::Complex;

// The cosines and sines of the whole circle in 1024 steps, for the direct sums.
struct CircleTables
{
    CircleTables()
    {
        for (int i = 0; i < fftSize; ++i)
        {
            const double angle = juce::MathConstants<double>::twoPi * i / fftSize;
            cosTable[(size_t) i] = std::cos (angle);
            sinTable[(size_t) i] = std::sin (angle);
        }
    }

    std::array<double, fftSize> cosTable{};
    std::array<double, fftSize> sinTable{};
};

const CircleTables& circleTables()
{
    static const CircleTables tables;
    return tables;
}

void forwardFft (std::array<Complex, fftSize>& data)
{
    static const hvnfft::Plan plan (fftSize);
    plan.forward (data.data());
}

// A level whose swing is below this is flat. Besides the absolute floor, anything a million
// times (120 dB) below the cycle's peak counts as flat: a cycle of floats carries rounding
// noise of about 1e-8 of its peak in every harmonic, which would otherwise be blown up to
// the full 0..65535 range in a level that should be empty.
double flatLimit (const std::array<double, fftSize>& x)
{
    double peak = 0.0;

    for (auto v : x)
        peak = std::max (peak, std::abs (v));

    return std::max (1e-12, 1e-6 * peak);
}

UnitTable scaleToUnitRange (const std::array<double, fftSize>& y, double flatBelow)
{
    UnitTable table{};
    const auto [lo, hi] = std::minmax_element (y.begin(), y.end());
    const double mn = *lo;
    const double range = *hi - mn;

    if (!(range > flatBelow))
    {
        table.fill (32768);
        return table;
    }

    for (size_t i = 0; i < (size_t) fftSize; ++i)
    {
        const double v = juce::jlimit (0.0, 65535.0, (y[i] - mn) / range * 65535.0);
        table[i] = (uint16_t) std::round (v); // std::round rounds halves away from zero
    }

    return table;
}

std::array<double, fftSize> firstCycleSamples (const std::vector<float>& cycle)
{
    std::array<double, fftSize> x{};
    const auto count = std::min (cycle.size(), (size_t) fftSize);

    for (size_t i = 0; i < count; ++i)
        x[i] = cycle[i];

    return x;
}
} // namespace

UnitTableSet buildUnitTables (const std::vector<float>& cycle)
{
    const auto x = firstCycleSamples (cycle);
    const auto flatBelow = flatLimit (x);

    std::array<Complex, fftSize> spectrum{};

    for (size_t i = 0; i < (size_t) fftSize; ++i)
        spectrum[i] = Complex (x[i], 0.0);

    forwardFft (spectrum);

    // Level L is y_i = sum over k = 1..H(L) of a_k cos + b_k sin = sum over all k of H_k e^(+2 pi i k i / N),
    // with H_k = X_k / N and H_(N-k) = conj(X_k) / N for k in 1..H(L) and 0 elsewhere. y is real,
    // so two levels share one transform: the sum of (H + i G) e^(+...) is y + i y'. The sum with
    // e^(+...) is the forward transform of the conjugate, conjugated.
    UnitTableSet tables{};
    std::array<Complex, fftSize> band{};
    std::array<double, fftSize> y{};
    std::array<double, fftSize> yNext{};

    for (size_t level = 0; level < (size_t) unitTableLevels; level += 2)
    {
        band.fill (Complex());

        auto add = [&band, &spectrum] (int highest, Complex factor)
        {
            for (int k = 1; k <= highest; ++k)
            {
                const auto h = spectrum[(size_t) k] / (double) fftSize;
                band[(size_t) k] += std::conj (factor * h);
                band[(size_t) (fftSize - k)] += std::conj (factor * std::conj (h));
            }
        };

        add (unitLevelHarmonics[level], Complex (1.0, 0.0));
        add (unitLevelHarmonics[level + 1], Complex (0.0, 1.0));
        forwardFft (band);

        for (size_t i = 0; i < (size_t) fftSize; ++i)
        {
            y[i] = band[i].real();
            yNext[i] = -band[i].imag();
        }

        tables[level] = scaleToUnitRange (y, flatBelow);
        tables[level + 1] = scaleToUnitRange (yNext, flatBelow);
    }

    return tables;
}

UnitTableSet buildUnitTablesDirect (const std::vector<float>& cycle)
{
    const auto x = firstCycleSamples (cycle);
    const auto flatBelow = flatLimit (x);
    const auto& t = circleTables();

    std::array<double, unitHighestHarmonic + 1> a{};
    std::array<double, unitHighestHarmonic + 1> b{};

    for (int k = 1; k <= unitHighestHarmonic; ++k)
    {
        double sumCos = 0.0;
        double sumSin = 0.0;

        for (int i = 0; i < fftSize; ++i)
        {
            const auto idx = (size_t) ((k * i) % fftSize);
            sumCos += x[(size_t) i] * t.cosTable[idx];
            sumSin += x[(size_t) i] * t.sinTable[idx];
        }

        a[(size_t) k] = 2.0 / fftSize * sumCos;
        b[(size_t) k] = 2.0 / fftSize * sumSin;
    }

    UnitTableSet tables{};
    std::array<double, fftSize> y{};

    for (size_t level = 0; level < (size_t) unitTableLevels; ++level)
    {
        for (int i = 0; i < fftSize; ++i)
        {
            double sum = 0.0;

            for (int k = 1; k <= unitLevelHarmonics[level]; ++k)
            {
                const auto idx = (size_t) ((k * i) % fftSize);
                sum += a[(size_t) k] * t.cosTable[idx] + b[(size_t) k] * t.sinTable[idx];
            }

            y[(size_t) i] = sum;
        }

        tables[level] = scaleToUnitRange (y, flatBelow);
    }

    return tables;
}

std::vector<uint8_t> tableToBytes (const UnitTable& table)
{
    std::vector<uint8_t> bytes ((size_t) unitTableBytes);

    for (size_t i = 0; i < table.size(); ++i)
    {
        bytes[2 * i] = (uint8_t) (table[i] & 0xff);
        bytes[2 * i + 1] = (uint8_t) (table[i] >> 8);
    }

    return bytes;
}

std::vector<float> bytesToCycle (const std::vector<uint8_t>& bytes)
{
    std::vector<float> cycle ((size_t) unitTableLength);

    for (size_t i = 0; i < cycle.size(); ++i)
    {
        const unsigned lo = 2 * i < bytes.size() ? bytes[2 * i] : 0u;
        const unsigned hi = 2 * i + 1 < bytes.size() ? bytes[2 * i + 1] : 0u;
        const auto s = lo | (hi << 8);
        cycle[i] = (float) ((double) s / 32767.5 - 1.0);
    }

    return cycle;
}

std::vector<std::vector<uint8_t>> buildUnitTableBytes (const std::vector<float>& cycle)
{
    std::vector<std::vector<uint8_t>> levels;
    levels.reserve ((size_t) unitTableLevels);

    for (const auto& table : buildUnitTables (cycle))
        levels.push_back (tableToBytes (table));

    return levels;
}
