/*
 * Renders one audio file or pipe through the processor, block by block, and writes the result as
 * WAV, AIFF or FLAC. render drives the steps and stops at the first one that yields an error text.
 * The opened input feeds renderBlocks, which processes, measures and writes each block, and finish
 * publishes the file only after the writer has closed without a failed write. Between files a
 * renderer keeps just its format registry and the settled processor states, so a later file with
 * the same preparation and parameters skips the warm-up.
 */
#include "FileRenderer.h"

#include "HeldFrames.h"
#include "InterruptCleanup.h"
#include "StreamedWav.h"
#include "WavInspection.h"
#include "state/AtomicFileWriter.h"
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

// Follows symbolic links, and asked about /dev/stdin it answers for whatever stdin is connected
// to. A failed stat counts as not regular.
bool isRegularFile (const juce::File& file)
{
    // The struct keyword is needed because stat is also the name of the function.
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

/** Creates a folder and the folders above it. Workers of one batch create the same folders at
    the same moment, so a folder that exists by the end is success, whoever made it. */
bool createFolder (const juce::File& folder)
{
    // Passing an error code picks the overload that does not throw; its value is dropped because
    // the folder test below decides.
    std::error_code ignored;
    std::filesystem::create_directories (FilePaths::toPath (folder), ignored);
    return folder.isDirectory();
}

juce::String seconds (double value)
{
    return juce::String (value, 2) + " s";
}

// Takes the declared length from the reader, so call it before lengthInSamples is overwritten.
// With 96000 frames declared at 48000 Hz and 48000 held, the text reads 2.00 s (96000 frames)
// against 1.00 s (48000 frames).
juce::String truncation (const juce::AudioFormatReader& reader, juce::int64 held, const char* holder)
{
    const auto frames = [&reader] (juce::int64 count)
    { return seconds ((double) count / reader.sampleRate) + " (" + juce::String (count) + " frames)"; };

    return "truncated: the header declares " + frames (reader.lengthInSamples) + ", the " + holder + " holds "
           + frames (held) + "; rendered what is there";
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
        // A 32-bit depth stands for float here, so 32-bit integer input never fits, even where the
        // format lists 32. A 16-bit input stays 16-bit; a 32-bit float input going to FLAC becomes
        // 24-bit with a warning.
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
    // A plain "32" is refused even for WAV; only "32f" asks for 32-bit samples. Text that is no
    // number reads as 0, which is not a depth of these formats.
    const bool supported = requested == "32f" ? floatOutput : possible.contains (bits) && bits != 32;

    if (! supported)
        return juce::Result::fail ("--bits " + requested + " is not available for " + format.getFormatName());

    return juce::Result::ok();
}

// Feeds silence until the processor reports that it has settled, and returns the same way when the
// limit is hit first. At 48000 Hz the limit is 1440000 frames, at most 2813 blocks of 512.
void warmUp (GuipluginAudioProcessor& processor, juce::AudioBuffer<float>& block, double sampleRate)
{
    juce::MidiBuffer midi;
    const auto limit = (juce::int64) (maxWarmUpSeconds * sampleRate);

    for (juce::int64 done = 0; ! processor.hasSettled() && done < limit; done += block.getNumSamples())
    {
        // processBlock writes its output into the same buffer, so without clearing, each pass
        // would feed the last output back in as input.
        block.clear();
        processor.processBlock (block, midi);
    }
}

// Counts samples, not frames: a stereo frame with NaN in both channels adds 2.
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
    // The true marks WAV as the default format, which openOutput relies on for the standard
    // output.
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
}

// Needs a processor already prepared and a block already sized, since the key takes the channel
// count and block size from the block.
void FileRenderer::settle (GuipluginAudioProcessor& processor, juce::AudioBuffer<float>& block, double sampleRate)
{
    // Parameter values are compared exactly, so the smallest change in one of them leads to a new
    // warm-up rather than a wrong snapshot.
    SettledKey key { sampleRate, block.getNumChannels(), block.getNumSamples(), {} };
    for (auto* parameter : processor.getParameters())
        key.parameterValues.push_back (parameter->getValue());

    if (const auto found = settled.find (key); found != settled.end())
    {
        processor.restoreChainSnapshot (*found->second);
        return;
    }

    warmUp (processor, block, sampleRate);
    // Stored even when warmUp stopped at its limit, so the next file with the same key does not
    // spend those 30 s of silence again.
    settled[key] = processor.saveChainSnapshot();
}

juce::File FileRenderer::standardInput()
{
    // A real path rather than a marker, so isRegularFile can stat it.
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

    // With no format requested the input's own extension is kept in lower case: "Take.AIF" gives
    // ".aif".
    return input.getFileExtension().toLowerCase();
}

FileRenderer::InputCheck FileRenderer::check (const juce::File& input)
{
    // Decided before open, which would consume the stream's bytes. A missing path or a folder is
    // not a stream, so it goes on to open and gets its error there; so does a regular file
    // redirected onto stdin.
    const bool isStream =
        (input == standardInput() || input.exists()) && ! input.isDirectory() && ! isRegularFile (input);
    if (isStream)
        return {};

    const auto opened = open (input);

    if (opened.reader == nullptr)
        return { 0.0, opened.error };

    // open has already limited the rate to 1000 Hz or more, so the division holds, and has cut the
    // length to what the file contains.
    return { (double) opened.reader->lengthInSamples / opened.reader->sampleRate, {} };
}

// Returns either a reader with at least one frame declared or held, or a null reader with an
// error. The stream is chosen first, then the WAV layout is inspected and the frames counted, and
// only then does a format reader take the stream over.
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

    // A file redirected onto stdin is read as a file; its format comes from its bytes.
    if (isRegularFile (input))
    {
        if (input != standardInput() && formatOf (input).isEmpty())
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

        // The buffered stream owns the file stream (the true) and reads ahead 64 KiB at a time.
        stream = std::make_unique<juce::BufferedInputStream> (file.release(), 1 << 16, true);
    }
    else
    {
        const bool isStdin = input == standardInput();
        // Opening a FIFO for reading blocks until something opens it for writing. O_CLOEXEC keeps
        // the descriptor out of programs this process may start.
        const int fd = isStdin ? STDIN_FILENO : ::open (input.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

        if (fd < 0)
        {
            opened.error = "cannot read: " + juce::String (std::strerror (errno));
            return opened;
        }

        auto piped = std::make_unique<PipedInput> (fd, ! isStdin);
        if (piped->status().failed())
        {
            opened.error = "cannot read: " + piped->status().getErrorMessage();
            return opened;
        }

        // Taken before the move, because ownership passes on to the reader; this pointer only
        // observes. It stays null when the pipe does not stream its samples, and the input is then
        // measured like a file.
        opened.piped = piped->streamsSamples() ? piped.get() : nullptr;
        stream = std::move (piped);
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

    // A piped WAV's length shows only at its end (endAtPipeEnd).
    const auto held = opened.piped != nullptr ? (juce::int64) -1 : HeldFrames::count (*stream);
    // createReaderFor tries the formats from the current position, so the stream must be back at
    // its start after the inspection above.
    stream->setPosition (0);
    opened.reader.reset (formats.createReaderFor (std::move (stream)));

    if (opened.reader == nullptr)
        opened.piped = nullptr; // deleted with the stream
    else if (opened.piped != nullptr)
        opened.piped->startSamples();

    if (opened.reader == nullptr)
    {
        opened.error = layout.isWav ? "cannot be read: corrupt WAV file"
                                    : "cannot be read: corrupt or not a WAV, AIFF or FLAC file";
        return opened;
    }

    auto& reader = *opened.reader;
    const auto numChannels = (int) reader.numChannels;

    // The rate is tested as a negated range so that NaN, which fails both comparisons, is rejected
    // too.
    if (numChannels > 2)
        opened.error = "has " + juce::String (numChannels) + " channels; only mono and stereo files are supported";
    else if (numChannels < 1 || ! (reader.sampleRate >= 1000.0 && reader.sampleRate <= 768000.0))
        opened.error = "corrupt header (" + juce::String (numChannels) + " channels at "
                       + juce::String (reader.sampleRate) + " Hz)";

    if (opened.error.isNotEmpty())
    {
        // check tells failure by the null reader, so a reader must not survive beside an error.
        opened.reader.reset();
        return opened;
    }

    // The framework's readers pad a length the file does not hold with silence. A streaming
    // writer that cannot know the length writes the largest size (0xFFFFFFFF): that one means
    // "to the end", so it is not worth a warning.
    opened.lengthUnknown = layout.isWav && ! layout.isRf64 && layout.declaredDataBytes == 0xffffffff;
    // Bytes of one frame over all channels; endAtPipeEnd turns a byte count into frames with it.
    opened.bytesPerFrame = layout.blockAlign;

    // A held of -1 leaves the header's length alone. Otherwise the length only shrinks, say from
    // 96000 declared to 48000 held, except that an unknown length is replaced by the held count
    // whatever it is.
    if (held >= 0 && (held < reader.lengthInSamples || opened.lengthUnknown))
    {
        if (! opened.lengthUnknown)
            opened.warnings.add (truncation (reader, held, "file"));

        reader.lengthInSamples = held;
    }

    if (reader.lengthInSamples <= 0)
    {
        opened.error = "is empty (no samples)";
        opened.reader.reset();
    }

    return opened;
}

void FileRenderer::endAtPipeEnd (OpenedInput& opened, juce::int64& inputLength, juce::StringArray& warnings)
{
    // Whole frames only: with 4 bytes per frame, 4002 bytes read give 1000 frames and the
    // incomplete last one is dropped.
    const auto held = opened.bytesPerFrame > 0 ? opened.piped->sampleBytesRead() / opened.bytesPerFrame : 0;
    opened.piped = nullptr; // its end is handled

    if (held < inputLength)
    {
        if (! opened.lengthUnknown)
            warnings.add (truncation (*opened.reader, held, "stream"));

        // Only the caller's length changes; the reader keeps the declared one, which the warning
        // reports.
        inputLength = held;
    }
}

/** Where one render's samples go: a pending file beside the target, or the standard output. */
struct FileRenderer::Destination
{
    // Declared first so that it goes last: the file is published or removed while still
    // registered for removal on a signal.
    std::optional<InterruptCleanup::ScopedTrack> tracked;
    // Empty for the standard output. Once set it must stay in place, because outcome then points
    // into it.
    std::optional<AtomicFileWriter::PendingFile> pending;
    WriteOutcome streamOutcome;
    // Points at a member of the same object until openOutput redirects it to the pending file's
    // outcome, so a Destination must not be copied or moved; render keeps one and passes
    // references.
    WriteOutcome* outcome = &streamOutcome;
    // Declared after the pending file and the outcomes so that it is destroyed before them:
    // closing the writer can still write and report a failure.
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::String name;

    juce::String writeError() const { return "cannot write " + name + ": " + outcome->describe(); }
};

/** What the blocks of one render measured. */
struct FileRenderer::Levels
{
    float peak = 0.0f;
    // A double, since a float sum would soon lose the small squares added to it.
    double sumOfSquares = 0.0;
    // frames counts a moment once for all channels, the other two count single samples. nonFinite
    // is about the input, clippedSamples about the output.
    juce::int64 frames = 0, nonFinite = 0, clippedSamples = 0;
};

// Settles format and bit depth before touching the disk, so refused settings create neither folder
// nor file. It needs the opened input for the rate, channel count and default depth.
juce::String FileRenderer::openOutput (const OpenedInput& opened, const juce::File& output,
                                       const RenderSettings& settings, int cleanupSlot, Destination& destination,
                                       juce::StringArray& warnings)
{
    const auto& reader = *opened.reader;
    const bool toStdout = output == standardOutput();
    auto* format =
        toStdout ? formats.getDefaultFormat() : formats.findFormatForFileExtension (output.getFileExtension());
    if (format == nullptr || (! toStdout && formatOf (output).isEmpty()))
        return "cannot write " + output.getFileName() + ": unknown output format";

    int bits = 24;
    if (const auto bitsResult = chooseBits (*format, settings.bits, reader, bits, warnings); bitsResult.failed())
        return bitsResult.getErrorMessage();

    const auto folder = output.getParentDirectory();
    if (! toStdout && ! createFolder (folder))
        return "cannot create the output folder " + folder.getFullPathName();

    // Everything written goes through one checked path, so a short write anywhere (the last
    // buffer or the header rewritten at the end included) fails the file. A file goes to a
    // hidden temporary name first; the standard output gets the samples as they are rendered.
    destination.name = displayName (output);
    std::unique_ptr<juce::OutputStream> stream;

    if (toStdout)
    {
        stream = std::make_unique<StreamedWav> (
            std::make_unique<CheckedFileStream> (STDOUT_FILENO, destination.streamOutcome));
    }
    else
    {
        destination.outcome = &destination.pending.emplace (output).outcome;
        // The name is registered before openStream creates the file, and created() follows it. In
        // another order a signal between the two steps could leave an unregistered file behind.
        destination.tracked.emplace (cleanupSlot, destination.pending->temporaryFile());
        auto file = destination.pending->openStream (false);
        destination.tracked->created();
        if (! file->openedOk())
            return "cannot write to " + folder.getFullPathName() + ": " + destination.outcome->describe();
        stream = std::move (file);
    }

    // The writer takes ownership of the stream only when creation succeeds; on failure the
    // unique_ptr still deletes it, so release must wait until after the null check.
    destination.writer.reset (
        format->createWriterFor (stream.get(), reader.sampleRate, reader.numChannels, bits, {}, 0));
    if (destination.writer == nullptr)
        return "cannot write " + juce::String (bits) + "-bit " + format->getFormatName();

    stream.release(); // the writer owns it now
    return {};
}

void FileRenderer::prepare (GuipluginAudioProcessor& processor, const juce::AudioFormatReader& reader,
                            const RenderSettings& settings, juce::AudioBuffer<float>& block)
{
    const auto numChannels = (int) reader.numChannels;
    // Mono or stereo on the one bus pair, as the host's track is.
    processor.setPlayConfigDetails (numChannels, numChannels, reader.sampleRate, settings.blockSize);
    // The channel counts and rate must be set before this call, and the block sized before settle,
    // which reads its dimensions.
    processor.prepareToPlay (reader.sampleRate, settings.blockSize);
    block.setSize (numChannels, settings.blockSize);

    if (settings.warmUp)
        settle (processor, block, reader.sampleRate);
}

// For 1000 input frames, a tail of 100 and blocks of 512, the second block holds 488 input frames
// and 24 of silence, and the third is 76 frames long.
juce::String FileRenderer::renderBlocks (GuipluginAudioProcessor& processor, OpenedInput& opened,
                                         Destination& destination, const RenderSettings& settings,
                                         juce::AudioBuffer<float>& block, Levels& levels, juce::StringArray& warnings,
                                         std::atomic<juce::int64>& audioMicrosecondsDone)
{
    auto& reader = *opened.reader;
    const int numChannels = block.getNumChannels();
    const int blockSize = block.getNumSamples();
    // A local copy, because the end of a pipe can shorten it while the loop runs.
    juce::int64 inputLength = reader.lengthInSamples;
    const auto tailLength = (juce::int64) std::llround (settings.tailSeconds * reader.sampleRate);
    juce::MidiBuffer midi;

    for (juce::int64 position = 0; position < inputLength + tailLength; position += blockSize)
    {
        int length = (int) juce::jmin ((juce::int64) blockSize, inputLength + tailLength - position);
        // A short final block is handed over as a buffer of its own length, as hosts do.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, length);
        // The view shares memory with the previous block's output, so what the input does not fill
        // must be cleared to become silence.
        view.clear();

        if (position < inputLength)
        {
            const int fromFile = (int) juce::jmin ((juce::int64) length, inputLength - position);
            if (! reader.read (&view, 0, fromFile, position, true, numChannels > 1))
                return "read error at sample " + juce::String (position);

            if (opened.piped != nullptr && opened.piped->reachedEnd())
            {
                // A failed read also ends the pipe. Tested first, or an error would pass for a
                // merely shorter input.
                if (opened.piped->status().failed())
                    return "cannot read: " + opened.piped->status().getErrorMessage();

                endAtPipeEnd (opened, inputLength, warnings);
                // The length was computed from the declared input. If the pipe held 1100 frames
                // and there is no tail, the block at 1024 shrinks from 512 to 76; if it held 1024,
                // nothing remains and the loop ends.
                length = (int) juce::jmin ((juce::int64) length, inputLength + tailLength - position);

                if (length <= 0)
                    break;

                // Only the visible length changes; the samples just read stay in the block's
                // memory.
                view.setDataToReferTo (block.getArrayOfWritePointers(), numChannels, length);
            }

            // Must come before processBlock, which overwrites the input. Silence after the input
            // is left out of the count.
            levels.nonFinite +=
                countNonFinite (view, (int) juce::jmin ((juce::int64) fromFile, inputLength - position));
        }

        processor.processBlock (view, midi);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            levels.peak = juce::jmax (levels.peak, view.getMagnitude (channel, 0, length));
            const auto* samples = view.getReadPointer (channel);
            for (int i = 0; i < length; ++i)
            {
                levels.sumOfSquares += (double) samples[i] * samples[i];
                levels.clippedSamples += std::abs (samples[i]) > 1.0f ? 1 : 0;
            }
        }

        // Stops early on a failed write; failures that show only when the writer closes are caught
        // in finish.
        if (! destination.writer->writeFromAudioSampleBuffer (view, 0, length))
            return destination.writeError();

        levels.frames += length;
        // Rounded per block: 512 frames at 48000 Hz add 10667.
        audioMicrosecondsDone += (juce::int64) std::llround (length * 1.0e6 / reader.sampleRate);
    }

    // A pipe can turn out to hold no samples after open accepted its header. This also keeps
    // render from dividing by zero frames.
    return levels.frames > 0 ? juce::String() : juce::String ("is empty (no samples)");
}

juce::String FileRenderer::finish (Destination& destination, const juce::File& output)
{
    destination.writer.reset(); // completes the header and closes the stream

    // Asked only after the writer is gone, since closing still writes. Publishing before this test
    // could replace a good output with an incomplete one.
    if (destination.outcome->failed())
        return destination.writeError();

    if (destination.pending.has_value() && ! destination.pending->publish (AtomicFileWriter::Existing::replace))
        return "cannot move the finished file to " + output.getFullPathName();

    return {};
}

// An early failure leaves ok false and the levels at zero but still returns the warnings gathered
// so far. The destination is local, so its destructors clean up an unpublished file on every
// failing path.
RenderResult FileRenderer::render (GuipluginAudioProcessor& processor, const juce::File& input,
                                   const juce::File& output, const RenderSettings& settings, int cleanupSlot,
                                   std::atomic<juce::int64>& audioMicrosecondsDone)
{
    RenderResult result;
    auto opened = open (input);
    result.warnings = opened.warnings;
    result.error = opened.error;

    Destination destination;
    juce::AudioBuffer<float> block;
    Levels levels;

    if (result.error.isEmpty())
        result.error = openOutput (opened, output, settings, cleanupSlot, destination, result.warnings);

    if (result.error.isEmpty())
    {
        prepare (processor, *opened.reader, settings, block);
        result.error = renderBlocks (processor, opened, destination, settings, block, levels, result.warnings,
                                     audioMicrosecondsDone);
    }

    if (result.error.isEmpty())
        result.error = finish (destination, output);

    if (result.error.isNotEmpty())
        return result;

    if (levels.nonFinite > 0)
        result.warnings.add (juce::String (levels.nonFinite)
                             + " input samples are not finite (NaN or infinity); the blocks "
                               "that hold them render to unusable audio");

    result.ok = true;
    result.peak = levels.peak;
    result.clippedSamples = levels.clippedSamples;
    // Counts the frames written, tail included: 1 s of input with a 0.5 s tail gives 1.5.
    result.audioSeconds = (double) levels.frames / opened.reader->sampleRate;
    // The mean runs over the samples of all channels together, so stereo yields one figure, not
    // one per side.
    result.rms = std::sqrt (levels.sumOfSquares / (double) (levels.frames * block.getNumChannels()));
    return result;
}
