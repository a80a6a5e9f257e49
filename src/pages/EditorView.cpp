/*
 * Keeps a buffer's per-block min/max ranges at block sizes 16, 256 and 4096 and maps the editor's
 * visible window to and from pointer positions. update walks the samples once for the 16-sample
 * level and builds each coarser level from the level below it. minMax then answers any range by
 * merging the coarsest aligned blocks that fit, and reads single samples only at the ragged edges;
 * peak, overviewColumns and EditorView::recomputeGain all go through it. EditorView holds the
 * window as fractions of the source, and each pan, zoom or drag clamps it back into [0, 1] using
 * WavetableLayout's editor geometry.
 */
#include "pages/EditorView.h"

#include "pages/WavetableLayout.h"

#include <algorithm>
#include <cmath>

namespace
{
// The union of two ranges: the lower min and the higher max.
PeakSummary::Range merge (PeakSummary::Range a, PeakSummary::Range b)
{
    return { std::min (a.min, b.min), std::max (a.max, b.max) };
}
} // namespace

uint64_t PeakSummary::fingerprint (const std::vector<float>& source)
{
    // A sparse look at the samples: enough to notice a buffer refilled in place.
    const auto n = source.size();
    // n / 257, but at least 1, so about 258 samples are read whatever the length; 524,288 samples
    // give a step of 2040 (indices 0, 2040, …, 524,280), and a source under 257 samples is read in
    // full.
    const size_t step = std::max<size_t> (1, n / 257);
    // The length is hashed first, so two sources whose sampled values agree but whose lengths
    // differ still fingerprint differently.
    auto h = fingerprintBytes (&n, sizeof (n));

    for (size_t i = 0; i < n; i += step)
        h = fingerprintBytes (&source[i], sizeof (float), h);

    return h;
}

void PeakSummary::update (const std::vector<float>& source)
{
    const auto newPrint = fingerprint (source);

    // The summary is kept only when the buffer pointer, length and fingerprint all match and
    // levels exist; invalidate nulls data, so the next update rebuilds whatever the source is.
    if (data == source.data() && length == (int64_t) source.size() && print == newPrint && !levels.empty())
        return;

    data = source.data();
    length = (int64_t) source.size();
    print = newPrint;
    levels.clear();
    // The cached columns belong to the old source, so they are dropped even when the next call
    // asks for the same count.
    columns.clear();

    // Each level is built from the one below, so the source is walked once.
    std::vector<Range> base;
    base.reserve ((size_t) (length / blockSizes[0] + 1));

    // Blocks of blockSizes[0] samples, the last one possibly shorter; a 40-sample source gives
    // [0,16), [16,32) and [32,40). An empty source gives no blocks at all, and every level stays
    // empty.
    for (int64_t i = 0; i < length; i += blockSizes[0])
    {
        const auto endIndex = std::min (length, i + blockSizes[0]);
        // Seeded from the block's first sample, not from 0, so an all-positive block keeps its
        // true minimum.
        Range r{ data[i], data[i] };

        for (auto j = i + 1; j < endIndex; ++j)
            r = { std::min (r.min, data[j]), std::max (r.max, data[j]) };

        base.push_back (r);
    }

    levels.push_back (std::move (base));

    for (size_t level = 1; level < std::size (blockSizes); ++level)
    {
        // 256 / 16 and 4096 / 256 both give 16 entries of the level below per entry of this one.
        const auto ratio = (size_t) (blockSizes[level] / blockSizes[level - 1]);
        const auto& below = levels.back();
        std::vector<Range> above;
        above.reserve (below.size() / ratio + 1);

        // Groups of ratio entries from the level below; the final group may be partial, just as
        // the final base block may be.
        for (size_t i = 0; i < below.size(); i += ratio)
        {
            auto r = below[i];

            for (size_t j = i + 1; j < std::min (below.size(), i + ratio); ++j)
                r = merge (r, below[j]);

            above.push_back (r);
        }

        levels.push_back (std::move (above));
    }

    // Taken from the finished levels, so the whole-source peak costs a few merges rather than a
    // pass over every sample.
    const auto whole = minMax (0, length);
    wholePeak = std::max (std::abs (whole.min), std::abs (whole.max));
}

PeakSummary::Range PeakSummary::minMax (int64_t from, int64_t to) const
{
    // Out-of-range bounds are clamped; a range that ends up empty, or a summary that was never
    // built or was invalidated, gives {0, 0}.
    from = std::max<int64_t> (from, 0);
    to = std::min (to, length);

    if (data == nullptr || from >= to)
        return {};

    // Seeded from the first sample so the result is never pulled toward 0.
    Range r{ data[from], data[from] };
    auto i = from;

    while (i < to)
    {
        // The coarsest block that starts here and fits; single samples otherwise.
        int level = (int) levels.size() - 1;

        // A level is used only when i lies on its block boundary and the whole block ends by to.
        // For [10, 5000), samples 10–15 are read one by one, then 16-blocks up to 256, 256-blocks
        // up to 4864, 16-blocks up to 4992, and single samples 4992–4999.
        while (level >= 0 && (i % blockSizes[level] != 0 || i + blockSizes[level] > to))
            --level;

        if (level < 0)
        {
            r = { std::min (r.min, data[i]), std::max (r.max, data[i]) };
            ++i;
            continue;
        }

        // Because i is a multiple of the block size, i / size is exactly that block's index in the
        // level.
        r = merge (r, levels[(size_t) level][(size_t) (i / blockSizes[level])]);
        i += blockSizes[level];
    }

    return r;
}

float PeakSummary::peak (int64_t from, int64_t to) const
{
    const auto r = minMax (from, to);
    return std::max (std::abs (r.min), std::abs (r.max));
}

const std::vector<PeakSummary::Range>& PeakSummary::overviewColumns (int count)
{
    // Returned from the cache while the count is unchanged; update clears the cache whenever it
    // rebuilds.
    if ((int) columns.size() == count)
        return columns;

    columns.assign ((size_t) count, {});

    // An empty source leaves every column at {0, 0}.
    for (int c = 0; c < count && length > 0; ++c)
    {
        // Column c covers [floor(c·len/count), floor((c+1)·len/count)), at least one sample wide.
        // With len 10 and count 4 that gives [0,2), [2,5), [5,7) and [7,10); with len 2 and count
        // 4 each sample fills two columns.
        const auto from = (int64_t) std::floor ((double) c * (double) length / count);
        const auto to = std::max (from + 1, (int64_t) std::floor ((double) (c + 1) * (double) length / count));
        columns[(size_t) c] = minMax (from, to);
    }

    return columns;
}

//==============================================================================
void EditorView::frame (double windowStart, double windowEnd, int64_t n)
{
    // A source of 16 samples or fewer is always shown whole.
    if (n <= 16)
    {
        showWhole();
        return;
    }

    const auto w = windowEnd - windowStart;
    const auto c = (windowStart + windowEnd) / 2.0;
    // Widened to at least 16 samples around the window's centre. With n = 1000 and a window of
    // 0.5–0.505, s becomes 0.016, giving a view of 0.4945–0.5105.
    const auto s = std::max (w, 16.0 / (double) n);
    // Clamped so the view stays inside [0, 1]; max(1 - s, 0) keeps the upper bound valid if s
    // exceeds 1.
    start = juce::jlimit (0.0, std::max (1.0 - s, 0.0), c - s / 2.0);
    end = std::min (start + s, 1.0);
}

void EditorView::zoomAbout (double anchor, double factor, int64_t n)
{
    const auto s = span();
    const auto newSpan = juce::jlimit (minSpan (n), 1.0, s * factor);
    // Keeps the anchor at the same proportion of the view. For a view of 0.2–0.6, anchor 0.3 and
    // factor 0.5, the new span is 0.2 and the view becomes 0.25–0.45, so the anchor is still a
    // quarter of the way in.
    start = juce::jlimit (0.0, 1.0 - newSpan, anchor - (anchor - start) / s * newSpan);
    end = start + newSpan;
}

void EditorView::panBy (double fraction)
{
    const auto s = span();
    // The pan is measured in spans; a span of 0.2 with fraction 0.5 moves the view by 0.1, and the
    // view stops at either end.
    start = juce::jlimit (0.0, 1.0 - s, start + fraction * s);
    end = start + s;
}

void EditorView::centreOn (double fraction)
{
    const auto s = span();
    start = juce::jlimit (0.0, 1.0 - s, fraction - s / 2.0);
    end = start + s;
}

void EditorView::dragFrom (const EditorView& press, double anchor, float dx, float dy, int64_t n)
{
    const auto pressSpan = press.span();
    // Every 100 pixels of positive dy halves the press span, and every 100 pixels of negative dy
    // doubles it, within [minSpan, 1].
    const auto newSpan = juce::jlimit (minSpan (n), 1.0, pressSpan * std::pow (2.0, -(double) dy / 100.0));
    // Everything is computed from the view at the press, not the current one, so repeated drag
    // events do not pile up rounding error.
    const auto m = (anchor - press.start) / pressSpan;
    // A drag of the full editor width to the right moves the view back by one press span.
    const auto shift = -(double) dx / WavetableLayout::editorWidth * pressSpan;
    start = anchor - m * newSpan + shift;
    end = start + newSpan;

    // Overshoot at either end shifts the view back inside [0, 1], keeping its span where it fits
    // rather than shrinking it.
    if (start < 0.0)
    {
        end = std::min (1.0, end - start);
        start = 0.0;
    }

    if (end > 1.0)
    {
        start = std::max (0.0, start - (end - 1.0));
        end = 1.0;
    }
}

double EditorView::editorFraction (float x) const
{
    // x is clamped to the editor's edges first, so the result always lies in the current view.
    return start +
           span() * juce::jlimit (0.0, 1.0, (double) (x - WavetableLayout::editorLeft) / WavetableLayout::editorWidth);
}

double EditorView::overviewFraction (float x)
{
    // Maps across the whole overview, independent of the current view.
    return juce::jlimit (0.0, 1.0, (double) (x - WavetableLayout::overviewLeft) / WavetableLayout::overviewWidth);
}

float EditorView::xOf (double fraction) const
{
    // The inverse of editorFraction, left unclamped.
    return WavetableLayout::editorLeft + (float) ((fraction - start) / span() * WavetableLayout::editorWidth);
}

void EditorView::recomputeGain (const PeakSummary& summary)
{
    const auto n = summary.size();
    // The visible samples, widened at both ends so a partly shown sample counts; n = 1000 with
    // view 0.25–0.5 gives [250, 501), and minMax clamps the range to the source.
    const auto from = (int64_t) std::floor (start * (double) n);
    const auto to = (int64_t) std::ceil (end * (double) n) + 1;
    const auto p = summary.peak (from, to);
    // Near-silence (peak at or below 1e-4) is left at gain 1 rather than scaled up by 10,000 or
    // more; a peak of 0.5 gives gain 2.
    gain = p > 1.0e-4f ? 1.0f / p : 1.0f;
}
