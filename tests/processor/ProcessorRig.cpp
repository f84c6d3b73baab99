/*
 * Builds and measures stereo test signals, and drives an RFenzoAudioProcessor the way a host does.
 * Parameters are looked up by id among the processor's ranged parameters. Signals are copied into
 * a two-channel buffer piece by piece, processed there and copied back in place. processGuarded
 * arms a RealtimeGuard around processBlock alone and adds its counts to the caller's totals, so
 * counts from several blocks can be summed.
 */
#include "tests/processor/ProcessorRig.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace rfenzo::test
{

StereoSignal impulse (std::size_t length)
{
    StereoSignal signal (length);

    // For length 0 the vectors are empty, and writing index 0 would fall outside them.
    if (length > 0)
        signal.left[0] = signal.right[0] = 1.0f;

    return signal;
}

StereoSignal stereoNoise (std::size_t length, unsigned seed, float amplitude)
{
    // A fixed seed makes the noise repeat from run to run. Left and right draw in turn from one
    // generator, so the two channels differ.
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-amplitude, amplitude);
    StereoSignal signal (length);

    for (std::size_t i = 0; i < length; ++i)
    {
        signal.left[i] = distribution (generator);
        signal.right[i] = distribution (generator);
    }

    return signal;
}

StereoSignal sine (std::size_t length, double frequencyHz, double sampleRate, float amplitude)
{
    StereoSignal signal (length);

    // i / sampleRate is the time in seconds. For example, 1000 Hz at 48000 Hz repeats every 48
    // samples.
    for (std::size_t i = 0; i < length; ++i)
        signal.left[i] = signal.right[i]
            = amplitude * static_cast<float> (std::sin (2.0 * std::numbers::pi * frequencyHz * (double) i / sampleRate));

    return signal;
}

double rms (const StereoSignal& signal, std::size_t begin, std::size_t end)
{
    // end is clamped to the signal length. An empty or inverted range then returns 0 instead of
    // dividing by zero.
    end = std::min (end, signal.size());

    if (end <= begin)
        return 0.0;

    double sum = 0.0;

    for (auto i = begin; i < end; ++i)
        sum += (double) signal.left[i] * signal.left[i] + (double) signal.right[i] * signal.right[i];

    // The divisor is twice the sample count because both channels' squares are summed. A signal at
    // 1.0 on both channels gives exactly 1.0.
    return std::sqrt (sum / (2.0 * (double) (end - begin)));
}

float peak (const StereoSignal& signal, std::size_t begin, std::size_t end)
{
    end = std::min (end, signal.size());
    // Starting at zero means an empty range reports 0.
    auto result = 0.0f;

    for (auto i = begin; i < end; ++i)
        result = std::max ({ result, std::abs (signal.left[i]), std::abs (signal.right[i]) });

    return result;
}

//==============================================================================
ProcessorRig::ProcessorRig()
    : processor (std::make_unique<RFenzoAudioProcessor>())
{
}

ProcessorRig::ProcessorRig (std::function<void()> duringEachCatalogScan)
    : processor (std::make_unique<RFenzoAudioProcessor> (std::move (duringEachCatalogScan)))
{
}

ProcessorRig::~ProcessorRig()
{
    // The processor is released and destroyed here in the body, while the message manager held by
    // juceInitialiser still exists.
    processor->releaseResources();
    processor.reset();
}

juce::RangedAudioParameter& ProcessorRig::parameter (const char* id) const
{
    // A linear search that only looks at ranged parameters. An unknown id throws runtime_error
    // rather than returning a dangling reference.
    for (auto* p : processor->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            return *ranged;

    throw std::runtime_error (std::string ("no parameter ") + id);
}

void ProcessorRig::setParameter (const char* id, float value)
{
    // The value is normalised 0..1. setValueNotifyingHost also informs the processor's listeners,
    // as a host change would.
    parameter (id).setValueNotifyingHost (value);
}

float ProcessorRig::getParameter (const char* id) const
{
    return parameter (id).getValue();
}

void ProcessorRig::processBuffer (juce::AudioBuffer<float>& buffer)
{
    processor->processBlock (buffer, midi);
}

void ProcessorRig::processGuarded (juce::AudioBuffer<float>& buffer, RealtimeGuard::Counts& seen)
{
    RealtimeGuard guard;
    processor->processBlock (buffer, midi);
    // Disarming right after processBlock keeps the reads and additions below out of the counts.
    guard.disarm();

    const auto counts = guard.counts();
    seen.allocations += counts.allocations;
    seen.frees += counts.frees;
    seen.locks += counts.locks;
    seen.waits += counts.waits;
    seen.sleeps += counts.sleeps;
}

void ProcessorRig::process (StereoSignal& signal, int blockSize)
{
    process (signal, blockSize, 0, signal.size());
}

void ProcessorRig::process (StereoSignal& signal, int blockSize, std::size_t begin, std::size_t end)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    end = std::min (end, signal.size());

    // blockSize must be above zero for start to advance.
    for (auto start = begin; start < end; start += (std::size_t) blockSize)
    {
        const auto n = static_cast<int> (std::min<std::size_t> ((std::size_t) blockSize, end - start));
        // setSize with avoidReallocating keeps the memory when the last piece is shorter. For
        // example, 1000 samples in blocks of 480 give pieces of 480, 480 and 40.
        buffer.setSize (2, n, false, false, true);
        std::copy_n (signal.left.data() + start, n, buffer.getWritePointer (0));
        std::copy_n (signal.right.data() + start, n, buffer.getWritePointer (1));
        processor->processBlock (buffer, midi);
        std::copy_n (buffer.getReadPointer (0), n, signal.left.data() + start);
        std::copy_n (buffer.getReadPointer (1), n, signal.right.data() + start);
    }
}

void ProcessorRig::processSilence (std::size_t length, int blockSize)
{
    // StereoSignal's constructor fills both channels with zeros. The processed output is
    // discarded.
    StereoSignal silence (length);
    process (silence, blockSize);
}

} // namespace rfenzo::test
