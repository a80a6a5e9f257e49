#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// A 64-bit FNV-1a fingerprint of bytes, continuing from seed; enough to notice a changed buffer.
inline uint64_t fingerprintBytes (const void* data, size_t size, uint64_t seed = 1469598103934665603ull)
{
    const auto* bytes = static_cast<const uint8_t*> (data);

    for (size_t i = 0; i < size; ++i)
        seed = (seed ^ bytes[i]) * 1099511628211ull;

    return seed;
}

// Min/max summaries of a source at a few block sizes, built once per source, so the editor and
// the overview draw a 524,288-sample source at the cost of a short one.
class PeakSummary
{
public:
    struct Range
    {
        float min = 0.0f;
        float max = 0.0f;
    };

    // Rebuilds only when the source differs from the one summarised (its buffer, length or a
    // sparse fingerprint of its samples).
    void update (const std::vector<float>& source);
    void invalidate() { data = nullptr; }

    // Min and max of samples [from, to) (clamped to the source; an empty range gives 0, 0).
    Range minMax (int64_t from, int64_t to) const;
    // The largest absolute sample of [from, to).
    float peak (int64_t from, int64_t to) const;

    int64_t size() const { return length; }
    const float* samples() const { return data; }

    // The overview's columns of the whole source, computed with the summary.
    const std::vector<Range>& overviewColumns (int count);

    static constexpr int blockSizes[] = { 16, 256, 4096 };

private:
    static uint64_t fingerprint (const std::vector<float>& source);

    const float* data = nullptr;
    int64_t length = 0;
    uint64_t print = 0;
    std::vector<std::vector<Range>> levels;
    std::vector<Range> columns;
    float wholePeak = 0.0f;

public:
    float getWholePeak() const { return wholePeak; }
};

// The editor's view of the selected slot's source and the pure arithmetic of the view
// operations. Fractions are of the source; n is the source length (1 when empty).
struct EditorView
{
    double start = 0.0;
    double end = 1.0;
    float gain = 1.0f;

    double span() const { return end - start; }

    static double minSpan (int64_t n) { return std::min (16.0 / (double) std::max<int64_t> (n, 1), 1.0); }
    static double minWindow (int64_t n) { return 4.0 / (double) std::max<int64_t> (n, 1); }

    void showWhole() { start = 0.0, end = 1.0; }
    // Fits the view to the window (at least 16 samples wide).
    void frame (double windowStart, double windowEnd, int64_t n);
    void zoomAbout (double anchor, double factor, int64_t n);
    void panBy (double fraction);
    void centreOn (double fraction);

    // The pan/zoom drag: the view at the press, the anchor under the press, and how far the
    // pointer has moved since (pixels).
    void dragFrom (const EditorView& pressView, double anchor, float dx, float dy, int64_t n);

    // Pointer x (page pixels) to source fraction.
    double editorFraction (float x) const;
    static double overviewFraction (float x);
    // Source fraction to editor x; may lie outside the editor.
    float xOf (double fraction) const;

    // 1 / the largest absolute sample in view (1 when that is below 1e-4).
    void recomputeGain (const PeakSummary& summary);
};
