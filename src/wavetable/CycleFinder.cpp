#include "wavetable/CycleFinder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "wavetable/WavetableSlot.h"

namespace
{
// Linear interpolation of x at a fractional position, clamped to the ends.
double interpolate (const std::vector<float>& x, double t)
{
    const auto n = (int) x.size();

    if (t <= 0.0)
        return x[0];

    if (t >= (double) (n - 1))
        return x[(size_t) (n - 1)];

    const auto k = (int) t;
    const double f = t - (double) k;
    return (double) x[(size_t) k] + f * ((double) x[(size_t) k + 1] - (double) x[(size_t) k]);
}

// The lag lo + i of the smallest e (first on ties), refined by a parabola through its
// neighbours unless it sits at either end of the range.
double refinedMinimum (const std::vector<double>& e, int lo)
{
    size_t best = 0;

    for (size_t i = 1; i < e.size(); ++i)
        if (e[i] < e[best])
            best = i;

    if (best == 0 || best == e.size() - 1)
        return (double) lo + (double) best;

    const double a = e[best - 1];
    const double b = e[best];
    const double c = e[best + 1];
    const double den = a - 2.0 * b + c;
    const double offset = den > 0.0 ? juce::jlimit (-0.5, 0.5, (a - c) * 0.5 / den) : 0.0;
    return (double) lo + (double) best + offset;
}

// Normalised difference between the frames of x starting at starts and the same frames
// shifted by a fractional lag, read through four-point (cubic Lagrange) interpolation with
// indices clamped to the source: 0 is a perfect repeat, 1 when there is nothing to compare.
double shiftedDifference (const std::vector<float>& x, const int* starts, int frameCount, int length, double lag)
{
    const auto last = (int64_t) x.size() - 1;
    const auto whole = (int64_t) std::floor (lag);
    const double f = lag - (double) whole;
    const double w0 = -f * (f - 1.0) * (f - 2.0) / 6.0;
    const double w1 = (f + 1.0) * (f - 1.0) * (f - 2.0) / 2.0;
    const double w2 = -(f + 1.0) * f * (f - 2.0) / 2.0;
    const double w3 = (f + 1.0) * f * (f - 1.0) / 6.0;

    auto at = [&x, last] (int64_t i) { return (double) x[(size_t) juce::jlimit ((int64_t) 0, last, i)]; };

    double difference = 0.0;
    double energy = 0.0;

    for (int z = 0; z < frameCount; ++z)
    {
        for (int j = 0; j < length; ++j)
        {
            const auto t = (int64_t) starts[z] + j;
            const auto i = t + whole;
            const double a = x[(size_t) t];
            const double b = w0 * at (i - 1) + w1 * at (i) + w2 * at (i + 1) + w3 * at (i + 2);
            difference += (a - b) * (a - b);
            energy += a * a + b * b;
        }
    }

    return energy > 0.0 ? difference / energy : 1.0;
}

// Truncates toward zero, saturating at limit so absurd sample rates can't overflow an int.
int truncSaturated (double value, int limit)
{
    return value >= (double) limit ? limit : (int) value;
}

struct Candidate
{
    double start;
    double energy;
    double difference;
};
} // namespace

CycleSearchResult findCycle (const float* samples, int n, double sampleRate)
{
    CycleSearchResult failure;
    failure.length = (double) juce::jmax (0, n);

    auto fail = [&failure] (CycleSearchResult::Status status)
    {
        auto r = failure;
        r.status = status;
        return r;
    };

    if (n < 16)
        return fail (n < 1 ? CycleSearchResult::silent : CycleSearchResult::noRepeatingCycle);

    if (!(sampleRate > 0.0) || !std::isfinite (sampleRate))
        return fail (CycleSearchResult::noRepeatingCycle);

    // Mean removed.
    double sum = 0.0;

    for (int i = 0; i < n; ++i)
        sum += samples[i];

    const double mean = sum / n;
    std::vector<float> x ((size_t) n);

    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (float) (samples[i] - mean);

    // RMS envelope in 10 ms frames every 5 ms.
    auto hop = truncSaturated (sampleRate * 0.005, n);
    int window;

    if (hop < 2)
    {
        hop = 1;
        window = 2;
    }
    else
    {
        window = std::min (n, 2 * hop);
    }

    std::vector<double> rms;

    for (int64_t frameStart = 0; frameStart + window <= n; frameStart += hop)
    {
        double energy = 0.0;

        for (int j = 0; j < window; ++j)
        {
            const double v = x[(size_t) (frameStart + j)];
            energy += v * v;
        }

        rms.push_back (std::sqrt (energy / window));
    }

    const double peakRms = rms.empty() ? 0.0 : *std::max_element (rms.begin(), rms.end());

    if (peakRms < 1e-5)
        return fail (CycleSearchResult::silent);

    // Active region: from the first to the last frame at 10 % of the peak.
    const double threshold = 0.1 * peakRms;
    int firstFrame = -1;
    int lastFrame = -1;

    for (int k = 0; k < (int) rms.size(); ++k)
    {
        if (rms[(size_t) k] >= threshold)
        {
            if (firstFrame < 0)
                firstFrame = k;

            lastFrame = k;
        }
    }

    const int activeStart = hop * firstFrame;
    const int activeEnd = (int) std::min ((int64_t) n, (int64_t) hop * lastFrame + window);

    const auto failStatus = n <= 8192 ? CycleSearchResult::noRepeatingCycle : CycleSearchResult::noSteadyPitch;

    // Coarse search on a copy decimated to about 11 kHz.
    const int D = std::max (1, truncSaturated (sampleRate / 11025.0, n));
    const int decimatedLength = n / D;
    std::vector<float> y ((size_t) decimatedLength);

    for (int m = 0; m < decimatedLength; ++m)
    {
        double acc = 0.0;

        for (int j = 0; j < D; ++j)
            acc += x[(size_t) (m * D + j)];

        y[(size_t) m] = (float) (acc / D);
    }

    const double r = sampleRate / D;
    auto maxLag = truncSaturated (std::ceil (r / 20.0), n);
    const int minLag = std::max (2, truncSaturated (r / 2000.0, n));
    const int s0 = activeStart / D;
    const int len = std::min (decimatedLength, activeEnd / D) - s0;
    maxLag = std::min (maxLag, len / 3);

    if (minLag + 1 >= maxLag)
        return fail (failStatus);

    // Difference function summed over up to five frames of the active region.
    const int W = std::min (2 * maxLag, len - maxLag - 2);
    const int slack = len - W - maxLag - 2;
    const int frames = slack > 0 ? 5 : 1;
    std::vector<double> d ((size_t) maxLag + 2, 0.0);

    for (int q = 0; q < frames; ++q)
    {
        const int start = s0 + (int) ((q + 0.5) * slack / frames);
        const float* base = y.data() + start;

        for (int tau = 1; tau <= maxLag + 1; ++tau)
        {
            double acc = 0.0;

            for (int j = 0; j < W; ++j)
            {
                const double diff = (double) base[j] - (double) base[j + tau];
                acc += diff * diff;
            }

            d[(size_t) tau] += acc;
        }
    }

    // Cumulative mean normalised difference.
    std::vector<double> c ((size_t) maxLag + 2, 1.0);
    double running = 0.0;

    for (int tau = 1; tau <= maxLag + 1; ++tau)
    {
        running += d[(size_t) tau];
        c[(size_t) tau] = running > 0.0 ? tau * d[(size_t) tau] / running : 1.0;
    }

    double lowest = 2.0;
    int p = minLag;

    for (int tau = minLag; tau <= maxLag; ++tau)
    {
        if (c[(size_t) tau] < lowest)
        {
            lowest = c[(size_t) tau];
            p = tau;
        }
    }

    if (lowest > 0.35)
        return fail (failStatus);

    // The earliest dip close to the global minimum avoids picking a multiple of the period.
    for (int tau = minLag; tau <= maxLag; ++tau)
    {
        const auto ct = c[(size_t) tau];

        if (ct <= 0.02 + 1.25 * lowest && ct <= c[(size_t) tau - 1] && ct <= c[(size_t) tau + 1])
        {
            p = tau;
            break;
        }
    }

    const int coarsePeriod = p * D;

    // Fine period at the full rate over a few lags around the coarse one.
    double period;
    {
        const int hi = coarsePeriod + 2 * D;
        int L = activeEnd - activeStart - hi - 2;

        if (L > 4095)
            L = 4096;

        if (L <= 7)
        {
            period = coarsePeriod;
        }
        else
        {
            const int lo = std::max (2, coarsePeriod - 2 * D);
            const int slack2 = activeEnd - activeStart - L - hi - 1;

            if (lo >= hi || slack2 < 0)
            {
                period = (lo + hi) / 2.0;
            }
            else
            {
                std::vector<double> e ((size_t) (hi - lo + 1), 0.0);
                int starts[3];

                for (int z = 0; z < 3; ++z)
                {
                    const int start = activeStart + (int) ((z + 0.5) * slack2 / 3);
                    starts[z] = start;
                    const float* base = x.data() + start;

                    for (int k = lo; k <= hi; ++k)
                    {
                        double acc = 0.0;

                        for (int j = 0; j < L; ++j)
                        {
                            const double diff = (double) base[j] - (double) base[j + k];
                            acc += diff * diff;
                        }

                        e[(size_t) (k - lo)] += acc;
                    }
                }

                period = refinedMinimum (e, lo);

                // The coarse search only sees whole decimated lags: on bright notes whose period
                // falls between two of them, twice the period can look the better repeat, and a
                // weak fundamental lets a multiple win. At full rate and fractional lags the true
                // period repeats as well as any multiple, so the shortest whole fraction of the
                // period that repeats about as well as the best wins. The margin stays small so
                // that a wave which truly repeats only every two pitch periods (a partial at 1.5
                // times the pitch) keeps that longer loop, and the ceiling keeps a fraction that
                // hardly repeats at all from being picked.
                const double shortest = std::max (2.0, (double) minLag * D);
                double differences[9] = {};
                differences[1] = shiftedDifference (x, starts, 3, L, period);
                double best = differences[1];
                int largest = 1;

                for (int m = 2; m <= 8 && period / m >= shortest; ++m)
                {
                    differences[m] = shiftedDifference (x, starts, 3, L, period / m);
                    best = std::min (best, differences[m]);
                    largest = m;
                }

                for (int m = largest; m >= 2; --m)
                {
                    if (differences[m] <= best + 0.01 && differences[m] <= 0.35)
                    {
                        period /= m;
                        break;
                    }
                }
            }
        }
    }

    // Compare each candidate cycle with the one after it.
    int points = std::min ((int) period, 256);

    if ((int) period <= 1)
        points = 1;

    const double step = period / points;

    if ((double) activeEnd <= activeStart + 2.0 * period + 2.0)
        return fail (failStatus);

    std::vector<Candidate> candidates;

    for (int m = 0;; ++m)
    {
        const double u = activeStart + m * period;

        if (!((double) activeEnd > u + 2.0 * period + 2.0))
            break;

        double energyJ = 0.0;
        double energyI = 0.0;
        double difference = 0.0;

        for (int k = 0; k < points; ++k)
        {
            const double J = interpolate (x, u + k * step);
            const double I = interpolate (x, u + period + k * step);
            energyJ += J * J;
            energyI += I * I;
            difference += (J - I) * (J - I);
        }

        const double denominator = energyJ + energyI;
        candidates.push_back ({ u, energyJ, denominator > 0.0 ? difference / denominator : 1.0 });
    }

    const auto N = (int) candidates.size();
    int chosen = N / 2;

    if (N >= 3)
    {
        double largestEnergy = 0.0;

        for (const auto& cand : candidates)
            largestEnergy = std::max (largestEnergy, cand.energy);

        double bestScore = std::numeric_limits<double>::infinity();

        for (int z = 1; z <= N - 2; ++z)
        {
            if (candidates[(size_t) z].energy < 0.25 * largestEnergy)
                continue;

            const int from = std::max (0, z - 2);
            const int to = std::min (z + 1, N - 1);
            double total = 0.0;

            for (int i = from; i <= to; ++i)
                total += candidates[(size_t) i].difference;

            const double score = total / (to - from + 1);

            if (score < bestScore)
            {
                bestScore = score;
                chosen = z;
            }
        }
    }

    const double s = candidates[(size_t) chosen].start;
    const double variation = candidates[(size_t) chosen].difference;

    // Final period measured around the chosen cycle.
    {
        const auto ci = (int) std::ceil (period);
        const auto win = (int) std::round (2.0 * period);
        const int a0 = std::max (0, (int) (s - 0.5 * period));

        if ((int64_t) ci + win + a0 + 4 < n)
        {
            const int lo = std::max (2, (int) std::floor (period) - 3);
            const int hi = ci + 3;

            if (lo >= hi || win < 1)
            {
                period = (lo + hi) / 2.0;
            }
            else
            {
                std::vector<double> e ((size_t) (hi - lo + 1), 0.0);
                const float* base = x.data() + a0;

                for (int k = lo; k <= hi; ++k)
                {
                    double acc = 0.0;

                    for (int j = 0; j < win; ++j)
                    {
                        const double diff = (double) base[j] - (double) base[j + k];
                        acc += diff * diff;
                    }

                    e[(size_t) (k - lo)] = acc;
                }

                period = refinedMinimum (e, lo);
            }
        }
    }

    // Align the start with the rising zero crossing of the fundamental.
    std::vector<double> g ((size_t) wtCycleLength);
    double gm = 0.0;

    for (int k = 0; k < wtCycleLength; ++k)
    {
        g[(size_t) k] = interpolate (x, s + k * period / wtCycleLength);
        gm += g[(size_t) k];
    }

    gm /= wtCycleLength;

    double re = 0.0;
    double im = 0.0;

    for (int k = 0; k < wtCycleLength; ++k)
    {
        const double angle = juce::MathConstants<double>::twoPi * k / wtCycleLength;
        re += (g[(size_t) k] - gm) * std::cos (angle);
        im -= (g[(size_t) k] - gm) * std::sin (angle);
    }

    const double phase = std::fmod (-0.25 - std::atan2 (im, re) / juce::MathConstants<double>::twoPi + 2.0, 1.0);
    const double aligned = s + phase * period;
    double start = aligned;

    // Snap to the nearest rising crossing of the cycle's mean level.
    {
        const auto from = (int64_t) std::max (0.0, std::floor (aligned - 0.5 * period));
        const auto to = std::min ((int64_t) n - 2, (int64_t) std::ceil (aligned + 0.5 * period));
        double bestDistance = std::numeric_limits<double>::infinity();

        for (auto i = from; i <= to; ++i)
        {
            const double v0 = (double) x[(size_t) i] - gm;
            const double v1 = (double) x[(size_t) i + 1] - gm;

            if (v0 <= 0.0 && v1 > 0.0)
            {
                const double position = (double) i + v0 / (v0 - v1);
                const double distance = std::abs (position - aligned);

                if (distance < bestDistance)
                {
                    bestDistance = distance;
                    start = position;
                }
            }
        }
    }

    // Fit inside the source.
    if (start + period > (double) (n - 1))
        start -= period;

    if (start < 0.0)
        start += period;

    if (start < 0.0 || start + period > (double) n)
        return fail (failStatus);

    CycleSearchResult result;
    result.status = CycleSearchResult::found;
    result.start = start;
    result.length = period;
    result.variation = variation;
    return result;
}
