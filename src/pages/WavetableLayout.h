#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// The wavetable page's fixed layout and its one hit test. Painting, tooltips, the mouse cursor,
// clicks and drops all ask hitTest, so what is drawn where is what reacts there.
namespace WavetableLayout
{
enum Zone
{
    none = 0,
    followUnit = 1,
    findCycle = 2,
    autoZeroCross = 3,
    lockWindow = 4,
    bankMinus = 5,
    bankPlus = 6,
    slotCell = 7,
    addWave = 8,
    takeOut = 9,
    startHandle = 10,
    endHandle = 11,
    editor = 12,
    overview = 13
};

struct Hit
{
    int zone = none;
    int bank = -1;
    int wave = -1;

    bool operator== (const Hit& o) const { return zone == o.zone && bank == o.bank && wave == o.wave; }
    bool operator!= (const Hit& o) const { return !operator== (o); }
};

// Page regions, in page pixels.
inline const juce::Rectangle<int> editorArea{ 750, 92, 415, 300 };
inline const juce::Rectangle<int> overviewArea{ 750, 400, 415, 40 };
inline const juce::Rectangle<int> captionArea{ 750, 446, 415, 16 };
inline const juce::Rectangle<int> titleArea{ 750, 12, 415, 32 };
inline const juce::Rectangle<int> toolGroupArea{ 1055, 102, 100, 36 };
// What every view operation repaints: the editor, the overview and the gap between them.
inline const juce::Rectangle<int> editorRepaintArea{ 750, 92, 415, 348 };
inline const juce::Rectangle<int> percentArea{ 1117, 559, 48, 16 };
inline const juce::Rectangle<int> statusArea{ 750, 578, 415, 34 };
inline const juce::Rectangle<int> gridColumn{ 210, 0, 525, 648 };
// The cycle editor's part of the right column: from the rule to the page's right edge, down to
// the caption (PREVIEW and the transfer controls below it are the page's).
inline const juce::Rectangle<int> editorColumn{ 736, 0, 444, 464 };

constexpr float editorLeft = 750.0f;
constexpr float editorWidth = 415.0f;
constexpr float overviewLeft = 753.0f;
constexpr float overviewWidth = 409.0f;
constexpr float handleReach = 7.0f;

// A cell as the hit test sees it (112 px wide) and as it is drawn (111 px).
inline juce::Rectangle<int> cellHitBounds (int bank, int wave)
{
    return { 248 + 120 * wave, 93 + 110 * (3 - bank), 112, 100 };
}

inline juce::Rectangle<float> cellBounds (int bank, int wave)
{
    return { 248.0f + 120.0f * (float) wave, 93.0f + 110.0f * (float) (3 - bank), 111.0f, 99.0f };
}

inline juce::Rectangle<int> takeOutBounds (int bank, int wave)
{
    const auto cell = cellHitBounds (bank, wave);
    return { cell.getX() + 88, cell.getY() + 3, 20, 20 };
}

// Tool group controls 2..4: find cycle, auto zero cross, lock window.
inline juce::Rectangle<int> toolBounds (int zone)
{
    return { 1059 + 32 * (zone - findCycle), 106, 28, 28 };
}

inline bool inRange (float v, float lo, float hi)
{
    return v >= lo && v < hi + 1.0f;
}

// The editor, the overview strip and the editor's tool group, as the hit test and the mouse
// handlers test them.
inline bool inEditor (juce::Point<float> p)
{
    return inRange (p.x, 750, 1164) && inRange (p.y, 92, 391);
}

inline bool inOverview (juce::Point<float> p)
{
    return inRange (p.x, 750, 1164) && inRange (p.y, 400, 439);
}

inline bool inToolGroup (juce::Point<float> p)
{
    return inRange (p.x, 1055, 1154) && inRange (p.y, 102, 137);
}

// What the hit test needs to know about the page's state.
struct HitState
{
    int bankCount = 4;
    std::array<int, 4> waveCounts{ 4, 4, 4, 4 };
    bool windowLocked = false;
    // START and END as editor x positions; NaN when outside the view.
    float startX = std::numeric_limits<float>::quiet_NaN();
    float endX = std::numeric_limits<float>::quiet_NaN();
};

inline Hit hitTest (juce::Point<float> p, const HitState& s)
{
    const auto x = p.x;
    const auto y = p.y;

    if (inRange (x, 15, 118) && inRange (y, 47, 72))
        return { followUnit };

    for (int zone = findCycle; zone <= lockWindow; ++zone)
    {
        const float left = 1059.0f + 32.0f * (float) (zone - findCycle);

        if (inRange (x, left, left + 27.0f) && inRange (y, 106, 133))
            return { zone };
    }

    if (inRange (x, 640, 666) && inRange (y, 53, 78))
        return { bankMinus };

    if (inRange (x, 693, 719) && inRange (y, 53, 78))
        return { bankPlus };

    for (int bank = 0; bank < s.bankCount && bank < 4; ++bank)
    {
        const int count = s.waveCounts[(size_t) bank];

        for (int wave = 0; wave < 4; ++wave)
        {
            if (!cellHitBounds (bank, wave).toFloat().contains (p))
                continue;

            if (wave == count - 1 && wave > 0)
            {
                const auto cell = cellHitBounds (bank, wave);

                if (inRange (x, (float) cell.getX() + 88, (float) cell.getX() + 107) &&
                    inRange (y, (float) cell.getY() + 3, (float) cell.getY() + 22))
                    return { takeOut, bank, wave };
            }

            if (wave < count)
                return { slotCell, bank, wave };

            if (wave == count)
                return { addWave, bank, wave };
        }
    }

    if (inEditor (p))
    {
        if (!s.windowLocked)
        {
            if (std::abs (x - s.startX) <= handleReach)
                return { startHandle };

            if (std::abs (x - s.endX) <= handleReach)
                return { endHandle };
        }

        return { editor };
    }

    if (inOverview (p))
        return { overview };

    return {};
}
} // namespace WavetableLayout
