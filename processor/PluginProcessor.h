#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace rfenzo
{
/** The plug-in's audio processor: one object per plug-in instance.

    Stereo in and out by default; mono in and out are accepted too. Audio passes
    through with non-finite samples cleared.

    Threading: prepareToPlay, releaseResources and the state calls come from the host's
    message or audio thread; processBlock runs on the audio thread and never allocates or locks.
*/
class RFenzoAudioProcessor final : public juce::AudioProcessor
{
public:
    RFenzoAudioProcessor();
    ~RFenzoAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override  { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override                             { return 1; }
    int getCurrentProgram() override                          { return 0; }
    void setCurrentProgram (int) override                     {}
    const juce::String getProgramName (int) override          { return "R-Fenzo Factory"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

private:
    juce::AudioProcessorValueTreeState parameters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RFenzoAudioProcessor)
};
} // namespace rfenzo
