#pragma once

#include "processor/PluginProcessor.h"
#include "tests/support/RealtimeGuard.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace rfenzo::test
{

/** Two channels of samples. */
struct StereoSignal
{
    std::vector<float> left, right;

    StereoSignal() = default;
    explicit StereoSignal (std::size_t length) : left (length, 0.0f), right (length, 0.0f) {}

    std::size_t size() const noexcept   { return left.size(); }
};

/** A unit impulse on both channels at sample 0, then silence. */
StereoSignal impulse (std::size_t length);

/** Deterministic noise in -amplitude..amplitude, independent per channel. */
StereoSignal stereoNoise (std::size_t length, unsigned seed, float amplitude);

/** A sine on both channels. */
StereoSignal sine (std::size_t length, double frequencyHz, double sampleRate, float amplitude);

/** Root mean square of both channels over [begin, end). */
double rms (const StereoSignal& signal, std::size_t begin, std::size_t end);

/** Largest magnitude on either channel over [begin, end). */
float peak (const StereoSignal& signal, std::size_t begin, std::size_t end);

//==============================================================================
/** One processor the way a host drives it: message-thread set-up, then blocks on "the audio thread"
    (the test's thread). The framework's message manager exists for the rig's lifetime. */
class ProcessorRig
{
public:
    ProcessorRig();

    /** A processor whose installed catalog runs this inside each of its scans (see
        RFenzoAudioProcessor's constructor). */
    explicit ProcessorRig (std::function<void()> duringEachCatalogScan);

    ~ProcessorRig();

    RFenzoAudioProcessor& operator*() noexcept          { return *processor; }
    RFenzoAudioProcessor* operator->() noexcept         { return processor.get(); }

    /** Sets a parameter (normalised 0..1) the way a host does. */
    void setParameter (const char* id, float value);
    float getParameter (const char* id) const;
    juce::RangedAudioParameter& parameter (const char* id) const;

    /** Processes the signal in place in blocks of the given size (the last one may be shorter). */
    void process (StereoSignal& signal, int blockSize);

    /** The same for the samples [begin, end) of the signal. */
    void process (StereoSignal& signal, int blockSize, std::size_t begin, std::size_t end);

    /** Processes one block of a buffer with any channel count. */
    void processBuffer (juce::AudioBuffer<float>& buffer);

    /** processBuffer with the real-time guard armed around processBlock alone; adds what it saw. */
    void processGuarded (juce::AudioBuffer<float>& buffer, RealtimeGuard::Counts& seen);

    /** Processes silence until the given number of samples have passed, in blocks. */
    void processSilence (std::size_t length, int blockSize);

private:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<RFenzoAudioProcessor> processor;
    juce::MidiBuffer midi;
};

} // namespace rfenzo::test
