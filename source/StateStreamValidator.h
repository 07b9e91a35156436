#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

/** Walks a state blob in the framework's binary value-tree format before the framework reads it.

    The framework's reader trusts the counts in the data: a damaged or hostile blob can make it
    allocate gigabytes, loop for billions of iterations or recurse until the stack overflows.
    This walker mirrors the reader byte for byte, checks every count and size against the bytes
    that remain, and reports how long a prefix is safe to hand over. Reading that prefix gives
    the same tree as reading the whole blob would, cut at the first item that did not fit, which
    keeps the partial-restore behaviour of a blob that is merely truncated.
*/
struct StateStreamValidation
{
    /** Number of leading bytes that the framework's reader may safely be given. */
    std::size_t safeLength = 0;

    /** True when the whole blob is one tree read to its end with nothing cut away. */
    bool complete = false;
};

/** Checks a state blob; see StateStreamValidation. Never reads beyond numBytes. */
StateStreamValidation validateStateStream (const void* data, std::size_t numBytes) noexcept;

/** Applies the plug-in's own rules to a state tree read from outside, before the parameter
    state sees it. Removed are: a child whose "id" is not a text (the framework turns every
    child's id into text, and a NaN has none); a child that would set a parameter to anything
    but a finite number, so that the parameter keeps its value as it does for a missing child;
    a preset name that is not a text and a modified flag that is not a finite number. */
void removeUnusableStateData (juce::ValueTree& state);
