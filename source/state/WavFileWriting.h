#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** Writes a whole buffer as a WAV file (32 bits per sample means float) next to the target and
    moves it into place only once complete, so a failed write leaves no half file behind.
    Header-only because the test host, which loads the plug-in as any host does and links none of
    its code, writes its renders the same way as the demo. */
inline bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                          int bitsPerSample)
{
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

        if (! stream->openedOk())
            return false;

        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, 0));

        if (writer == nullptr)
            return false;

        stream.release();

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}
