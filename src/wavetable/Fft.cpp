/*
 * Implements the in-place radix-2 transform declared for Plan. The constructor tabulates twiddles
 * for half a circle once for the plan's size. Each call to run first puts the data into
 * bit-reversed order, then merges butterflies of size 2, 4, … up to n. The sign given to the sines
 * selects the forward or the inverse direction.
 */
#include "wavetable/Fft.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <utility>

namespace hvnfft
{
Plan::Plan (size_t size) : n (size), cosines (size / 2), sines (size / 2)
{
    jassert (n > 0 && (n & (n - 1)) == 0);

    for (size_t k = 0; k < n / 2; ++k)
    {
        const double angle = juce::MathConstants<double>::twoPi * (double) k / (double) n;
        cosines[k] = std::cos (angle);
        sines[k] = std::sin (angle);
    }
}

void Plan::run (Complex* data, bool inverse) const
{
    // j steps through i with its bits reversed: for n = 8, i = 1 gives j = 4 and i = 3 gives j =
    // 6. Swapping only when i < j moves each pair exactly once.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;

        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;

        j ^= bit;

        if (i < j)
            std::swap (data[i], data[j]);
    }

    // Products are written out by hand: std::complex multiplication goes through a slow library
    // call for IEEE corner cases. std::complex is laid out as re, im.
    const double sign = inverse ? 1.0 : -1.0;
    auto* d = reinterpret_cast<double*> (data);

    for (size_t size = 2; size <= n; size <<= 1)
    {
        const size_t half = size / 2;
        // The table is built for n points, so this stage's twiddle e^(±2 pi i k / size) is entry k
        // x n / size.
        const size_t stride = n / size;

        for (size_t start = 0; start < n; start += size)
        {
            for (size_t k = 0; k < half; ++k)
            {
                const double wr = cosines[k * stride];
                const double wi = sign * sines[k * stride];
                auto* u = d + 2 * (start + k);
                auto* v = d + 2 * (start + k + half);
                const double vr = v[0] * wr - v[1] * wi;
                const double vi = v[0] * wi + v[1] * wr;
                v[0] = u[0] - vr;
                v[1] = u[1] - vi;
                u[0] += vr;
                u[1] += vi;
            }
        }
    }
}
} // namespace hvnfft
