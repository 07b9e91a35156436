#include "FileRenderer.h"

#include <cmath>

namespace
{
/** The bit depth to write: the requested one, else the input's when the format has it, else 24. */
juce::Result chooseBits (juce::AudioFormat& format, const juce::String& requested,
                         const juce::AudioFormatReader& reader, int& bits)
{
    const auto possible = format.getPossibleBitDepths();
    const bool floatOutput = format.getFormatName().containsIgnoreCase ("wav");

    if (requested.isEmpty())
    {
        const int inputBits = (int) reader.bitsPerSample;
        const bool inputFits = reader.usesFloatingPointData ? (floatOutput && inputBits == 32)
                                                            : (inputBits != 32 && possible.contains (inputBits));
        bits = inputFits ? inputBits : 24;
        return juce::Result::ok();
    }

    bits = requested == "32f" ? 32 : requested.getIntValue();
    const bool supported = requested == "32f" ? floatOutput : possible.contains (bits) && bits != 32;

    if (! supported)
        return juce::Result::fail ("--bits " + requested + " is not available for " + format.getFormatName());

    return juce::Result::ok();
}
} // namespace

FileRenderer::FileRenderer()
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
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
    if (format == "wav")
        return ".wav";
    if (format == "aiff")
        return ".aiff";
    if (format == "flac")
        return ".flac";

    return input.getFileExtension().toLowerCase();
}

RenderResult FileRenderer::render (GuipluginAudioProcessor& processor, const juce::File& input, const juce::File& output, const RenderSettings& settings)
{
    RenderResult result;
    const auto fail = [&result] (const juce::String& message)
    {
        result.ok = false;
        result.error = message;
        return result;
    };

    if (! input.existsAsFile())
        return fail (input.exists() ? "is not a file" : "no such file");

    if (formatOf (input).isEmpty())
        return fail ("unsupported file type (use WAV, AIFF or FLAC)");

    if (input.getSize() == 0)
        return fail ("is empty");

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));
    if (reader == nullptr)
        return fail ("cannot be read: corrupt or not a " + input.getFileExtension().substring (1).toUpperCase() + " file");

    const int numChannels = (int) reader->numChannels;
    const double sampleRate = reader->sampleRate;

    if (numChannels > 2)
        return fail ("has " + juce::String (numChannels) + " channels; only mono and stereo files are supported");
    if (numChannels < 1 || ! (sampleRate >= 1000.0 && sampleRate <= 768000.0))
        return fail ("corrupt header (" + juce::String (numChannels) + " channels at " + juce::String (sampleRate) + " Hz)");
    if (reader->lengthInSamples <= 0)
        return fail ("is empty (no samples)");

    auto* format = formats.findFormatForFileExtension (output.getFileExtension());
    if (format == nullptr || formatOf (output).isEmpty())
        return fail ("cannot write " + output.getFileName() + ": unknown output format");

    int bits = 24;
    if (const auto bitsResult = chooseBits (*format, settings.bits, *reader, bits); bitsResult.failed())
        return fail (bitsResult.getErrorMessage());

    const auto folder = output.getParentDirectory();
    if (const auto created = folder.createDirectory(); created.failed() || ! folder.isDirectory())
        return fail ("cannot create the output folder " + folder.getFullPathName());

    juce::TemporaryFile temporary (output, juce::TemporaryFile::useHiddenFile);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        if (! stream->openedOk())
            return fail ("cannot write to " + folder.getFullPathName() + ": " + stream->getStatus().getErrorMessage());

        writer.reset (format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bits, {}, 0));
        if (writer == nullptr)
            return fail ("cannot write " + juce::String (bits) + "-bit " + format->getFormatName());

        stream.release(); // the writer owns it now
    }

    const int blockSize = settings.blockSize;
    // Mono or stereo on the one bus pair, as the host's track is.
    processor.setPlayConfigDetails (numChannels, numChannels, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const juce::int64 inputLength = reader->lengthInSamples;
    const auto tailLength = (juce::int64) std::llround (settings.tailSeconds * sampleRate);
    const juce::int64 totalLength = inputLength + tailLength;

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;
    double sumOfSquares = 0.0;

    for (juce::int64 position = 0; position < totalLength; position += blockSize)
    {
        const int length = (int) juce::jmin ((juce::int64) blockSize, totalLength - position);
        // A short final block is handed over as a buffer of its own length, as hosts do.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, length);
        view.clear();

        if (position < inputLength)
        {
            const int fromFile = (int) juce::jmin ((juce::int64) length, inputLength - position);
            if (! reader->read (&view, 0, fromFile, position, true, numChannels > 1))
                return fail ("read error at sample " + juce::String (position));
        }

        processor.processBlock (view, midi);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            result.peak = juce::jmax (result.peak, view.getMagnitude (channel, 0, length));
            const auto* samples = view.getReadPointer (channel);
            for (int i = 0; i < length; ++i)
                sumOfSquares += (double) samples[i] * samples[i];
        }

        if (! writer->writeFromAudioSampleBuffer (view, 0, length))
            return fail ("write error in " + folder.getFullPathName() + " (disk full?)");
    }

    writer.reset(); // completes the header

    if (! temporary.overwriteTargetFileWithTemporary())
        return fail ("cannot move the finished file to " + output.getFullPathName());

    result.ok = true;
    result.audioSeconds = (double) totalLength / sampleRate;
    result.rms = std::sqrt (sumOfSquares / (double) (totalLength * numChannels));
    return result;
}
