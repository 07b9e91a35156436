#include "FileRenderer.h"

#include "CheckedOutput.h"
#include "HeldFrames.h"
#include "InterruptCleanup.h"
#include "WavInspection.h"
#include "state/FilePaths.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** A preset whose value restarts a ramp in every block would never settle: give up after this
    much silence, far beyond the longest ramp (1 s) and switch envelope (twelve blocks). */
constexpr double maxWarmUpSeconds = 30.0;

bool isRegularFile (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

/** Reads a stream that cannot seek (a pipe, a FIFO, a terminal) to its end. */
juce::Result readWhole (const juce::File& file, juce::MemoryBlock& data)
{
    const bool isStdin = file == FileRenderer::standardInput();
    const int fd = isStdin ? STDIN_FILENO : ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return juce::Result::fail (std::strerror (errno));

    juce::MemoryOutputStream out (data, false);
    char chunk[1 << 16];
    int error = 0;

    for (;;)
    {
        const auto got = ::read (fd, chunk, sizeof (chunk));

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            error = errno;

        if (got <= 0)
            break;

        out.write (chunk, (size_t) got);
    }

    if (! isStdin)
        ::close (fd);

    return error != 0 ? juce::Result::fail (std::strerror (error)) : juce::Result::ok();
}

/** Creates a folder and the folders above it. Workers of one batch create the same folders at
    the same moment, so a folder that exists by the end is success, whoever made it. */
bool createFolder (const juce::File& folder)
{
    std::error_code ignored;
    std::filesystem::create_directories (FilePaths::toPath (folder), ignored);
    return folder.isDirectory();
}

juce::String seconds (double value)
{
    return juce::String (value, 2) + " s";
}

/** The bit depth to write: the requested one, else the input's when the format has it, else 24. */
juce::Result chooseBits (juce::AudioFormat& format, const juce::String& requested,
                         const juce::AudioFormatReader& reader, int& bits, juce::StringArray& warnings)
{
    const auto possible = format.getPossibleBitDepths();
    const bool floatOutput = format.getFormatName().containsIgnoreCase ("wav");

    if (requested.isEmpty())
    {
        const int inputBits = (int) reader.bitsPerSample;
        const bool inputFits = reader.usesFloatingPointData ? (floatOutput && inputBits == 32)
                                                            : (inputBits != 32 && possible.contains (inputBits));
        bits = inputFits ? inputBits : 24;

        if (! inputFits)
            warnings.add (juce::String (inputBits) + (reader.usesFloatingPointData ? "-bit float" : "-bit integer")
                          + " input written as 24-bit: " + format.getFormatName()
                          + " output has no such samples (choose with --bits)");

        return juce::Result::ok();
    }

    bits = requested == "32f" ? 32 : requested.getIntValue();
    const bool supported = requested == "32f" ? floatOutput : possible.contains (bits) && bits != 32;

    if (! supported)
        return juce::Result::fail ("--bits " + requested + " is not available for " + format.getFormatName());

    return juce::Result::ok();
}

void warmUp (GuipluginAudioProcessor& processor, juce::AudioBuffer<float>& block, double sampleRate)
{
    juce::MidiBuffer midi;
    const auto limit = (juce::int64) (maxWarmUpSeconds * sampleRate);

    for (juce::int64 done = 0; ! processor.hasSettled() && done < limit; done += block.getNumSamples())
    {
        block.clear();
        processor.processBlock (block, midi);
    }
}

int countNonFinite (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    int count = 0;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);

        for (int i = 0; i < numSamples; ++i)
            count += std::isfinite (samples[i]) ? 0 : 1;
    }

    return count;
}
} // namespace

FileRenderer::FileRenderer()
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
}

void FileRenderer::settle (GuipluginAudioProcessor& processor, juce::AudioBuffer<float>& block, double sampleRate)
{
    SettledKey key { sampleRate, block.getNumChannels(), block.getNumSamples(), {} };
    for (auto* parameter : processor.getParameters())
        key.parameterValues.push_back (parameter->getValue());

    if (const auto found = settled.find (key); found != settled.end())
    {
        processor.restoreChainSnapshot (*found->second);
        return;
    }

    warmUp (processor, block, sampleRate);
    settled[key] = processor.saveChainSnapshot();
}

juce::File FileRenderer::standardInput()
{
    return juce::File ("/dev/stdin");
}

juce::File FileRenderer::standardOutput()
{
    return juce::File ("/dev/stdout");
}

juce::String FileRenderer::displayName (const juce::File& file)
{
    if (file == standardInput())
        return "stdin";
    if (file == standardOutput())
        return "stdout";
    return file.getFullPathName();
}

juce::String FileRenderer::formatOf (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".wav")
        return "wav";
    if (extension == ".aif" || extension == ".aiff")
        return "aiff";
    if (extension == ".flac")
        return "flac";
    return {};
}

juce::String FileRenderer::outputExtension (const juce::File& input, const juce::String& format)
{
    if (format == "wav" || input == standardInput())
        return ".wav";
    if (format == "aiff")
        return ".aiff";
    if (format == "flac")
        return ".flac";

    return input.getFileExtension().toLowerCase();
}

FileRenderer::InputCheck FileRenderer::check (const juce::File& input)
{
    const bool isStream =
        (input == standardInput() || input.exists()) && ! input.isDirectory() && ! isRegularFile (input);
    if (isStream)
        return {};

    const auto opened = open (input);

    if (opened.reader == nullptr)
        return { 0.0, opened.error };

    return { (double) opened.reader->lengthInSamples / opened.reader->sampleRate, {} };
}

FileRenderer::OpenedInput FileRenderer::open (const juce::File& input)
{
    OpenedInput opened;
    std::unique_ptr<juce::InputStream> stream;

    if (input != standardInput() && ! input.exists())
    {
        opened.error = "no such file";
        return opened;
    }

    if (input.isDirectory())
    {
        opened.error = "is not a file";
        return opened;
    }

    if (isRegularFile (input))
    {
        if (formatOf (input).isEmpty())
        {
            opened.error = "unsupported file type (use WAV, AIFF or FLAC)";
            return opened;
        }

        auto file = std::make_unique<juce::FileInputStream> (input);
        if (! file->openedOk())
        {
            opened.error = "cannot read: " + file->getStatus().getErrorMessage();
            return opened;
        }

        stream = std::make_unique<juce::BufferedInputStream> (file.release(), 1 << 16, true);
    }
    else
    {
        juce::MemoryBlock data;
        if (const auto read = readWhole (input, data); read.failed())
        {
            opened.error = "cannot read: " + read.getErrorMessage();
            return opened;
        }

        stream = std::make_unique<juce::MemoryInputStream> (std::move (data));
    }

    const auto length = stream->getTotalLength();
    if (length <= 0)
    {
        opened.error = "is empty";
        return opened;
    }

    const auto layout = WavLayout::inspect (*stream);
    if (layout.isWav && layout.unsupportedFeature().isNotEmpty())
    {
        opened.error = "unsupported format: " + layout.unsupportedFeature();
        return opened;
    }

    const auto held = HeldFrames::count (*stream);
    stream->setPosition (0);
    opened.reader.reset (formats.createReaderFor (std::move (stream)));

    if (opened.reader == nullptr)
    {
        opened.error = layout.isWav ? "cannot be read: corrupt WAV file"
                                    : "cannot be read: corrupt or not a WAV, AIFF or FLAC file";
        return opened;
    }

    auto& reader = *opened.reader;
    const auto numChannels = (int) reader.numChannels;

    if (numChannels > 2)
        opened.error = "has " + juce::String (numChannels) + " channels; only mono and stereo files are supported";
    else if (numChannels < 1 || ! (reader.sampleRate >= 1000.0 && reader.sampleRate <= 768000.0))
        opened.error = "corrupt header (" + juce::String (numChannels) + " channels at "
                       + juce::String (reader.sampleRate) + " Hz)";

    if (opened.error.isNotEmpty())
    {
        opened.reader.reset();
        return opened;
    }

    // The framework's readers pad a length the file does not hold with silence.
    if (held >= 0 && held < reader.lengthInSamples)
    {
        const auto frames = [&reader] (juce::int64 count)
        { return seconds ((double) count / reader.sampleRate) + " (" + juce::String (count) + " frames)"; };

        opened.warnings.add ("truncated: the header declares " + frames (reader.lengthInSamples) + ", the file holds "
                             + frames (held) + "; rendered what is there");
        reader.lengthInSamples = held;
    }

    if (reader.lengthInSamples <= 0)
    {
        opened.error = "is empty (no samples)";
        opened.reader.reset();
    }

    return opened;
}

RenderResult FileRenderer::render (GuipluginAudioProcessor& processor, const juce::File& input,
                                   const juce::File& output, const RenderSettings& settings, int cleanupSlot,
                                   std::atomic<juce::int64>& audioMicrosecondsDone)
{
    RenderResult result;
    const auto fail = [&result] (const juce::String& message)
    {
        result.ok = false;
        result.error = message;
        return result;
    };

    auto opened = open (input);
    result.warnings = opened.warnings;

    if (opened.reader == nullptr)
        return fail (opened.error);

    auto& reader = *opened.reader;
    const int numChannels = (int) reader.numChannels;
    const double sampleRate = reader.sampleRate;

    const bool toStdout = output == standardOutput();
    auto* format =
        toStdout ? formats.getDefaultFormat() : formats.findFormatForFileExtension (output.getFileExtension());
    if (format == nullptr || (! toStdout && formatOf (output).isEmpty()))
        return fail ("cannot write " + output.getFileName() + ": unknown output format");

    int bits = 24;
    if (const auto bitsResult = chooseBits (*format, settings.bits, reader, bits, result.warnings); bitsResult.failed())
        return fail (bitsResult.getErrorMessage());

    const auto folder = output.getParentDirectory();
    if (! toStdout)
        if (! createFolder (folder))
            return fail ("cannot create the output folder " + folder.getFullPathName());

    // Everything written goes through one checked path, so a short write anywhere (the last
    // buffer or the header rewritten at the end included) fails the file.
    std::optional<juce::TemporaryFile> temporary;
    std::optional<InterruptCleanup::ScopedTrack> tracked;
    if (! toStdout)
    {
        temporary.emplace (output, juce::TemporaryFile::useHiddenFile);
        tracked.emplace (cleanupSlot, temporary->getFile());
    }

    WriteOutcome outcome;
    juce::MemoryBlock streamed;
    const auto writeError = [&] { return "cannot write " + displayName (output) + ": " + outcome.describe(); };

    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        std::unique_ptr<juce::OutputStream> stream;

        if (toStdout)
        {
            stream = std::make_unique<juce::MemoryOutputStream> (streamed, false);
        }
        else
        {
            auto file = std::make_unique<CheckedFileStream> (temporary->getFile(), outcome);
            if (! file->openedOk())
                return fail ("cannot write to " + folder.getFullPathName() + ": " + outcome.describe());
            stream = std::move (file);
        }

        writer.reset (format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bits, {}, 0));
        if (writer == nullptr)
            return fail ("cannot write " + juce::String (bits) + "-bit " + format->getFormatName());

        stream.release(); // the writer owns it now
    }

    const int blockSize = settings.blockSize;
    // Mono or stereo on the one bus pair, as the host's track is.
    processor.setPlayConfigDetails (numChannels, numChannels, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> block (numChannels, blockSize);

    if (settings.warmUp)
        settle (processor, block, sampleRate);

    const juce::int64 inputLength = reader.lengthInSamples;
    const auto tailLength = (juce::int64) std::llround (settings.tailSeconds * sampleRate);
    const juce::int64 totalLength = inputLength + tailLength;

    juce::MidiBuffer midi;
    double sumOfSquares = 0.0;
    juce::int64 nonFinite = 0;

    for (juce::int64 position = 0; position < totalLength; position += blockSize)
    {
        const int length = (int) juce::jmin ((juce::int64) blockSize, totalLength - position);
        // A short final block is handed over as a buffer of its own length, as hosts do.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, length);
        view.clear();

        if (position < inputLength)
        {
            const int fromFile = (int) juce::jmin ((juce::int64) length, inputLength - position);
            if (! reader.read (&view, 0, fromFile, position, true, numChannels > 1))
                return fail ("read error at sample " + juce::String (position));

            nonFinite += countNonFinite (view, fromFile);
        }

        processor.processBlock (view, midi);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            result.peak = juce::jmax (result.peak, view.getMagnitude (channel, 0, length));
            const auto* samples = view.getReadPointer (channel);
            for (int i = 0; i < length; ++i)
            {
                sumOfSquares += (double) samples[i] * samples[i];
                result.clippedSamples += std::abs (samples[i]) > 1.0f ? 1 : 0;
            }
        }

        if (! writer->writeFromAudioSampleBuffer (view, 0, length))
            return fail (writeError());

        audioMicrosecondsDone += (juce::int64) std::llround (length * 1.0e6 / sampleRate);
    }

    writer.reset(); // completes the header and closes the stream

    if (outcome.failed())
        return fail (writeError());

    if (toStdout)
    {
        if (! writeFully (STDOUT_FILENO, streamed.getData(), streamed.getSize(), outcome))
            return fail (writeError());
    }
    else if (! temporary->overwriteTargetFileWithTemporary())
    {
        return fail ("cannot move the finished file to " + output.getFullPathName());
    }

    if (nonFinite > 0)
        result.warnings.add (juce::String (nonFinite)
                             + " input samples are not finite (NaN or infinity); the blocks "
                               "that hold them render to unusable audio");

    result.ok = true;
    result.audioSeconds = (double) totalLength / sampleRate;
    result.rms = std::sqrt (sumOfSquares / (double) (totalLength * numChannels));
    return result;
}
