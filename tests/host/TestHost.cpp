// kt9w-test-host: loads the built plug-in bundles through the framework's own hosting code, the
// way a host does, and checks what they answer. It knows nothing of the plug-in's code.
//
//   kt9w-test-host check vst3|lv2 BUNDLE
//       name, buses, parameters and their defaults, preparation and a few blocks, and a state
//       round trip through the host's path
//   kt9w-test-host render vst3|lv2 BUNDLE IN.wav OUT.wav BLOCK_SIZE [NAME=TEXT ...]
//       renders a file with parameters set from text through the hosted parameters' own
//       conversion; writes 32-bit float WAV
//   kt9w-test-host compare A.wav B.wav TOLERANCE
//       exit 0 if both files have the same shape and no sample differs by more than TOLERANCE
//
// An LV2 host sees every bundle installed on the machine, so the LV2 plug-in is picked by the
// URI in KT9W_LV2_URI; for both formats the instance must run the binary inside BUNDLE.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "state/AtomicFileWriter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#if JUCE_LINUX || JUCE_BSD
#include <link.h>
#endif

namespace
{
constexpr double checkRate = 48000.0;
constexpr int checkBlockSize = 256;

void say (const juce::String& text)
{
    std::printf ("%s\n", text.toRawUTF8());
    std::fflush (stdout);
}

struct LoadedPlugin
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::PluginDescription description;
    juce::File bundle;
};

/** Finds the one plug-in inside the bundle. */
juce::Result findPlugin (const juce::String& kind, const juce::File& bundle, LoadedPlugin& loaded)
{
    if (! bundle.isDirectory())
        return juce::Result::fail ("no bundle at " + bundle.getFullPathName());

    loaded.bundle = bundle;
    juce::OwnedArray<juce::PluginDescription> types;

    if (kind == "vst3")
    {
        loaded.format = std::make_unique<juce::VST3PluginFormat>();
        loaded.format->findAllTypesForFile (types, bundle.getFullPathName());
    }
    else if (kind == "lv2")
    {
        const auto* uri = std::getenv ("KT9W_LV2_URI");
        if (uri == nullptr || *uri == 0)
            return juce::Result::fail ("KT9W_LV2_URI does not name the LV2 plug-in to pick");

        // The framework's LV2 host also loads every bundle in the standard folders, so the
        // folder holding ours adds it to whatever else the machine has installed.
        loaded.format = std::make_unique<juce::LV2PluginFormat>();
        const juce::FileSearchPath folder (bundle.getParentDirectory().getFullPathName());
        const auto all = loaded.format->searchPathsForPlugins (folder, false, false);
        say ("lv2: the host sees " + juce::String (all.size()) + " plug-ins");
        loaded.format->findAllTypesForFile (types, juce::String::fromUTF8 (uri));
    }
    else
    {
        return juce::Result::fail ("unknown plug-in kind " + kind + " (vst3 or lv2)");
    }

    if (types.size() != 1)
        return juce::Result::fail ("expected one plug-in in " + bundle.getFullPathName() + ", found "
                                   + juce::String (types.size()));

    loaded.description = *types[0];
    return juce::Result::ok();
}

#if JUCE_LINUX || JUCE_BSD
/** Whether a shared object from inside the folder is loaded into this process. */
bool runsBinaryInside (const juce::File& folder)
{
    struct Search
    {
        juce::File folder;
        bool found = false;
    } search { folder.getLinkedTarget(), false };

    dl_iterate_phdr (
        [] (dl_phdr_info* info, size_t, void* data)
        {
            auto& s = *static_cast<Search*> (data);
            const auto path = juce::String::fromUTF8 (info->dlpi_name);
            if (juce::File::isAbsolutePath (path))
                s.found = s.found || juce::File (path).getLinkedTarget().isAChildOf (s.folder);
            return 0;
        },
        &search);
    return search.found;
}
#endif

std::unique_ptr<juce::AudioPluginInstance> instantiate (const LoadedPlugin& loaded)
{
    juce::String error;
    auto instance = loaded.format->createInstanceFromDescription (loaded.description, checkRate, checkBlockSize, error);
    if (instance == nullptr)
    {
        say ("FAIL cannot instantiate: " + error);
        return nullptr;
    }

#if JUCE_LINUX || JUCE_BSD
    // Another bundle on the machine may declare the same URI, and the framework's LV2 host then
    // loads either binary: only the one inside the bundle named is the plug-in under test.
    if (! runsBinaryInside (loaded.bundle))
    {
        say ("FAIL the instance does not run the binary inside " + loaded.bundle.getFullPathName());
        return nullptr;
    }
#endif

    return instance;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* p : processor.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

bool setFromText (juce::AudioProcessor& processor, const juce::String& name, const juce::String& text)
{
    auto* parameter = parameterNamed (processor, name);
    if (parameter == nullptr)
    {
        say ("FAIL no parameter named " + name);
        return false;
    }

    parameter->setValueNotifyingHost (parameter->getValueForText (text));
    return true;
}

bool setLayout (juce::AudioProcessor& processor, int numChannels)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return processor.setBusesLayout (layout);
}

/** Prepares for playback with the parameter values already set.

    An LV2 plug-in only reads its control ports when it runs, and the framework's LV2 host makes
    a new instance from the saved state on every preparation. One silent block delivers the
    values into the plug-in's state, and the preparation after it makes the instance the render
    uses, so every format starts the render from a fresh instance that already has the values.
    The VST3 side applies a value as soon as it is set. */
void startPlayback (juce::AudioProcessor& processor, const juce::String& kind, double rate, int blockSize)
{
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    if (kind != "lv2")
        return;

    juce::AudioBuffer<float> silence (processor.getTotalNumOutputChannels(), blockSize);
    silence.clear();
    juce::MidiBuffer midi;
    processor.processBlock (silence, midi);
    processor.releaseResources();
    processor.prepareToPlay (rate, blockSize);
}

/** Runs the input through in blocks of blockSize (a short last block as its own buffer). */
juce::AudioBuffer<float> processWhole (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                       int blockSize)
{
    const int numChannels = input.getNumChannels();
    juce::AudioBuffer<float> output (numChannels, input.getNumSamples());
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (int position = 0; position < input.getNumSamples(); position += blockSize)
    {
        const int length = juce::jmin (blockSize, input.getNumSamples() - position);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, length);
        for (int c = 0; c < numChannels; ++c)
            view.copyFrom (c, 0, input, c, position, length);

        processor.processBlock (view, midi);

        for (int c = 0; c < numChannels; ++c)
            output.copyFrom (c, position, view, c, 0, length);
    }

    return output;
}

juce::AudioBuffer<float> testSignal (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> signal (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            signal.setSample (c, i, 0.5f * (float) std::sin (0.03 * (c + 1) * i));
    return signal;
}

bool readWav (const juce::File& file, juce::AudioBuffer<float>& audio, double& rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr || reader->numChannels < 1 || reader->lengthInSamples <= 0)
    {
        say ("FAIL cannot read " + file.getFullPathName());
        return false;
    }

    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    rate = reader->sampleRate;
    return reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
}

/** Counts failed checks and prints each one. */
struct Checker
{
    int failures = 0;

    void expect (bool condition, const juce::String& what)
    {
        if (! condition)
        {
            ++failures;
            say ("FAIL " + what);
        }
    }
};

bool textMeansOn (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    return t == "on" || t == "true" || t == "1" || t.getFloatValue() >= 0.5f;
}

int check (const juce::String& kind, const juce::File& bundle)
{
    LoadedPlugin loaded;
    if (const auto found = findPlugin (kind, bundle, loaded); found.failed())
    {
        say ("FAIL " + found.getErrorMessage());
        return 1;
    }

    auto plugin = instantiate (loaded);
    if (plugin == nullptr)
        return 1;

    Checker checker;
    checker.expect (plugin->getName() == "KT9W", "name is '" + plugin->getName() + "', expected 'KT9W'");
    checker.expect (! plugin->acceptsMidi() && ! plugin->producesMidi(), "the plug-in takes and produces no MIDI");

    // One input and one output bus, stereo by default; VST3 also offers mono, LV2 ports are fixed.
    checker.expect (plugin->getBusCount (true) == 1 && plugin->getBusCount (false) == 1,
                    "bus count " + juce::String (plugin->getBusCount (true)) + " in, "
                        + juce::String (plugin->getBusCount (false)) + " out");
    checker.expect (plugin->getTotalNumInputChannels() == 2 && plugin->getTotalNumOutputChannels() == 2,
                    "default layout is stereo");

    if (kind == "vst3")
    {
        juce::AudioProcessor::BusesLayout monoToStereo;
        monoToStereo.inputBuses.add (juce::AudioChannelSet::mono());
        monoToStereo.outputBuses.add (juce::AudioChannelSet::stereo());
        checker.expect (! plugin->checkBusesLayoutSupported (monoToStereo), "mono in, stereo out is refused");
        checker.expect (setLayout (*plugin, 1) && plugin->getTotalNumOutputChannels() == 1, "mono layout is accepted");
        checker.expect (setLayout (*plugin, 2) && plugin->getTotalNumOutputChannels() == 2,
                        "stereo layout is accepted");
    }

    // The nine parameters with their defaults, then exactly the wrapper's own one: a "Bypass"
    // parameter from the VST3 wrapper, the `enabled` port from the LV2 wrapper, which the host
    // presents as its bypass. VST3 keeps the plug-in's order; the LV2 host lists ports its own way.
    struct Expected
    {
        const char* name;
        double value;
        bool isSwitch;
    };
    const Expected expected[] = { { "Drive", 1.0, false },      { "distrukt", 0.0, false },
                                  { "Input Adj", 0.0, false },  { "Output Adj", 0.0, false },
                                  { "Dry Mix", 100.0, false },  { "Low Pass", 20000.0, false },
                                  { "High Pass", 20.0, false }, { "OverDrive", 1.0, true },
                                  { "AutoGain", 0.0, true } };

    const auto& parameters = plugin->getParameters();
    checker.expect (parameters.size() == 10,
                    "parameter count " + juce::String (parameters.size()) + ", expected 9 and the wrapper's");

    for (int i = 0; i < 9; ++i)
    {
        const auto& e = expected[i];
        auto* p = parameterNamed (*plugin, e.name);
        checker.expect (p != nullptr, juce::String ("no parameter named ") + e.name);
        if (p == nullptr)
            continue;

        if (kind == "vst3")
            checker.expect (p->getParameterIndex() == i,
                            juce::String (e.name) + " is at index " + juce::String (p->getParameterIndex()));

        const auto defaultText = p->getText (p->getDefaultValue(), 64);
        const bool defaultMatches =
            e.isSwitch ? textMeansOn (defaultText) == (e.value > 0.5)
                       : std::abs (defaultText.getDoubleValue() - e.value) <= 1.0e-3 * juce::jmax (1.0, e.value);
        checker.expect (defaultMatches, juce::String (e.name) + " default is '" + defaultText + "'");
    }

    auto* bypass = plugin->getBypassParameter();
    checker.expect (bypass != nullptr && bypass->getName (64) == "Bypass", "the wrapper's bypass parameter is present");
    if (kind == "lv2" && bypass != nullptr)
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (bypass);
        const auto id = hosted != nullptr ? hosted->getParameterID() : juce::String();
        checker.expect (id.endsWith ("enabled"), "the LV2 bypass is the `enabled` port, not '" + id + "'");
    }

    // Preparation and a few blocks: finite output that is not silent.
    // Two seconds, so the gains have come up from their start.
    const auto signal = testSignal (2, (int) checkRate * 2);
    const auto applySettings = [&] (juce::AudioProcessor& processor)
    {
        checker.expect (setFromText (processor, "Low Pass", "5000"), "Low Pass can be set from text");
        checker.expect (setFromText (processor, "distrukt", "0.4"), "distrukt can be set from text");
    };
    applySettings (*plugin);
    startPlayback (*plugin, kind, checkRate, checkBlockSize);
    const auto first = processWhole (*plugin, signal, checkBlockSize);
    bool finite = true;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < first.getNumSamples(); ++i)
            finite = finite && std::isfinite (first.getSample (c, i));
    checker.expect (finite, "output is finite");
    const int lastQuarter = first.getNumSamples() / 4;
    checker.expect (first.getRMSLevel (0, 3 * lastQuarter, lastQuarter) > 0.01f, "output is not silent");

    // State round trip: a fresh instance given the state renders the samples of a fresh instance
    // given the same settings directly.
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    checker.expect (state.getSize() > 0, "the state is not empty");

    auto restored = instantiate (loaded);
    if (restored == nullptr)
        return 1;

    auto direct = instantiate (loaded);
    if (direct == nullptr)
        return 1;

    restored->setStateInformation (state.getData(), (int) state.getSize());
    applySettings (*direct);
    startPlayback (*direct, kind, checkRate, checkBlockSize);
    startPlayback (*restored, kind, checkRate, checkBlockSize);
    const auto again = processWhole (*direct, signal, checkBlockSize);
    const auto fromState = processWhole (*restored, signal, checkBlockSize);

    float difference = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            difference = juce::jmax (difference, std::abs (again.getSample (c, i) - fromState.getSample (c, i)));
    checker.expect (difference == 0.0f,
                    "the restored instance renders differently (max difference " + juce::String (difference) + ")");

    auto* lowPass = parameterNamed (*restored, "Low Pass");
    checker.expect (lowPass != nullptr
                        && std::abs (lowPass->getText (lowPass->getValue(), 64).getDoubleValue() - 5000.0) < 0.05,
                    "Low Pass reads back as 5000 after the restore");

    plugin->releaseResources();
    direct->releaseResources();
    restored->releaseResources();

    say (juce::String (checker.failures == 0 ? "PASS " : "FAIL ") + kind + " " + bundle.getFullPathName());
    return checker.failures == 0 ? 0 : 1;
}

int render (const juce::String& kind, const juce::File& bundle, const juce::File& input, const juce::File& output,
            int blockSize, const juce::StringArray& settings)
{
    LoadedPlugin loaded;
    if (const auto found = findPlugin (kind, bundle, loaded); found.failed())
    {
        say ("FAIL " + found.getErrorMessage());
        return 1;
    }

    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    if (! readWav (input, audio, rate))
        return 1;

    auto plugin = instantiate (loaded);
    if (plugin == nullptr)
        return 1;

    if (! setLayout (*plugin, audio.getNumChannels()))
    {
        say ("FAIL the " + kind + " plug-in refuses " + juce::String (audio.getNumChannels()) + " channels");
        return 1;
    }

    for (const auto& setting : settings)
        if (! setFromText (*plugin, setting.upToFirstOccurrenceOf ("=", false, false),
                           setting.fromFirstOccurrenceOf ("=", false, false)))
            return 1;

    startPlayback (*plugin, kind, rate, blockSize);
    const auto rendered = processWhole (*plugin, audio, blockSize);
    plugin->releaseResources();

    if (! AtomicFileWriter::writeWav (output, rendered, rate, 32))
    {
        say ("FAIL cannot write " + output.getFullPathName());
        return 1;
    }

    return 0;
}

int compare (const juce::File& a, const juce::File& b, double tolerance)
{
    juce::AudioBuffer<float> first, second;
    double rateA = 0.0, rateB = 0.0;
    if (! readWav (a, first, rateA) || ! readWav (b, second, rateB))
        return 1;

    if (first.getNumChannels() != second.getNumChannels() || first.getNumSamples() != second.getNumSamples()
        || rateA != rateB)
    {
        say ("FAIL different shapes: " + juce::String (first.getNumChannels()) + "x"
             + juce::String (first.getNumSamples()) + " and " + juce::String (second.getNumChannels()) + "x"
             + juce::String (second.getNumSamples()));
        return 1;
    }

    double largest = 0.0;
    for (int c = 0; c < first.getNumChannels(); ++c)
        for (int i = 0; i < first.getNumSamples(); ++i)
            largest = juce::jmax (largest, (double) std::abs (first.getSample (c, i) - second.getSample (c, i)));

    const bool same = largest <= tolerance;
    say (juce::String (same ? "PASS" : "FAIL") + " largest difference " + juce::String (largest, 10) + " over "
         + juce::String (first.getNumSamples()) + " samples");
    return same ? 0 : 1;
}

int usage()
{
    say ("usage: kt9w-test-host check vst3|lv2 BUNDLE\n"
         "       kt9w-test-host render vst3|lv2 BUNDLE IN.wav OUT.wav BLOCK_SIZE [NAME=TEXT ...]\n"
         "       kt9w-test-host compare A.wav B.wav TOLERANCE\n"
         "LV2 picks the plug-in named by the URI in KT9W_LV2_URI.");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    // Hosting needs the message manager: the VST3 side calls into the plug-in on it, and the
    // plug-in's parameter state runs a timer.
    const juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto file = [&] (int index) { return juce::File::getCurrentWorkingDirectory().getChildFile (args[index]); };

    if (args[0] == "check" && args.size() == 3)
        return check (args[1], file (2));

    if (args[0] == "render" && args.size() >= 6 && args[5].getIntValue() > 0)
    {
        juce::StringArray settings;
        for (int i = 6; i < args.size(); ++i)
            settings.add (args[i]);
        return render (args[1], file (2), file (3), file (4), args[5].getIntValue(), settings);
    }

    if (args[0] == "compare" && args.size() == 4)
        return compare (file (1), file (2), args[3].getDoubleValue());

    return usage();
}
