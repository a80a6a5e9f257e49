#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace hvnfft
{
using Complex = std::complex<double>;

// An in-place radix-2 transform of one power-of-two length, its twiddles worked out once:
// forward X_k = sum x_j e^(-2 pi i j k / n), inverse with e^(+2 pi i j k / n) and without the 1/n.
class Plan
{
public:
    explicit Plan (size_t size);

    size_t size() const { return n; }

    void forward (Complex* data) const { run (data, false); }
    void inverse (Complex* data) const { run (data, true); }

private:
    void run (Complex* data, bool inverse) const;

    size_t n;
    // cos and sin of 2 pi k / n for k below n / 2: the largest stage's twiddles, which the smaller
    // stages stride through.
    std::vector<double> cosines;
    std::vector<double> sines;
};
} // namespace hvnfft
