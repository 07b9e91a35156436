/*
 * Checks that a processor's saved state comes back intact and that cut, damaged, hostile or very
 * large input leaves it working. The usual path is to take a source processor's state as bytes or
 * as a detached tree, change that, hand it to another processor and compare the nine parameter
 * values. Where a kept, reset and restored value must be told apart, the target first gets values
 * of its own. Tests of damage and size also watch the allocations made during the single restore
 * call.
 */
#include <gtest/gtest.h>

#include "AllocationTracker.h"
#include "StateTestSupport.h"
#include "plugin/PluginProcessor.h"
#include "state/ProcessorPresetManager.h"
#include "state/StateStreamReader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

using namespace StateTestSupport;

TEST (State, RoundTripBetweenInstancesKeepsEveryParameterAndProperty)
{
    GuipluginAudioProcessor source;
    // With shift 0 the source holds 2, 0.5, 3, -3, 40, 5000, 300, 0 and 1, none of them a default,
    // so a restore that did nothing would fail on every parameter.
    setAllAwayFromDefaults (source, 0.0f);
    source.getParameterState().state.setProperty ("Current_Selected_Preset", "Warm Kit", nullptr);
    source.getParameterState().state.setProperty ("Preset_Has_Been_Modified", true, nullptr);

    GuipluginAudioProcessor target;
    restore (target, stateOf (source));

    for (const auto* id : parameterIds)
        EXPECT_FLOAT_EQ (value (target, id), value (source, id)) << id;

    EXPECT_EQ (target.getParameterState().state.getProperty ("Current_Selected_Preset").toString(), "Warm Kit");
    EXPECT_TRUE ((bool) target.getParameterState().state.getProperty ("Preset_Has_Been_Modified"));
}

TEST (State, FreshInstanceRoundTripGivesTheDefaultsAndBlockIsReplacedNotAppended)
{
    GuipluginAudioProcessor source;
    // The block starts with 24 bytes of other content. Saving must discard them: appended output
    // would be 24 bytes longer than what stateOf() gets from an empty block, and the comparison
    // would fail.
    juce::MemoryBlock block ("junk that must disappear", 24);
    source.getStateInformation (block);
    EXPECT_EQ (block, stateOf (source));

    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    EXPECT_EQ (tree.getType().toString(), "KT9W");
    EXPECT_EQ (tree.getNumChildren(), 9);

    GuipluginAudioProcessor target;
    // Moves each parameter off its default first, for example driveKnob to 3 and lpKnob to 5100,
    // so the defaults found below must have come from the block.
    setAllAwayFromDefaults (target, 1.0f);
    restore (target, block);

    const float defaults[] = { 1.0f, 0.0f, 0.0f, 0.0f, 100.0f, 20000.0f, 20.0f, 1.0f, 0.0f };

    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ (value (target, parameterIds[i]), defaults[i]) << parameterIds[i];
}

namespace
{
void setHighPass (juce::ValueTree& state, const juce::var& value)
{
    // The lookup returns a handle to the shared node, so setting the property on this temporary
    // changes the caller's tree. A text stays a text in the saved bytes.
    state.getChildWithProperty ("id", "hpKnob").setProperty ("value", value, nullptr);
}
} // namespace

TEST (State, RestoreRulesForMissingValuesChildrenForeignTypesAndExtras)
{
    GuipluginAudioProcessor source;
    set (source, "lpKnob", 5000.0f);
    set (source, "hpKnob", 250.0f);
    const auto saved = source.getParameterState().copyState();

    struct Case
    {
        const char* what;
        std::function<void (juce::ValueTree&)> edit;
        // Tells the outcomes apart: 250 is the saved value, 300 the edited one, 20 the default and
        // 1234.5 what the target held before the restore.
        float expectedHighPass;
    };

    // The text "1e39" is a valid number but exceeds the largest float of about 3.4e38, so like NaN
    // and infinity it must leave the old value, whereas a missing value property resets to the
    // default.
    const Case cases[] = {
        { "unchanged", [] (juce::ValueTree&) {}, 250.0f },
        { "hpKnob child without value -> default",
          [] (juce::ValueTree& t) { t.getChildWithProperty ("id", "hpKnob").removeProperty ("value", nullptr); },
          20.0f },
        { "no hpKnob child -> keeps its value",
          [] (juce::ValueTree& t) { t.removeChild (t.getChildWithProperty ("id", "hpKnob"), nullptr); }, 1234.5f },
        { "foreign type name accepted",
          [] (juce::ValueTree& t)
          {
              // The type of a tree is fixed when it is created, so another type needs a new root
              // that takes over the properties and children.
              juce::ValueTree other ("SomeOtherProduct");
              other.copyPropertiesAndChildrenFrom (t, nullptr);
              t = other;
          },
          250.0f },
        { "hpKnob's value as a text number", [] (juce::ValueTree& t) { setHighPass (t, "300"); }, 300.0f },
        { "hpKnob's value as a text number after spaces", [] (juce::ValueTree& t) { setHighPass (t, " 3e2"); },
          300.0f },
        { "hpKnob's value as an integer", [] (juce::ValueTree& t) { setHighPass (t, 300); }, 300.0f },
        { "hpKnob's value as a 64-bit integer", [] (juce::ValueTree& t) { setHighPass (t, (juce::int64) 300); },
          300.0f },
        { "hpKnob's value as the text nan -> keeps its value", [] (juce::ValueTree& t) { setHighPass (t, "nan"); },
          1234.5f },
        { "hpKnob's value as the text -inf -> keeps its value", [] (juce::ValueTree& t) { setHighPass (t, "-inf"); },
          1234.5f },
        { "hpKnob's value as a text beyond any float -> keeps its value",
          [] (juce::ValueTree& t) { setHighPass (t, "1e39"); }, 1234.5f },
        { "hpKnob's value as a text without a number -> keeps its value",
          [] (juce::ValueTree& t) { setHighPass (t, "high"); }, 1234.5f },
        { "extra children and properties ignored",
          [] (juce::ValueTree& t)
          {
              t.setProperty ("Unknown_Property", 42, nullptr);
              t.appendChild (juce::ValueTree ("PARAM")
                                 .setProperty ("id", "noSuchParameter", nullptr)
                                 .setProperty ("value", 3.0, nullptr),
                             nullptr);
              t.appendChild (juce::ValueTree ("Something"), nullptr);
          },
          250.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A deep copy for each case. Copying the ValueTree object alone would share its nodes, and
        // removing hpKnob in one case would affect those after it.
        auto edited = saved.createCopy();
        c.edit (edited);

        GuipluginAudioProcessor target;
        set (target, "hpKnob", 1234.5f);
        restore (target, bytesOf (edited));

        EXPECT_FLOAT_EQ (value (target, "hpKnob"), c.expectedHighPass);
        EXPECT_FLOAT_EQ (value (target, "lpKnob"), 5000.0f);
    }
}

TEST (State, EmptyOrZeroLeadingDataChangesNothing)
{
    GuipluginAudioProcessor processor;
    setAllAwayFromDefaults (processor, 0.5f);
    const auto before = stateOf (processor);

    // The leading zero byte ends the type name at once, which makes it empty. The four calls cover
    // zero size, a null pointer with a positive size, this empty name and a negative size.
    const char zeroFirst[] = { 0, 'K', 'T', 0, 0, 0 };
    processor.setStateInformation (zeroFirst, 0);
    processor.setStateInformation (nullptr, 10);
    processor.setStateInformation (zeroFirst, sizeof (zeroFirst));
    processor.setStateInformation (zeroFirst, -5);

    EXPECT_EQ (stateOf (processor), before);
}

TEST (State, TruncatedBlobsRestoreExactlyTheChildrenTheyStillHold)
{
    GuipluginAudioProcessor source;
    setAllAwayFromDefaults (source, 0.0f);
    const auto tree = source.getParameterState().copyState();
    const auto full = bytesOf (tree);

    // Where each parameter's child ends inside the blob.
    std::map<juce::String, size_t> childEnd;
    // Children are written one after another at the end of the blob, so their ends are found by
    // walking back from its size. With 500 bytes in all and 40 in the last child, the one before
    // it ends at 460.
    size_t offset = full.getSize();

    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        childEnd[tree.getChild (i)["id"].toString()] = offset;
        offset -= bytesOf (tree.getChild (i)).getSize();
    }

    GuipluginAudioProcessor target;
    setAllAwayFromDefaults (target, 1.0f);
    const auto before = stateOf (target);

    for (size_t length = 1; length <= full.getSize(); ++length)
    {
        SCOPED_TRACE (length);
        // Put back before each cut, otherwise a value restored at one length would still be there
        // at the next and hide a failure.
        restore (target, before);
        target.setStateInformation (full.getData(), (int) length);

        for (const auto* id : parameterIds)
        {
            const auto now = value (target, id);
            const auto saved = value (source, id);

            // The stored end is the offset just past the child, so a prefix of exactly that length
            // still holds it whole and its value must arrive.
            if (length >= childEnd[id])
                EXPECT_FLOAT_EQ (now, saved) << id;
            else
            {
                const auto* p = target.getParameterState().getParameter (id);
                // The default is normalised to 0..1, while the values compared here are in the
                // parameter's own range; for hpKnob the result is about 20.
                const auto fallback = p->convertFrom0to1 (p->getDefaultValue());
                const auto kept = juce::ValueTree::readFromData (before.getData(), before.getSize())
                                      .getChildWithProperty ("id", id)["value"];
                // A child that was cut may count as restored, as lacking its value or as absent.
                // Anything else, such as a half-read number, is a failure.
                EXPECT_TRUE (juce::approximatelyEqual (now, saved) || juce::approximatelyEqual (now, fallback)
                             || juce::approximatelyEqual (now, (float) kept))
                    << id << " = " << now;
            }
        }
    }
}

TEST (State, ReaderAcceptsWhatTheFrameworkWritesAndFlagsCuts)
{
    GuipluginAudioProcessor processor;
    const auto full = stateOf (processor);

    const auto whole = readStateStream (full.getData(), full.getSize());
    EXPECT_TRUE (whole.complete);
    EXPECT_TRUE (whole.tree.isEquivalentTo (processor.getParameterState().copyState()));

    const auto cut = readStateStream (full.getData(), full.getSize() - 3);
    EXPECT_FALSE (cut.complete);

    EXPECT_FALSE (readStateStream (nullptr, 0).complete);
}

namespace
{
juce::MemoryBlock hostileBlob (std::initializer_list<unsigned char> bytes)
{
    return { bytes.begin(), bytes.size() };
}
} // namespace

TEST (State, HostileCountsAndDeepNestingNeitherAllocateAbsurdlyNorCrash)
{
    // Each blob starts with a zero-terminated type name and then the property count. Counts are
    // compressed ints: a length byte, whose top bit marks a negative number, then that many bytes,
    // lowest first. So 4, ff, ff, ff, 7f reads as 0x7fffffff.
    std::vector<juce::MemoryBlock> blobs = {
        // property count 2^31 - 1, then nothing
        hostileBlob ({ 'K', 0, 4, 0xff, 0xff, 0xff, 0x7f }),
        // property count of magnitude 2^31 (reads as the most negative int)
        hostileBlob ({ 'K', 0, 4, 0x00, 0x00, 0x00, 0x80 }),
        // negative property count
        hostileBlob ({ 'K', 0, 0x84, 0x00, 0x00, 0x00, 0x80 }),
        // child count 2^31 - 1
        hostileBlob ({ 'K', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f, 'C', 0, 0, 0 }),
        // child count 2^31
        hostileBlob ({ 'K', 0, 0, 4, 0x00, 0x00, 0x00, 0x80 }),
        // one property holding a binary value that claims 2 GB
        hostileBlob ({ 'K', 0, 1, 1, 'p', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8, 1, 2, 3 }),
        // one property holding an array that claims 2^31 - 1 elements
        hostileBlob ({ 'K', 0, 1, 1, 'p', 0, 1, 3, 7, 4, 0xff, 0xff, 0xff, 0x7f }),
        // a compressed int that claims more than four bytes
        hostileBlob ({ 'K', 0, 0x7f, 1, 2 }),
    };

    // A million levels of nested children: the framework's reader recurses once per level.
    juce::MemoryBlock deep;
    {
        // The scope ends the stream before the block is used, because the block is trimmed to the
        // written size only when the stream is flushed or destroyed.
        juce::MemoryOutputStream out (deep, false);

        // Each level takes five bytes: the name K with its terminator, a property count of 0, and
        // a child count of 1 written as length 1 and value 1. The blob grows to 5,000,000 bytes.
        for (int level = 0; level < 1000000; ++level)
            out.write ("K\0\0\1\1", 5);
    }
    blobs.push_back (deep);

    GuipluginAudioProcessor processor;
    setAllAwayFromDefaults (processor, 0.25f);

    for (const auto& blob : blobs)
    {
        // The limit is 1 MiB for a single allocation. The nested blob is several times that size,
        // so even one full copy of it during the restore would fail.
        AllocationWatch watch;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_LT (watch.largest(), (size_t) 1 << 20) << "blob of " << blob.getSize() << " bytes";
    }

    // Nothing of ours was lost from the tree by the damaged blobs: the parameters still restore.
    GuipluginAudioProcessor source;
    restore (processor, stateOf (source));
    EXPECT_FLOAT_EQ (value (processor, "driveKnob"), 1.0f);
}

TEST (State, RandomAndBitFlippedBlobsAreHandledSafely)
{
    GuipluginAudioProcessor source;
    setAllAwayFromDefaults (source, 0.0f);
    const auto valid = stateOf (source);

    GuipluginAudioProcessor processor;
    // A fixed seed yields the same sequence on each run, so the number of a failing round is
    // enough to reproduce it.
    std::mt19937 random (20261216);

    for (int round = 0; round < 10000; ++round)
    {
        juce::MemoryBlock blob;

        if (round % 2 == 0)
        {
            blob.setSize (1 + random() % 600);

            for (size_t i = 0; i < blob.getSize(); ++i)
                blob[(int) i] = (char) (random() & 0xff);

            // Give half of the random blobs a readable name so the deeper paths are reached.
            if (round % 4 == 0)
                blob[0] = 'K';
        }
        else
        {
            // Starts from the untouched state in each odd round, so a blob has at most eight
            // flipped bits and damage does not add up over the rounds.
            blob = valid;
            const auto flips = 1 + random() % 8;

            for (unsigned f = 0; f < flips; ++f)
            {
                // Picks a bit in the whole blob: 19 means bit 3 of byte 2. The same bit can be
                // drawn twice, which undoes the flip.
                const auto bit = random() % (blob.getSize() * 8);
                blob[(int) (bit / 8)] = (char) (blob[(int) (bit / 8)] ^ (1 << (bit % 8)));
            }
        }

        AllocationWatch watch;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        ASSERT_LT (watch.largest(), (size_t) 1 << 20) << "round " << round;
    }

    // The processor still saves a readable state of its own type afterwards.
    const auto after = stateOf (processor);
    EXPECT_TRUE (juce::ValueTree::readFromData (after.getData(), after.getSize()).isValid());
}

namespace
{
/** The blob with the last byte of the first occurrence of `marker` replaced. */
juce::MemoryBlock withLastByteOf (juce::MemoryBlock blob, const char* marker, unsigned char replacement)
{
    // The blob was passed by value, so only this copy changes. Replacing one byte keeps the
    // length, and with it the position of whatever follows: for "BadName" found at offset 10, byte
    // 16 is overwritten.
    const auto* begin = static_cast<const char*> (blob.getData());
    const auto* end = begin + blob.getSize();
    const auto length = std::strlen (marker);
    const auto* found = std::search (begin, end, marker, marker + length);
    // A fatal assertion cannot be used in a function that returns a value, so the condition below
    // has to guard the write when the marker is missing.
    EXPECT_NE (found, end) << marker;

    if (found != end)
        blob[(int) (found - begin + (std::ptrdiff_t) length - 1)] = (char) replacement;

    return blob;
}
} // namespace

namespace
{
/** True when the tree holds none of what a restore must keep from the framework: an empty
    binary, a NaN, an id that is not a text, a text as a parameter's value. */
bool holdsNothingRefused (const juce::ValueTree& tree)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto& property = tree[tree.getPropertyName (i)];

        if ((property.isBinaryData() && property.getBinaryData()->isEmpty())
            || (property.isDouble() && std::isnan ((double) property)))
            return false;
    }

    // A node with an id is taken as a parameter entry. Its id must be a text and its value must
    // not be, so a number given as text has to be converted before it stays in the tree.
    if (tree.hasProperty ("id") && (! tree["id"].isString() || tree["value"].isString()))
        return false;

    return std::all_of (tree.begin(), tree.end(),
                        [] (const juce::ValueTree& child) { return holdsNothingRefused (child); });
}
} // namespace

TEST (State, WhateverARestoreAcceptsSavesBackToTheSameNineValues)
{
    GuipluginAudioProcessor source;
    // 5000 and 3 differ from what each target holds before its restore, 5050 and -3.5, so their
    // arrival can be seen.
    set (source, "lpKnob", 5000.0f);
    set (source, "outtrimKnob", 3.0f);
    const auto saved = source.getParameterState().copyState();

    const auto edited = [&saved] (const std::function<void (juce::ValueTree&)>& edit)
    {
        auto tree = saved.createCopy();
        edit (tree);
        return bytesOf (tree);
    };
    const auto withProperty = [&edited] (const char* name, const juce::var& value)
    { return edited ([name, value] (juce::ValueTree& t) { t.setProperty (name, value, nullptr); }); };
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
        // False only where the blob holds no parameters that could arrive.
        bool settingsArrive;
    };

    const Case cases[] = {
        // A lead byte just before the terminator: written back, it swallows the terminator.
        { "property name with an invalid byte", withLastByteOf (withProperty ("BadName", 1), "BadName", 0xf0), true },
        { "property name with a stray continuation byte", withLastByteOf (withProperty ("BadName", 1), "BadName", 0x80),
          true },
        { "child type with an invalid byte",
          withLastByteOf (edited ([] (juce::ValueTree& t) { t.appendChild (juce::ValueTree ("BadType"), nullptr); }),
                          "BadType", 0xf0),
          true },
        { "text value with an invalid byte",
          withLastByteOf (withProperty ("Current_Selected_Preset", "BadText"), "BadText", 0xc3), true },
        { "four-byte character in a name", withProperty ("\xf0\x9f\x8e\x9b", 1), true },
        { "empty binary value", withProperty ("Blob", juce::MemoryBlock()), true },
        { "a name repeated with an integer and a NaN",
          withLastByteOf (edited ([nan] (juce::ValueTree& t)
                                  { t.setProperty ("TwinA", 1, nullptr).setProperty ("TwinB", nan, nullptr); }),
                          "TwinB", 'A'),
          true },
        { "a name repeated with two empty binaries",
          withLastByteOf (edited (
                              [] (juce::ValueTree& t) {
                                  // Setting one name twice would just replace its value, so the
                                  // pair starts as TwinA and TwinB. Changing the last byte of the
                                  // second name in the written bytes makes the repeat.
                                  t.setProperty ("TwinA", juce::MemoryBlock(), nullptr)
                                      .setProperty ("TwinB", juce::MemoryBlock(), nullptr);
                              }),
                          "TwinB", 'A'),
          true },
        { "NaN id",
          edited (
              [nan] (juce::ValueTree& t)
              {
                  t.appendChild (
                      juce::ValueTree ("PARAM").setProperty ("id", nan, nullptr).setProperty ("value", 1, nullptr),
                      nullptr);
              }),
          true },
        { "number text with an endless exponent",
          edited ([] (juce::ValueTree& t)
                  { t.getChildWithProperty ("id", "hpKnob").setProperty ("value", "1e99999999999", nullptr); }),
          true },
        { "one byte 0x80", hostileBlob ({ 0x80 }), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GuipluginAudioProcessor first;
        setAllAwayFromDefaults (first, 0.5f);
        restore (first, c.blob);

        if (c.settingsArrive)
        {
            EXPECT_FLOAT_EQ (value (first, "lpKnob"), 5000.0f);
            EXPECT_FLOAT_EQ (value (first, "outtrimKnob"), 3.0f);
        }

        EXPECT_TRUE (holdsNothingRefused (first.getParameterState().copyState()));

        const auto resaved = stateOf (first);
        EXPECT_TRUE (readStateStream (resaved.getData(), resaved.getSize()).complete);

        GuipluginAudioProcessor second;
        restore (second, resaved);

        // Compared with the first processor and not with the source, because an edited value such
        // as hpKnob's endless exponent may give another result than the saved one.
        for (const auto* id : parameterIds)
            EXPECT_FLOAT_EQ (value (second, id), value (first, id)) << id;
    }
}

TEST (State, AStateOrPresetOfAnySizeIsReadWithBoundedWork)
{
    // The work is counted in allocations: every property the framework reads costs some, and
    // their number, unlike time, does not depend on the machine.
    std::vector<size_t> allocations, presetAllocations;
    // The test program enters a sandbox home before any test runs, so the file belongs there. It
    // exists only once data is written to it.
    const auto presetFile =
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile ("many", ".rcp");

    // The parameters' own children come after the extras and must still be read.
    GuipluginAudioProcessor source;
    setAllAwayFromDefaults (source, 0.0f);
    const auto parameters = source.getParameterState().copyState();

    // The smallest first: it sets the mark. Every repeat of one name is dropped, and dropping
    // is work too; a preset that repeats a name is damaged and refused. Extras past the budget
    // are stepped over, which must cost nothing but reading their bytes.
    struct Blob
    {
        size_t size;
        Filling filling;
        const char* what;
    };

    const Blob blobs[] = {
        { (size_t) 16 << 10, Filling::distinctNames, "distinct names" },
        { ((size_t) 1 << 20) - 1024, Filling::distinctNames, "distinct names" },
        { (size_t) 2 << 20, Filling::distinctNames, "distinct names" },
        { (size_t) 2 << 20, Filling::oneName, "one name" },
        { ((size_t) 1 << 20) - 1024, Filling::emptyChildren, "empty children" },
        { (size_t) 2 << 20, Filling::emptyChildren, "empty children" },
    };

    for (const auto& [size, filling, what] : blobs)
    {
        SCOPED_TRACE (juce::String ((juce::int64) size) + " bytes of " + what);
        const auto blob = stateWithManyItems (size, filling, parameters);
        GuipluginAudioProcessor processor;
        setAllAwayFromDefaults (processor, 0.5f);

        {
            // The inner scope and the immediate count keep the allocations of the checks below out
            // of the measurement.
            AllocationWatch watch;
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
            allocations.push_back (watch.count());
        }

        for (const auto* id : parameterIds)
            EXPECT_EQ (value (processor, id), value (source, id)) << id;

        if (blob.getSize() <= (size_t) ProcessorPresetManager::maxPresetFileSize)
        {
            ASSERT_TRUE (presetFile.replaceWithData (blob.getData(), blob.getSize()));
            AllocationWatch watch;
            EXPECT_EQ (ProcessorPresetManager::readPresetFile (presetFile).isEmpty(), filling == Filling::oneName);
            presetAllocations.push_back (watch.count());
        }
    }

    presetFile.deleteFile();

    // A blob a hundred times larger takes no more work than the smallest one.
    for (const auto* counts : { &allocations, &presetAllocations })
    {
        // The first count comes from the 16 KiB blob, while the largest states are filled to about
        // 2 MiB, 128 times that size, so work that grew with the input would show here.
        for (const auto count : *counts)
            EXPECT_LE (count, counts->front());

        // The comparison above is only relative, so this caps the smallest blob's count as well.
        // It needs a non-empty list, so at least one blob has to fit the preset limit.
        EXPECT_LT (counts->front(), 20000u);
    }
}
