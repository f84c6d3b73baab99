#include "processor/PluginProcessor.h"

#include <cmath>

namespace rfenzo
{
namespace
{
void clearNonFiniteSamples (juce::AudioBuffer<float>& buffer) noexcept
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
}
} // namespace

RFenzoAudioProcessor::RFenzoAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "RFENZO_STATE", {})
{
}

RFenzoAudioProcessor::~RFenzoAudioProcessor() = default;

const juce::String RFenzoAudioProcessor::getName() const
{
    return "R-Fenzo";
}

void RFenzoAudioProcessor::prepareToPlay (double, int) {}

void RFenzoAudioProcessor::releaseResources() {}

void RFenzoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // Output channels the host gave us without an input must not carry stale data.
    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    clearNonFiniteSamples (buffer);
}

double RFenzoAudioProcessor::getTailLengthSeconds() const
{
    return 60.0;
}

juce::AudioProcessorEditor* RFenzoAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

void RFenzoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void RFenzoAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (parameters.state.getType()))
            parameters.replaceState (juce::ValueTree::fromXml (*xml));
}

bool RFenzoAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}
} // namespace rfenzo

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new rfenzo::RFenzoAudioProcessor();
}
