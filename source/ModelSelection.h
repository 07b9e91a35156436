#pragma once

/** Which of the ten model slots runs for a host rate and the overdrive switch.

    Even slots hold the plain models, odd slots the "ovd" ones; overdrive on runs the plain
    slot of a rate pair. Preparation and block-time selection fall back differently for rates
    that have no model of their own: preparation uses the 192 kHz pair, the block-time
    selection the 96 kHz pair.
*/
namespace ModelSelection
{
/** Slot chosen when playback is prepared (rate compared exactly). */
inline int slotAtPreparation (double sampleRate, bool overdriveOn) noexcept
{
    const int offset = overdriveOn ? 0 : 1;

    if (sampleRate == 44100.0)
        return 0 + offset;
    if (sampleRate == 48000.0)
        return 2 + offset;
    if (sampleRate == 88200.0)
        return 4 + offset;
    if (sampleRate == 96000.0)
        return 6 + offset;

    return 8 + offset;
}

/** Slot chosen by a block that sees the overdrive switch change (stored rate compared exactly). */
inline int slotAtBlock (float selectionRate, bool overdriveOn) noexcept
{
    const int offset = overdriveOn ? 0 : 1;

    if (selectionRate == 44100.0f)
        return 0 + offset;
    if (selectionRate == 48000.0f)
        return 2 + offset;
    if (selectionRate == 88200.0f)
        return 4 + offset;
    if (selectionRate == 96000.0f)
        return 6 + offset;
    if (selectionRate == 192000.0f)
        return 8 + offset;

    return 6 + offset;
}

/** Gain of one block of the model-switch envelope: a ramp from `from` to `to` over the block. */
struct EnvelopeStep
{
    float from;
    float to;
};

/** The envelope's gains for a countdown value from 12 down to 1: four blocks fading out, four
    silent ones (the new pair goes in at 8), four fading back in. */
inline EnvelopeStep envelopeStep (int countdown) noexcept
{
    if (countdown >= 9)
        return { 0.25f * (float) (countdown - 8), 0.25f * (float) (countdown - 9) };

    if (countdown >= 5)
        return { 0.0f, 0.0f };

    return { 0.25f * (float) (4 - countdown), 0.25f * (float) (5 - countdown) };
}

/** The overdrive state of a raw switch value: anything but +0 and -0 is on. */
inline bool isOn (float rawValue) noexcept
{
    return rawValue != 0.0f;
}
} // namespace ModelSelection
