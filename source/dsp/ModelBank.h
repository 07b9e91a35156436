#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>

#include "dsp/BlockSettings.h"
#include "dsp/ModelSelection.h"
#include "neural/RTNeuralLSTM.h"

/** The ten embedded models, a left and a right `RT_LSTM` for each, and which pair runs.

    Preparation picks the pair for the host rate and the overdrive switch; a block that sees the
    switch change schedules the pending pair, and the switch envelope (fade out, silence, fade in)
    puts it in while the output is silent.
*/
class ModelBank
{
public:
    /** Number of embedded models, one slot each per side. */
    static constexpr int numSlots = ModelSelection::numSlots;

    /** Loads every model; the pairs are chosen by preparation. A copy holds every model (shared
        weights, own state) and the selection, which names slots, so its pairs are its own. */
    ModelBank();

    /** Selects the pair for the rate and the switch as it stands, with the pair's state cleared. */
    void prepare (const juce::dsp::ProcessSpec& spec, bool overdriveOn) noexcept;

    /** Returns every model's state and the selection to what construction left. */
    void reset() noexcept;

    /** Schedules a switch when the overdrive switch has changed or a reselection is due. */
    void setTargets (const BlockSettings& settings) noexcept;

    /** Runs the current pair over the block and turns the signal back to the dry copy's polarity. */
    void process (juce::AudioBuffer<float>& buffer, const BlockSettings& settings) noexcept;

    /** One step of the switch envelope. Returns true at the step where the pending pair went in,
        so that what follows the models can start afresh with it. */
    bool applySwitchEnvelopeStep (juce::AudioBuffer<float>& buffer) noexcept;

    /** Clears the state of the pair now current and of the pair that ran in the last block: any
        model made current later must start from a finite state. */
    void resetStateOfThisBlock() noexcept;

    /** True while the switch envelope is under way. */
    bool isSwitching() const noexcept { return switchCountdown > 0; }

    /** What the bank is doing. Slots are -1 when none is set. */
    struct Status
    {
        int currentSlot = -1;
        int pendingSlot = -1;
        int switchCountdown = 0;
        bool modelsReady = false;
        bool reselectPending = false;
    };

    /** A snapshot of the selection; call it only while no block is being processed. */
    Status getStatus() const noexcept;

    /** The model of a side (0 left, 1 right) and a slot. */
    const RT_LSTM& getModel (int side, int slot) const noexcept
    {
        return (side == 0 ? modelsLeft : modelsRight)[(size_t) slot];
    }

    /** A copy of the embedded text of a slot's model. */
    static juce::MemoryBlock modelText (int slot);

private:
    /** The ten models' weights in slot order, parsed from the embedded texts on first use and
        shared by every bank in the process. */
    static const std::array<std::shared_ptr<const LstmWeights>, numSlots>& embeddedWeights();

    std::array<RT_LSTM, numSlots> modelsLeft, modelsRight;

    // A pair is the left and the right model of one slot; -1 is none.
    int currentSlot = -1;
    int pendingSlot = -1;

    // The pair that ran in the block being processed: at the switch step it is no longer the
    // current one, but a non-finite sample may have reached its state all the same.
    int ranSlot = -1;

    bool stereo = true;
    bool modelIsConditioned = false;
    bool modelsReady = false;
    bool reselectPending = true;
    bool lastOverdriveOn = false;
    int switchCountdown = 0;
    float selectionRate = 44100.0f;

    RT_LSTM& left (int slot) noexcept { return modelsLeft[(size_t) slot]; }
    RT_LSTM& right (int slot) noexcept { return modelsRight[(size_t) slot]; }
};
