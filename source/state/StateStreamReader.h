#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

/** The tree a state blob holds, read without trusting anything in the blob.

    The blob is the framework's binary value-tree stream, but the framework's reader trusts the
    counts in it: a damaged or hostile blob can make it allocate gigabytes, loop for billions of
    iterations, recurse until the stack overflows, compare values in ways that are undefined, or
    build a tree that it then writes back unreadably. This reader reads the stream exactly as the
    framework's reader would, position for position, but checks every count and size against the
    bytes that remain and leaves out what is not sound:

    - the tree is cut at the first item that does not fit, as when a blob is merely truncated; a
      child is kept only when it was read whole, so what is written back reads back the same;
    - a type or property name that is not strict UTF-8 (or far longer than any name of ours), a
      text value that is not strict UTF-8, an empty binary value and a repeated property name are
      dropped, with the child or property they belong to;
    - the known items are the root's two preset properties and, per parameter, the "id" and
      "value" of the last child of the root whose "id" names it (the one the framework's
      parameter state connects the parameter to). Beyond them a state keeps only a bounded
      number of further properties, values and children; those past that number are stepped
      over and left out, while known items after them are still read, so the work for any blob
      is bounded, whatever its size.

    Whatever the tree holds is written back by the framework as a stream that this reader reads
    to the same tree.
*/
struct StateStreamReading
{
    /** The tree read; invalid when the blob holds none. */
    juce::ValueTree tree;

    /** True when the whole blob is one tree read to its end with nothing cut away or dropped;
        extras stepped over past the budget do not count against it. */
    bool complete = false;
};

/** Reads a state blob; see StateStreamReading. Never reads beyond numBytes. */
StateStreamReading readStateStream (const void* data, std::size_t numBytes);

/** The number a property value stands for as the framework converts it to a parameter: a
    number as it is, a text that starts with a number as the number it reads as (NaN and
    infinities included), anything else void. */
juce::var numberIn (const juce::var& value);

/** Applies the plug-in's own rules to a state tree read from outside, before the parameter
    state sees it. Removed are: a child whose "id" is not a text (the framework turns every
    child's id into text, and a NaN has none); a child that would set a parameter to anything
    but a finite number, so that the parameter keeps its value as it does for a missing child;
    a preset name that is not a text and a modified flag that is not a finite number. A
    parameter value or modified flag stored as text that reads as a finite number is replaced
    by that number, so the framework sets exactly what was checked. */
void removeUnusableStateData (juce::ValueTree& state);
