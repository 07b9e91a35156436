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

    - the tree is cut at the first item that does not fit, as when a blob is merely truncated;
    - a type or property name that is not valid UTF-8 (or far longer than any name of ours), a
      text value that is not valid UTF-8, an empty binary value and a repeated property name are
      dropped, with the child or property they belong to;
    - beyond the known items (the root's two preset properties and one "PARAM" child per
      parameter with its "id" and "value") a state may carry only a bounded number of further
      properties, values and children; the tree is cut where that number is reached, so the work
      for any blob is bounded, whatever its size.

    Whatever the tree holds is written back by the framework as a stream that this reader reads
    to the same tree.
*/
struct StateStreamReading
{
    /** The tree read; invalid when the blob holds none. */
    juce::ValueTree tree;

    /** True when the whole blob is one tree read to its end with nothing cut away or dropped. */
    bool complete = false;
};

/** Reads a state blob; see StateStreamReading. Never reads beyond numBytes. */
StateStreamReading readStateStream (const void* data, std::size_t numBytes);

/** Applies the plug-in's own rules to a state tree read from outside, before the parameter
    state sees it. Removed are: a child whose "id" is not a text (the framework turns every
    child's id into text, and a NaN has none); a child that would set a parameter to anything
    but a finite number, so that the parameter keeps its value as it does for a missing child;
    a preset name that is not a text and a modified flag that is not a finite number. */
void removeUnusableStateData (juce::ValueTree& state);
