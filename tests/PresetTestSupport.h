#pragma once

#include <gtest/gtest.h>

#include "ProcessorTestSupport.h"
#include "editor/NativePresetDialogs.h"
#include "editor/PluginEditor.h"
#include "editor/PresetBox.h"
#include "plugin/PluginProcessor.h"
#include "product/ParameterIds.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

// The framework's own message pump step, used here to deliver posted messages without a modal
// loop (those are switched off in this build).
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);

// Readable failure messages.
inline void PrintTo (const File& file, std::ostream* out)
{
    *out << file.getFullPathName();
}
inline void PrintTo (const String& text, std::ostream* out)
{
    *out << '"' << text << '"';
}
} // namespace juce

/** What only the tests reach: the manager's writer of the files' bytes, and the flags the
    platform's dialogs are opened with. */
struct PresetTestAccess
{
    static void setByteWriter (ProcessorPresetManager& manager, AtomicFileWriter::ByteWriter writer)
    {
        manager.writeBytes = std::move (writer);
    }

    static int browserFlagsFor (PresetDialogRequest::Purpose purpose)
    {
        return NativePresetDialogs::browserFlagsFor (purpose);
    }
};

/** What the preset tests share: files, dialogs that answer when told, and a fixture. */
namespace PresetTestSupport
{
namespace fs = std::filesystem;

inline const juce::Identifier currentPresetId (StateIds::currentPreset);
inline const juce::Identifier modifiedId (StateIds::presetModified);

inline void pumpMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

inline juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    tree.writeToStream (stream);
    return block;
}

inline juce::MemoryBlock contentOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

inline juce::ValueTree treeOf (const juce::File& file)
{
    const auto block = contentOf (file);
    return juce::ValueTree::readFromData (block.getData(), block.getSize());
}

inline double storedValue (const juce::ValueTree& tree, const char* id)
{
    return tree.getChildWithProperty ("id", id).getProperty ("value");
}

inline void writeFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize())) << file.getFullPathName();
}

/** Every file and folder below a folder, relative paths, sorted. */
inline juce::StringArray listing (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
        names.add (entry.getFile().getRelativePathFrom (folder));

    names.sort (false);
    return names;
}

/** Dialogs that answer when the test says so. */
class FakeDialogs : public PresetDialogs
{
public:
    struct Pending
    {
        PresetDialogRequest request;
        ResultCallback callback;
    };

    void chooseFile (const PresetDialogRequest& request, ResultCallback onResult) override
    {
        pending.push_back ({ request, std::move (onResult) });
        ++requestCount;
    }

    void confirmReplace (const juce::File& existingFile, ConfirmCallback onAnswer) override
    {
        questions.push_back ({ existingFile, std::move (onAnswer) });
    }

    void showSaveFailure (const juce::String& title, const juce::String& message) override
    {
        failures.add (title + ": " + message);
    }

    /** Answers the oldest open dialog; the empty file cancels it. */
    void answer (const juce::File& chosen)
    {
        ASSERT_FALSE (pending.empty());
        auto next = std::move (pending.front());
        pending.pop_front();
        next.callback (chosen);
    }

    /** Answers the oldest replace question. */
    void confirm (bool replace)
    {
        ASSERT_FALSE (questions.empty());
        auto next = std::move (questions.front());
        questions.pop_front();
        next.second (replace);
    }

    std::deque<Pending> pending;
    std::deque<std::pair<juce::File, ConfirmCallback>> questions;
    juce::StringArray failures;
    int requestCount = 0;
};

/** A processor and a preset manager on a preset folder of the test's own. */
class Presets : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The test main gives every test program a home inside the build tree.
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        ASSERT_TRUE (home.getFullPathName().contains ("home-")) << "not running in a sandbox home";

        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        base = home.getChildFile ("preset-tests")
                   .getNonexistentChildFile (juce::String (info->name()).replaceCharacter ('/', '_'), {}, false);
        folder = base.getChildFile ("Presets/KT9W");
        processor = std::make_unique<GuipluginAudioProcessor>();
    }

    void TearDown() override
    {
        box.reset();
        manager.reset();
        processor.reset();
        base.deleteRecursively();
    }

    void makeManager()
    {
        manager = std::make_unique<ProcessorPresetManager> (*processor, processor->getParameterState(), folder, ".rcp");
        auto fake = std::make_unique<FakeDialogs>();
        dialogs = fake.get();
        manager->setDialogs (std::move (fake));
    }

    /** A manager and a box on a folder holding exactly the given presets (no Default). */
    void makeBox (const std::map<juce::String, float>& presets)
    {
        makeManager();
        folder.getChildFile ("Default.rcp").deleteFile();

        for (const auto& [path, lowPass] : presets)
            addPreset (path, lowPass);

        box = std::make_unique<PresetBox> (*manager);
    }

    juce::ValueTree& liveTree() { return processor->getParameterState().state; }

    float value (const char* id) { return processor->getParameterState().getRawParameterValue (id)->load(); }

    void set (const char* id, float newValue)
    {
        auto* p = processor->getParameterState().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (newValue));
    }

    /** Writes pending parameter values into the tree, as the framework's timer would. */
    void flushParameters() { processor->getParameterState().copyState(); }

    juce::MemoryBlock stateBytes()
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }

    /** The bytes of a preset as saved by the plug-in: the current state with another low-pass
        frequency and the file's name. */
    juce::MemoryBlock presetBytes (const juce::String& name, float lowPass)
    {
        auto tree = processor->getParameterState().copyState();
        tree.getChildWithProperty ("id", ParameterIds::lpKnob).setProperty ("value", lowPass, nullptr);
        // Off the parameter's grid: applying it rewrites the value in the tree, as loading a
        // preset saved by an older version would.
        tree.getChildWithProperty ("id", ParameterIds::hpKnob).setProperty ("value", 123.456, nullptr);
        tree.setProperty (currentPresetId, name, nullptr);
        tree.setProperty (modifiedId, false, nullptr);
        return bytesOf (tree);
    }

    juce::File addPreset (const juce::String& relativePath, float lowPass)
    {
        const auto file = folder.getChildFile (relativePath);
        writeFile (file, presetBytes (file.getFileNameWithoutExtension(), lowPass));
        return file;
    }

    juce::StringArray itemTexts()
    {
        juce::StringArray texts;

        for (int i = 0; i < box->getNumItems(); ++i)
            texts.add (box->getItemText (i) + "#" + juce::String (box->getItemId (i)));

        return texts;
    }

    juce::StringArray presetFilePaths()
    {
        juce::StringArray paths;

        for (const auto& file : box->getPresetFiles())
            paths.add (file.getRelativePathFrom (folder));

        return paths;
    }

    void selectByUser (int itemId) { box->setSelectedId (itemId, juce::sendNotificationSync); }

    juce::File base, folder;
    std::unique_ptr<GuipluginAudioProcessor> processor;
    std::unique_ptr<ProcessorPresetManager> manager;
    std::unique_ptr<PresetBox> box;
    FakeDialogs* dialogs = nullptr;
};

/** Sets an environment variable for one scope, restoring the old value afterwards. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* nameToSet, const char* newValue) : name (nameToSet)
    {
        if (const auto* old = std::getenv (name))
        {
            previous = old;
            hadValue = true;
        }

        if (newValue != nullptr)
            setenv (name, newValue, 1);
        else
            unsetenv (name);
    }

    ~ScopedEnvironment()
    {
        if (hadValue)
            setenv (name, previous.c_str(), 1);
        else
            unsetenv (name);
    }

private:
    const char* name;
    std::string previous;
    bool hadValue = false;
};
} // namespace PresetTestSupport
