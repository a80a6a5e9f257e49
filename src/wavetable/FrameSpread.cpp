/*
 * Turns the frames of a read wavetable file into slot fills, and turns slots back into frames for
 * export. planFrameSpread only decides which frame goes to which slot and what the layout becomes,
 * starting from the current layout. spreadFrames applies that plan to the model in a single
 * fillSlots call and builds the status line from the same plan. exportCycles gathers slot cycles
 * in slot order, and framesFromCycles resamples cycles into back-to-back frames.
 */
#include "wavetable/FrameSpread.h"

#include "wavetable/CycleResampler.h"

FrameSpreadPlan planFrameSpread (FrameSpread spread, int frameCount, SlotRef selected, int chosenFrame,
                                 const SlotLayout& current)
{
    FrameSpreadPlan plan;
    plan.layout = current;

    // No frames gives no placements and the layout unchanged, and spreadFrames then does nothing.
    if (frameCount <= 0)
        return plan;

    switch (spread)
    {
    case FrameSpread::allSlots:
    {
        // With fewer frames than slots the picks repeat: for 4 frames over sixteen slots, slot i
        // gets round(i x 3 / 15), so slots 0 to 2 get frame 0 and slot 3 gets frame 1.
        const auto picks = evenlySpacedFrames (frameCount, wtSlotCount);

        for (int i = 0; i < wtSlotCount; ++i)
            plan.placements.push_back ({ { i / wtWaves, i % wtWaves }, picks[(size_t) i] });

        plan.layout = { wtBanks, { wtWaves, wtWaves, wtWaves, wtWaves } };
        break;
    }

    case FrameSpread::selectedBank:
    {
        const int count = std::min (frameCount, wtWaves);
        const auto picks = evenlySpacedFrames (frameCount, count);

        for (int w = 0; w < count; ++w)
            plan.placements.push_back ({ { selected.bank, w }, picks[(size_t) w] });

        // The count is set, not raised: a full bank given two frames ends with two waves in use.
        plan.layout.waveCounts[(size_t) selected.bank] = count;
        plan.layout.bankCount = std::max (plan.layout.bankCount, selected.bank + 1);
        break;
    }

    case FrameSpread::fromSelectedSlot:
    {
        // The selected slot's bank-major number; the run stops at the last slot, so with four-wave
        // banks, bank 2 wave 3 is slot 11 and takes at most 5 frames.
        const int first = selected.bank * wtWaves + selected.wave;
        const int count = std::min (frameCount, wtSlotCount - first);

        for (int i = 0; i < count; ++i)
        {
            const SlotRef ref{ (first + i) / wtWaves, (first + i) % wtWaves };
            // Frames go in file order from 0, and counts only grow, so slots already in use stay
            // in use.
            plan.placements.push_back ({ ref, i });
            auto& waves = plan.layout.waveCounts[(size_t) ref.bank];
            waves = std::max (waves, ref.wave + 1);
            plan.layout.bankCount = std::max (plan.layout.bankCount, ref.bank + 1);
        }

        break;
    }

    case FrameSpread::oneFrame:
        // The chosen frame is clamped into the file: -1 picks frame 0, and a number past the end
        // picks the last frame.
        plan.placements.push_back ({ selected, juce::jlimit (0, frameCount - 1, chosenFrame) });
        plan.layout.bankCount = std::max (plan.layout.bankCount, selected.bank + 1);
        plan.layout.waveCounts[(size_t) selected.bank] =
            std::max (plan.layout.waveCounts[(size_t) selected.bank], selected.wave + 1);
        break;
    }

    return plan;
}

juce::String spreadFrames (WavetableModel& model, const FrameFile& frames, FrameSpread spread, int chosenFrame,
                           const juce::File& file)
{
    const auto plan =
        planFrameSpread (spread, frames.frameCount(), model.getSelected(), chosenFrame, model.getLayout());

    if (plan.placements.empty())
        return {};

    std::vector<SlotFill> fills;

    for (const auto& placement : plan.placements)
    {
        SlotFill fill;
        fill.slot = placement.slot;
        fill.source = frames.frameCopy (placement.frame);
        fill.sourceTag = file.getFullPathName();
        // Each frame is itself one cycle, as a cycle read from the unit is.
        fill.sourceRate = 0.0;
        fills.push_back (std::move (fill));
    }

    // Every frame is copied before the model changes, and the fills and the layout arrive
    // together.
    model.fillSlots (std::move (fills), plan.layout);

    const auto& first = plan.placements.front();
    const auto& last = plan.placements.back();
    const auto frameWord = [&frames] (int n) {
        return juce::String (n) + (n == 1 ? " frame" : " frames") + " of " + juce::String (frames.frameSize) +
               " samples";
    };
    juce::String text;

    // More placements than frames can only come from allSlots repeating frames; fewer means a run
    // of slots took part of the file.
    if (plan.placements.size() == 1)
        text = "Frame " + juce::String (first.frame) + " of " + frameWord (frames.frameCount()) + " into " +
               slotName (first.slot.bank, first.slot.wave);
    else if ((int) plan.placements.size() > frames.frameCount())
        text = slotName (first.slot.bank, first.slot.wave) + juce::String::fromUTF8 (" \xe2\x80\x93 ") +
               slotName (last.slot.bank, last.slot.wave) + ": all " + frameWord (frames.frameCount()) + " over " +
               juce::String ((int) plan.placements.size()) + " slots";
    else
        text = slotName (first.slot.bank, first.slot.wave) + juce::String::fromUTF8 (" \xe2\x80\x93 ") +
               slotName (last.slot.bank, last.slot.wave) + ": " + juce::String ((int) plan.placements.size()) + " of " +
               frameWord (frames.frameCount());

    text += " from " + file.getFileName();

    if (frames.note.isNotEmpty())
        text += juce::String::fromUTF8 (" \xe2\x80\x94 ") + frames.note;

    return text;
}

std::vector<float> framesFromCycles (const std::vector<std::vector<float>>& cycles, int frameSize)
{
    std::vector<float> out;
    out.reserve (cycles.size() * (size_t) std::max (0, frameSize));

    for (const auto& cycle : cycles)
    {
        // An empty cycle becomes a silent frame, so the cycles after it keep their places.
        const auto frame = cycle.empty() ? std::vector<float> ((size_t) frameSize, 0.0f)
                                         : resamplePeriod (cycle.data(), (int) cycle.size(), frameSize);
        out.insert (out.end(), frame.begin(), frame.end());
    }

    return out;
}

std::vector<std::vector<float>> exportCycles (const WavetableModel& model, int bank)
{
    std::vector<std::vector<float>> cycles;

    // A negative bank exports all banks, and a bank past the last exports nothing; each slot gives
    // its built cycle, not its source.
    for (int b = 0; b < wtBanks; ++b)
        if (bank < 0 || bank == b)
            for (int w = 0; w < wtWaves; ++w)
                cycles.push_back (model.slot (b, w).cycle);

    return cycles;
}
