/*
 * Builds states that differ in form but not in meaning from one a processor saved, and checks that
 * they restore, load from a preset file and render just like the original. Each test starts from
 * sourceState, applies one edit of craftedStates to a fresh copy and hands over the bytes. The
 * first two compare a target processor with the source through expectRestored; the third runs the
 * separate renderer program and compares its output files. A last test cuts a saved state at each
 * possible length and looks at what the reader still accepts.
 */
#include <gtest/gtest.h>

#include "StateTestSupport.h"
#include "state/ProcessorPresetManager.h"
#include "state/StateStreamReader.h"

#include <functional>

using namespace StateTestSupport;

namespace
{
/** A state as another host, an XML round trip or another product's version may hand it over,
    and what must come of it. */
struct CraftedState
{
    const char* what;
    // Takes the tree by reference, so an edit can change it in place or replace it altogether, as
    // the XML case does.
    std::function<void (juce::ValueTree&)> edit;
};

// It has no "id", so it cannot be mistaken for a parameter's child.
juce::ValueTree extraChild (int index)
{
    return juce::ValueTree ("Extra").setProperty ("n", index, nullptr);
}

const CraftedState craftedStates[] = {
    { "lpKnob's value stored as text",
      [] (juce::ValueTree& t)
      {
          auto child = t.getChildWithProperty ("id", "lpKnob");
          // Same number, other type: the property changes from a numeric var to a string.
          child.setProperty ("value", child["value"].toString(), nullptr);
      } },
    { "every value stored as text, as an XML round trip gives",
      [] (juce::ValueTree& t) { t = juce::ValueTree::fromXml (*t.createXml()); } },
    { "70 unknown children before the parameters",
      [] (juce::ValueTree& t)
      {
          // Inserting at index i pushes the parameters back, so that the first of them ends up at
          // index 70.
          for (int i = 0; i < 70; ++i)
              t.addChild (extraChild (i), i, nullptr);
      } },
    { "300 unknown root properties",
      [] (juce::ValueTree& t)
      {
          for (int i = 0; i < 300; ++i)
              t.setProperty ("extra" + juce::String (i), i, nullptr);
      } },
    { "70 unknown children after the parameters",
      [] (juce::ValueTree& t)
      {
          for (int i = 0; i < 70; ++i)
              t.appendChild (extraChild (i), nullptr);
      } },
    { "a parameter's child twice: the framework takes the last",
      [] (juce::ValueTree& t)
      {
          auto stale = t.getChildWithProperty ("id", "lpKnob").createCopy();
          stale.setProperty ("value", 150.0, nullptr);
          // The stale copy, with 150, goes in front of the real child. Taking the first match
          // would restore 150, taking the last gives the source's value.
          t.addChild (stale, 0, nullptr);
      } },
};

/** The state every case starts from: no parameter at its default, a named, modified preset. */
juce::ValueTree sourceState (GuipluginAudioProcessor& source)
{
    setAllAwayFromDefaults (source, 0.0f);
    auto tree = source.getParameterState().copyState();
    tree.setProperty (StateIds::currentPreset, "Crafted", nullptr);
    tree.setProperty (StateIds::presetModified, true, nullptr);
    return tree;
}

// Values are compared with the source, not with the crafted tree, because an edit must never
// change what a parameter ends up as. The tree is used only for its counts.
void expectRestored (GuipluginAudioProcessor& target, GuipluginAudioProcessor& source, const juce::ValueTree& crafted)
{
    for (const auto* id : parameterIds)
        EXPECT_FLOAT_EQ (value (target, id), value (source, id)) << id;

    const auto state = target.getParameterState().copyState();
    EXPECT_EQ (state[StateIds::currentPreset].toString(), "Crafted");
    // After the XML round trip this flag is text too, so the cast also covers reading a bool from
    // a string.
    EXPECT_TRUE ((bool) state[StateIds::presetModified]);

    // The extras stay in the tree and so in the next save.
    EXPECT_EQ (state.getNumChildren(), crafted.getNumChildren());
    // Equal counts also mean that a duplicated child is neither dropped nor merged.
    EXPECT_EQ (state.getNumProperties(), crafted.getNumProperties());
}
} // namespace

TEST (StateCompatibility, CraftedHostStatesRestoreEveryValueAndKeepTheirExtras)
{
    GuipluginAudioProcessor source;
    const auto original = sourceState (source);

    for (const auto& c : craftedStates)
    {
        SCOPED_TRACE (c.what);
        auto crafted = original.createCopy();
        c.edit (crafted);

        GuipluginAudioProcessor target;
        // The target gets 0.5 where the source got 0.0, so that its values are not already right
        // if the restore skips one.
        setAllAwayFromDefaults (target, 0.5f);
        restore (target, bytesOf (crafted));
        expectRestored (target, source, crafted);

        // A new instance reads the re-save to the same values.
        GuipluginAudioProcessor reopened;
        // The state saved by the target must carry the values and the extras on, so nothing may
        // depend on having seen the crafted bytes.
        restore (reopened, stateOf (target));
        expectRestored (reopened, source, crafted);
    }
}

TEST (StateCompatibility, CraftedPresetFilesLoadEveryValue)
{
    GuipluginAudioProcessor source;
    const auto original = sourceState (source);
    const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                          .getNonexistentChildFile ("crafted", ProcessorPresetManager::presetFileExtension);

    for (const auto& c : craftedStates)
    {
        SCOPED_TRACE (c.what);
        auto crafted = original.createCopy();
        c.edit (crafted);
        ASSERT_TRUE (file.replaceWithData (bytesOf (crafted).getData(), bytesOf (crafted).getSize()));

        const auto bytes = ProcessorPresetManager::readPresetFile (file);
        // An empty block is how the reader refuses a file; without this check the failure would
        // only show up later as wrong values.
        ASSERT_FALSE (bytes.isEmpty());

        GuipluginAudioProcessor target;
        setAllAwayFromDefaults (target, 0.5f);
        restore (target, bytes);
        expectRestored (target, source, crafted);
    }

    file.deleteFile();
}

namespace
{
/** Runs the renderer; its exit code. */
int runRenderer (const juce::StringArray& arguments)
{
    juce::ChildProcess renderer;
    juce::StringArray command { KT9W_RENDER_PROGRAM };
    command.addArray (arguments);

    // -1 stands for a program that could not be started; callers treat anything but 0 as a
    // failure.
    if (! renderer.start (command, juce::ChildProcess::wantStdErr))
        return -1;

    // The output is drained before waiting, because a child that fills its pipe would block and
    // never finish.
    renderer.readAllProcessOutput();
    renderer.waitForProcessToFinish (60000);
    return (int) renderer.getExitCode();
}

// A failed run gives an empty block, which cannot equal the reference, as that is checked to be
// non-empty. The option to overwrite is needed because the cases share one output file.
juce::MemoryBlock renderWithPreset (const juce::File& input, const juce::File& preset, const juce::File& output)
{
    juce::MemoryBlock rendered;

    if (runRenderer ({ input.getFullPathName(), "-o", output.getFullPathName(), "--overwrite", "-q", "--preset",
                       preset.getFullPathName() })
        == 0)
        output.loadFileAsData (rendered);

    return rendered;
}
} // namespace

TEST (StateCompatibility, CraftedPresetFilesRenderAsTheirPlainTwins)
{
    const auto folder =
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile ("crafted-render", {});
    ASSERT_TRUE (folder.createDirectory().wasOk());

    // A short noise burst: every parameter changes it.
    const auto input = folder.getChildFile ("in.wav");
    {
        juce::AudioBuffer<float> noise (1, 4800);
        juce::Random random (52);

        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (0, i, random.nextFloat() - 0.5f);

        juce::WavAudioFormat wav;
        // The writer owns the stream. Its destruction at the end of this scope completes the
        // header and closes the file, which must happen before the renderer opens it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (input), 48000.0, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (noise, 0, noise.getNumSamples());
    }

    GuipluginAudioProcessor source;
    const auto original = sourceState (source);
    const auto plain = folder.getChildFile ("plain.rcp");
    ASSERT_TRUE (plain.replaceWithData (bytesOf (original).getData(), bytesOf (original).getSize()));
    const auto expected = renderWithPreset (input, plain, folder.getChildFile ("plain.wav"));
    ASSERT_FALSE (expected.isEmpty());

    for (const auto& c : craftedStates)
    {
        SCOPED_TRACE (c.what);
        auto crafted = original.createCopy();
        c.edit (crafted);
        const auto preset = folder.getChildFile ("crafted.rcp");
        ASSERT_TRUE (preset.replaceWithData (bytesOf (crafted).getData(), bytesOf (crafted).getSize()));

        // Whole files are compared byte for byte, header included, so the renderer has to give the
        // same output for the same input and settings each time.
        EXPECT_EQ (renderWithPreset (input, preset, folder.getChildFile ("crafted.wav")), expected);
    }

    EXPECT_TRUE (folder.deleteRecursively());
}

TEST (StateCompatibility, ACutStateKeepsOnlyChildrenReadWhole)
{
    GuipluginAudioProcessor source;
    auto original = sourceState (source);

    // A child with more in it than its "id" and "value", so that a cut can fall among them.
    original.getChildWithProperty ("id", "hpKnob").setProperty ("note", "kept whole or not at all", nullptr);
    const auto full = bytesOf (original);

    // Starts at one byte and stops one short of the full size, so each state handed over really is
    // cut.
    for (size_t length = 1; length < full.getSize(); ++length)
    {
        const auto tree = readStateStream (full.getData(), length).tree;

        // A short cut may leave no children at all, and then there is nothing to check. If a cut
        // inside hpKnob's child left it with "id" and "value" but no "note", it would differ from
        // the original and fail.
        for (const auto& child : tree)
            EXPECT_TRUE (child.isEquivalentTo (original.getChildWithProperty ("id", child["id"])))
                << "cut at " << length << ": " << child.toXmlString();
    }
}
