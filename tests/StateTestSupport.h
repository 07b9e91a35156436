#pragma once

#include "plugin/PluginProcessor.h"

/** Helpers for reading and writing a processor's state as a host does. */
namespace StateTestSupport
{
inline const char* const parameterIds[] = { "driveKnob",   "distruktSlider",  "intrimKnob",
                                            "outtrimKnob", "drymixKnob",      "lpKnob",
                                            "hpKnob",      "overDriveButton", "AGButton" };

inline float value (GuipluginAudioProcessor& processor, const char* id)
{
    return processor.getParameterState().getRawParameterValue (id)->load();
}

inline void set (GuipluginAudioProcessor& processor, const char* id, float newValue)
{
    auto* p = processor.getParameterState().getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (newValue));
}

inline juce::MemoryBlock stateOf (GuipluginAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

inline juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    tree.writeToStream (stream);
    return block;
}

inline void restore (GuipluginAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// A non-default value for every parameter, to tell "kept" from "restored" from "default".
inline void setAllAwayFromDefaults (GuipluginAudioProcessor& processor, float shift)
{
    set (processor, "driveKnob", 2.0f + shift);
    set (processor, "distruktSlider", 0.5f + shift * 0.1f);
    set (processor, "intrimKnob", 3.0f + shift);
    set (processor, "outtrimKnob", -3.0f - shift);
    set (processor, "drymixKnob", 40.0f + shift);
    set (processor, "lpKnob", 5000.0f + shift * 100.0f);
    set (processor, "hpKnob", 300.0f + shift * 10.0f);
    set (processor, "overDriveButton", 0.0f);
    set (processor, "AGButton", 1.0f);
}

/** What fills a large state before the parameters' own children. */
enum class Filling
{
    distinctNames,
    oneName,
    emptyChildren
};

/** A state whose root carries distinct property names, one name over and over or empty extra
    children, filling nearly `size` bytes, followed by the children of `parameters`. */
inline juce::MemoryBlock stateWithManyItems (size_t size, Filling filling, const juce::ValueTree& parameters)
{
    juce::MemoryBlock items;
    int count = 0;
    {
        juce::MemoryOutputStream out (items, false);

        while (out.getDataSize() + 64 < size)
        {
            if (filling == Filling::emptyChildren)
            {
                out.writeString ("X");
                out.writeCompressedInt (0);
                out.writeCompressedInt (0);
            }
            else
            {
                out.writeString ("p" + juce::String (filling == Filling::distinctNames ? count : 0));
                juce::var (count + 1).writeToStream (out);
            }

            ++count;
        }
    }

    const auto children = filling == Filling::emptyChildren;
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    out.writeString ("KT9W");
    out.writeCompressedInt (children ? 0 : count);

    if (! children)
        out.write (items.getData(), items.getSize());

    out.writeCompressedInt (parameters.getNumChildren() + (children ? count : 0));

    if (children)
        out.write (items.getData(), items.getSize());

    for (const auto& child : parameters)
        child.writeToStream (out);

    return blob;
}
} // namespace StateTestSupport
