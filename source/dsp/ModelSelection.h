#pragma once

/** Which of the ten model slots runs for a host rate and the overdrive switch.

    Even slots hold the plain models, odd slots the "ovd" ones; overdrive on runs the plain
    slot of a rate pair. Preparation and block-time selection fall back differently for rates
    that have no model of their own: preparation uses the 192 kHz pair, the block-time
    selection the 96 kHz pair.
*/
namespace ModelSelection
{
/** The rates the models were trained at, one pair of slots each, rising: pair p holds slots 2p
    (plain) and 2p + 1 ("ovd"). */
inline constexpr double trainedRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
inline constexpr int numPairs = (int) (sizeof (trainedRates) / sizeof (trainedRates[0]));
inline constexpr int numSlots = 2 * numPairs;

/** The plain slot of the pair trained for a rate (compared exactly), or `fallback` for a rate
    without a model of its own; overdrive off selects the "ovd" slot next to it. */
inline int slotForRate (double sampleRate, bool overdriveOn, int fallback) noexcept
{
    int slot = fallback;

    for (int pair = 0; pair < numPairs; ++pair)
        if (sampleRate == trainedRates[pair])
            slot = 2 * pair;

    return slot + (overdriveOn ? 0 : 1);
}

/** Slot chosen when playback is prepared. */
inline int slotAtPreparation (double sampleRate, bool overdriveOn) noexcept
{
    return slotForRate (sampleRate, overdriveOn, 8);
}

/** Slot chosen by a block that sees the overdrive switch change (the stored rate, as a float). */
inline int slotAtBlock (float selectionRate, bool overdriveOn) noexcept
{
    return slotForRate ((double) selectionRate, overdriveOn, 6);
}

/** The model-switch envelope, counted down one step per block: fadeBlocks blocks fading out, as
    many silent ones (the new pair goes in at the first of them), as many fading back in. */
inline constexpr int fadeBlocks = 4;
inline constexpr int switchEnvelopeBlocks = 3 * fadeBlocks;

/** The countdown value at which the pending pair replaces the running one. */
inline constexpr int swapCountdown = 2 * fadeBlocks;

/** Preparation replays the last three blocks of the fade-in, so playback starts from a quarter of
    full level rather than from silence. */
inline constexpr int preparationCountdown = 3;

/** Gain of one block of the model-switch envelope: a ramp from `from` to `to` over the block. */
struct EnvelopeStep
{
    float from;
    float to;
};

/** The envelope's gains for a countdown value from switchEnvelopeBlocks down to 1. */
inline EnvelopeStep envelopeStep (int countdown) noexcept
{
    constexpr float stepGain = 1.0f / (float) fadeBlocks;

    if (countdown > swapCountdown)
        return { stepGain * (float) (countdown - swapCountdown), stepGain * (float) (countdown - swapCountdown - 1) };

    if (countdown > fadeBlocks)
        return { 0.0f, 0.0f };

    return { stepGain * (float) (fadeBlocks - countdown), stepGain * (float) (fadeBlocks + 1 - countdown) };
}

/** The overdrive state of a raw switch value: anything but +0 and -0 is on. */
inline bool isOn (float rawValue) noexcept
{
    return rawValue != 0.0f;
}
} // namespace ModelSelection
