#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/LastFiniteValues.h"

/** Makes an LV2 host learn every parameter's current value.

    The framework's LV2 wrapper passes a parameter's value to the host only when it is told the
    value changed, and it does not answer a host that asks. A host therefore knows nothing of a
    value it did not set itself: after instantiation it shows every control at zero, and after a
    state restore it misses every value the restore left as it was. Announcing each current value
    makes the wrapper send them all with its next block.

    Does nothing outside the LV2 wrapper. Never call it on the audio thread: the parameters'
    listeners are called under their locks. Call it after the preparation the LV2 wrapper makes
    at instantiation and after every state restore. A parameter a host's NaN has reached is
    reported with its last finite value, the one the sound uses.
*/
void reportParameterValuesToLv2Host (juce::AudioProcessor& processor, const LastFiniteValues& lastFiniteValues);
