#pragma once

#include <juce_core/juce_core.h>

/** Synthesises a short drum loop with a bass line, writes it dry and through the plug-in at a few
    settings into folder, and prints the level of each file. Returns the exit code. */
int runDemo (const juce::File& folder);
