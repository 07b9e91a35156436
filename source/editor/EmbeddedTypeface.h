#pragma once

#include <juce_graphics/juce_graphics.h>

/** The preset font, read from its embedded serialised form (written at build time by
    tools/typeface from the font file).

    A typeface made from font bytes would make the framework scan every font installed on the
    system first, which costs more than the window's whole first paint and grows with the fonts a
    user has. Every text the editor draws uses this face instead of the system's default one, so
    opening the window never starts that scan. Read once per process and shared; null if the
    data does not read. Message thread.
*/
juce::Typeface::Ptr embeddedTypeface();
