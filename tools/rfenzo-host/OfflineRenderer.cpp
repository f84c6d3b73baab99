/*
 * Renders an input file through a hosted plug-in into a temporary WAV that replaces the output
 * only on success. render() checks the channel layout, opens the writer, prepares the plug-in for
 * offline work and starts a thread running processAll while the calling thread pumps the message
 * loop until an atomic flag is set. processAll feeds input blocks, then silence for the tail and
 * the latency, and drops the first latency samples of output. After the join the plug-in is
 * released, the writer and stream are flushed and checked, and the file is moved into place.
 */
#include "tools/rfenzo-host/OfflineRenderer.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace rfenzo::host
{
OfflineRenderer::OfflineRenderer (HostedPlugin& pluginToUse,
                                  juce::AudioFormatReader& inputToUse,
                                  const RenderSettings& settingsToUse)
    : plugin (pluginToUse), input (inputToUse), settings (settingsToUse)
{
}

// Accepts the file when its channel count equals the plug-in's main input bus, or when the file is
// mono and useMonoLayout returns true; otherwise the message names both counts, adding "or 1" when
// acceptsMono holds.
juce::Result OfflineRenderer::chooseLayout()
{
    auto& instance = plugin.getInstance();
    const auto fileChannels = (int) input.numChannels;
    const auto pluginChannels = instance.getMainBusNumInputChannels();

    if (fileChannels == pluginChannels)
        return juce::Result::ok();

    if (fileChannels == 1 && plugin.useMonoLayout())
        return juce::Result::ok();

    return juce::Result::fail ("The input has " + juce::String (fileChannels) + " channel(s) but the plug-in takes "
                               + juce::String (pluginChannels) + (plugin.acceptsMono() ? " or 1." : "."));
}

juce::Result OfflineRenderer::render()
{
    auto& instance = plugin.getInstance();

    if (auto layout = chooseLayout(); layout.failed())
        return layout;

    // Written next to the output and moved over it only when complete, so a failed render
    // leaves an earlier file of that name as it was.
    juce::TemporaryFile temporary (settings.output);
    auto stream = temporary.getFile().createOutputStream();

    if (stream == nullptr || stream->failedToOpen())
        return juce::Result::fail ("'" + settings.output.getFullPathName() + "' cannot be written.");

    // Kept as a raw pointer: once the writer owns the stream, it is flushed and its status read
    // through this pointer, which stays valid until writer.reset() deletes it.
    auto* fileStream = stream.get();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (fileStream, settings.sampleRateHz,
                                                                         (unsigned int) instance.getMainBusNumOutputChannels(),
                                                                         32, {}, 0));
    if (writer == nullptr)
        return juce::Result::fail ("A 32-bit float WAV writer could not be made for "
                                   + juce::String (instance.getMainBusNumOutputChannels()) + " channel(s).");

    stream.release();  // the writer owns it now

    instance.setNonRealtime (true);
    instance.prepareToPlay (settings.sampleRateHz, settings.preparedBlockSizeInSamples);

    auto outcome = juce::Result::ok();
    // Set last on the render thread; outcome is read only after join(), which orders the two
    // threads' accesses.
    std::atomic<bool> finished { false };

    // Processing runs off the message thread, as in a host: whatever the plug-in posts to the
    // message thread while it renders is delivered meanwhile.
    std::thread renderThread ([&]
    {
        try
        {
            outcome = processAll (*writer);
        }
        catch (const std::exception& e)
        {
            outcome = juce::Result::fail ("Rendering stopped: " + juce::String (e.what()) + ".");
        }

        finished = true;
    });

    while (! finished)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    // The plug-in is released on every path past this point, failed or not; on failure
    // TemporaryFile's destructor deletes the unfinished file.
    renderThread.join();
    instance.releaseResources();

    if (outcome.failed())
        return outcome;

    // Both flushes come before the status check, so a write error still buffered shows up here
    // rather than when the writer is destroyed.
    writer->flush();
    fileStream->flush();

    if (fileStream->getStatus().failed())
        return juce::Result::fail ("'" + settings.output.getFullPathName() + "' could not be written: "
                                   + fileStream->getStatus().getErrorMessage());

    // The writer, and with it the stream, is gone before the move, so the file is closed when it
    // replaces the output.
    writer.reset();

    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("'" + settings.output.getFullPathName() + "' could not be replaced.");

    return juce::Result::ok();
}

juce::Result OfflineRenderer::processAll (juce::AudioFormatWriter& writer)
{
    auto& instance = plugin.getInstance();
    const auto blockSize = (juce::int64) settings.blockSizeInSamples;
    const auto latency = (juce::int64) juce::jmax (0, instance.getLatencySamples());
    const auto inputLength = juce::jmax ((juce::int64) 0, input.lengthInSamples);
    const auto tailLength = (juce::int64) std::llround (settings.tailSeconds * settings.sampleRateHz);

    // The first `latency` samples out are the plug-in's delay, not the input: process that much
    // longer and drop them, so the output lines up with the input.
    const auto totalLength = inputLength + tailLength + latency;

    // At least one channel, and enough for both sides of the plug-in; input.read fills only the
    // file's channels, and the rest stay cleared.
    juce::AudioBuffer<float> buffer (juce::jmax (1, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()),
                                     settings.blockSizeInSamples);
    juce::MidiBuffer midi;

    for (juce::int64 position = 0; position < totalLength;)
    {
        const auto length = (int) juce::jmin (blockSize, totalLength - position);
        const auto fromInput = (int) juce::jlimit ((juce::int64) 0, (juce::int64) length, inputLength - position);
        // Output samples of this block still inside the latency. Example: block 512, latency 100,
        // input 1000 and no tail give 1100 to process: block one reads 512 and writes 412, block
        // two reads 488 and writes 512, block three of 76 reads nothing and writes 76, 1000 in
        // all.
        const auto skipped = (int) juce::jlimit ((juce::int64) 0, (juce::int64) length, latency - position);

        // Only the last block can be shorter; avoidReallocating keeps the storage, and the clear
        // silences channels the file lacks and samples past its end.
        buffer.setSize (buffer.getNumChannels(), length, false, false, true);
        buffer.clear();

        if (fromInput > 0 && ! input.read (buffer.getArrayOfWritePointers(), (int) input.numChannels, position, fromInput))
            return juce::Result::fail ("The input could not be read at sample " + juce::String (position) + ".");

        instance.processBlock (buffer, midi);
        midi.clear();

        if (length > skipped && ! writer.writeFromAudioSampleBuffer (buffer, skipped, length - skipped))
            return juce::Result::fail ("'" + settings.output.getFullPathName() + "' could not be written.");

        position += length;
    }

    return juce::Result::ok();
}
} // namespace rfenzo::host
