#include <gtest/gtest.h>

#include "../StateTestSupport.h"
#include "state/StateStreamReader.h"

#include <cstdlib>
#include <limits>
#include <random>

using namespace StateTestSupport;

/*  A structure-aware fuzz run of the state reader. Each input is a state tree grown from the
    processor's own (extra properties and children of every value kind, parameter children
    repeated, nested trees, known names in the wrong places), written in the framework's format
    and then, often, damaged byte by byte (cut, bits flipped, bytes inserted or removed). The
    property checked for every input: whatever a restore accepts saves back to a state that a
    second instance restores to the same nine values and the same tree.

    The suite runs a short fixed-seed round; KT9W_FUZZ_ITERATIONS and KT9W_FUZZ_SEED run longer
    or other rounds by hand. */

namespace
{
class StateGenerator
{
public:
    explicit StateGenerator (unsigned seed) : random (seed) {}

    juce::MemoryBlock next (const juce::ValueTree& base)
    {
        auto tree = base.createCopy();
        const auto edits = pick (12);

        for (int i = 0; i < edits; ++i)
            edit (tree);

        juce::MemoryBlock bytes;
        {
            juce::MemoryOutputStream out (bytes, false);
            tree.writeToStream (out);
        }

        if (pick (3) != 0)
            damage (bytes);

        return bytes;
    }

private:
    int pick (int range) { return (int) (random() % (unsigned) range); }

    juce::String name()
    {
        static const char* const names[] = {
            "id", "value", "Current_Selected_Preset", "Preset_Has_Been_Modified", "PARAM", "note", "x"
        };

        if (pick (3) == 0)
            return "extra" + juce::String (pick (2000));

        return names[pick ((int) std::size (names))];
    }

    juce::var value (int depth = 0)
    {
        switch (pick (depth < 2 ? 11 : 10))
        {
            case 0:
                return pick (20000) - 100;
            case 1:
                return (juce::int64) random() << 20;
            case 2:
                return (double) pick (20000) / 7.0;
            case 3:
                return std::numeric_limits<double>::quiet_NaN();
            case 4:
                return (pick (2) == 0 ? 1.0 : -1.0) * std::numeric_limits<double>::infinity();
            case 5:
                return juce::String (pick (20000) / 3.0);
            case 6:
            {
                static const char* const texts[] = { "", "nan", "-inf", "abc", " 12k", "1e99999", "5000", "\xc3\xa9" };
                return texts[pick ((int) std::size (texts))];
            }
            case 7:
                return pick (2) == 0;
            case 8:
                return parameterIds[pick ((int) std::size (parameterIds))];
            case 9:
            {
                // Never empty: the framework's own tree compares two empty blocks in a way that
                // is undefined, so the generator must not build one (the reader drops them).
                juce::MemoryBlock block ((size_t) (1 + pick (4)));
                return block;
            }
            default:
            {
                juce::Array<juce::var> elements;

                for (int i = pick (6); --i >= 0;)
                    elements.add (value (depth + 1));

                return elements;
            }
        }
    }

    juce::ValueTree child (int depth)
    {
        juce::ValueTree tree (pick (2) == 0 ? "PARAM" : "Extra");

        if (pick (2) == 0)
            tree.setProperty ("id", parameterIds[pick ((int) std::size (parameterIds))], nullptr);

        for (int i = pick (4); --i >= 0;)
            tree.setProperty (name(), value(), nullptr);

        if (depth < 3)
            for (int i = pick (3) == 0 ? pick (4) : 0; --i >= 0;)
                tree.appendChild (child (depth + 1), nullptr);

        return tree;
    }

    void edit (juce::ValueTree& tree)
    {
        switch (pick (6))
        {
            case 0:
                for (int i = pick (400); --i >= 0;)
                    tree.setProperty (name(), value(), nullptr);
                break;
            case 1:
                for (int i = pick (300); --i >= 0;)
                    tree.addChild (child (1), pick (tree.getNumChildren() + 1), nullptr);
                break;
            case 2:
                if (tree.getNumChildren() > 0)
                {
                    auto twin = tree.getChild (pick (tree.getNumChildren())).createCopy();
                    twin.setProperty ("value", value(), nullptr);
                    tree.addChild (twin, pick (tree.getNumChildren() + 1), nullptr);
                }
                break;
            case 3:
                if (tree.getNumChildren() > 0)
                    tree.getChild (pick (tree.getNumChildren())).setProperty (name(), value(), nullptr);
                break;
            case 4:
                if (tree.getNumChildren() > 0)
                    tree.removeChild (pick (tree.getNumChildren()), nullptr);
                break;
            default:
                tree = juce::ValueTree::fromXml (*tree.createXml());
                break;
        }
    }

    void damage (juce::MemoryBlock& bytes)
    {
        for (int i = 1 + pick (4); --i >= 0 && bytes.getSize() > 1;)
        {
            const auto at = (size_t) pick ((int) bytes.getSize());

            switch (pick (5))
            {
                case 0:
                    bytes.setSize (at + 1);
                    break;
                case 1:
                    bytes[(int) at] = (char) (bytes[(int) at] ^ (1 << pick (8)));
                    break;
                case 2:
                    bytes.insert ("\xed\xa0\x80\x00\x01\x05\x04\xff", (size_t) (1 + pick (8)), at);
                    break;
                case 3:
                    bytes.removeSection (at, (size_t) (1 + pick (16)));
                    break;
                default:
                    bytes[(int) at] = (char) pick (256);
                    break;
            }
        }
    }

    std::mt19937 random;
};

/** The tree with the parameters' values left out: the framework leaves a stored value in place
    when the parameter it sets is approximately equal to the one it had, so two instances may
    hold values a rounding apart for one sound. The values themselves are compared apart. */
juce::MemoryBlock withoutParameterValues (const juce::ValueTree& state)
{
    auto tree = state.createCopy();

    for (auto child : tree)
        for (const auto* id : parameterIds)
            if (child["id"] == juce::var (id))
                child.removeProperty ("value", nullptr);

    return bytesOf (tree);
}

int fromEnvironment (const char* name, int fallback)
{
    const auto* text = std::getenv (name);
    return text != nullptr ? std::atoi (text) : fallback;
}
} // namespace

TEST (StateReaderFuzz, EveryAcceptedStateResavesAndReloadsToTheSameValues)
{
    const auto iterations = fromEnvironment ("KT9W_FUZZ_ITERATIONS", 1500);
    StateGenerator generator ((unsigned) fromEnvironment ("KT9W_FUZZ_SEED", 5252));

    GuipluginAudioProcessor first, second;
    setAllAwayFromDefaults (first, 0.25f);
    const auto base = first.getParameterState().copyState();
    const auto firstBefore = stateOf (first);
    setAllAwayFromDefaults (second, 0.75f);
    const auto secondBefore = stateOf (second);

    int failures = 0;

    for (int i = 0; i < iterations && failures < 5; ++i)
    {
        const auto blob = generator.next (base);
        restore (first, firstBefore);
        restore (first, blob);
        const auto resaved = stateOf (first);

        restore (second, secondBefore);
        restore (second, resaved);

        const auto firstTree = first.getParameterState().copyState();
        const auto secondTree = second.getParameterState().copyState();
        const auto readsWhole = readStateStream (resaved.getData(), resaved.getSize()).complete;
        // Compared as bytes: a NaN among the extras is never equal to itself.
        const auto sameTree = withoutParameterValues (firstTree) == withoutParameterValues (secondTree);
        auto sameValues = true;

        for (const auto* id : parameterIds)
            sameValues = sameValues && value (first, id) == value (second, id);

        if (! (readsWhole && sameTree && sameValues))
        {
            ++failures;
            ADD_FAILURE() << "input " << i << " (" << blob.getSize() << " bytes): re-save read whole " << readsWhole
                          << ", same tree " << sameTree << ", same values " << sameValues << "\n"
                          << juce::String::toHexString (blob.getData(), (int) juce::jmin ((size_t) 256, blob.getSize()))
                          << "\nfirst:\n"
                          << firstTree.toXmlString() << "\nsecond:\n"
                          << secondTree.toXmlString();
        }
    }
}
