/*
 * Builds the signals and references that convolution tests compare renderers against, and measures
 * what the renderers give back. Seeded noise and decaying responses come from makeNoise,
 * encodeFloatWav packs them as WAV bytes, and convolve gives an exact double-precision reference
 * by FFT. relativeErrorDb and expectHandover judge rendered output against such references, and
 * measureT30 band-filters a response and fits its Schroeder decay. hostBlockSizes, keepStepping
 * and waitForPublication drive renderers and wait on their editor threads, while
 * pageFaultsOfThisThread and describeCounts report real-time behaviour.
 */
#include "tests/convolution/ConvolutionTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numeric>
#include <random>

#include <sys/resource.h>

namespace rfenzo::test
{
namespace
{
/** A biquad in double precision (RBJ cookbook). */
struct Biquad
{
    // Transposed direct form II: s1 and s2 carry state between calls, so one Biquad must filter
    // one signal only.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;

    static Biquad make (bool highPass, double cornerHz, double sampleRate)
    {
        const auto w0 = juce::MathConstants<double>::twoPi * cornerHz / sampleRate;
        // Q is sqrt(0.5), the Butterworth value, so two identical stages give the fourth-order
        // edges measureT30 uses.
        const auto alpha = std::sin (w0) / (2.0 * std::sqrt (0.5));
        const auto cosine = std::cos (w0);
        const auto a0 = 1.0 + alpha;
        Biquad f;
        f.b0 = (highPass ? (1.0 + cosine) : (1.0 - cosine)) / 2.0 / a0;
        f.b1 = (highPass ? -(1.0 + cosine) : (1.0 - cosine)) / a0;
        f.b2 = f.b0;
        f.a1 = -2.0 * cosine / a0;
        f.a2 = (1.0 - alpha) / a0;
        return f;
    }

    double process (double x) noexcept
    {
        const auto y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};
} // namespace

Signal makeNoise (int length, std::uint64_t seed, float amplitude)
{
    std::mt19937_64 random (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    Signal signal ((size_t) length);

    for (auto& sample : signal)
        sample = uniform (random);

    return signal;
}

Signal makeDecayingResponse (int length, double sampleRate, int onsetSamples, double decaySeconds, std::uint64_t seed)
{
    auto response = makeNoise (length, seed, 1.0f);

    for (int i = 0; i < length; ++i)
    {
        const auto t = (i - onsetSamples) / sampleRate;
        // The envelope is 0.3 * 0.001^(t / decaySeconds), which falls 60 dB at t = decaySeconds;
        // half way it is 0.3 * 0.0316, -30 dB. Samples before the onset are exact zeros.
        response[(size_t) i] = t < 0.0 ? 0.0f : (float) (response[(size_t) i] * 0.3 * std::pow (0.001, t / decaySeconds));
    }

    return response;
}

juce::MemoryBlock encodeFloatWav (const std::vector<Signal>& channels, double sampleRate)
{
    juce::MemoryBlock bytes;
    juce::WavAudioFormat wav;
    // The writer owns the MemoryOutputStream; resetting it finishes the WAV header and flushes
    // into bytes, so it must happen before bytes is returned. channels must not be empty, since
    // front() gives the length.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), sampleRate, (unsigned int) channels.size(), 32, {}, 0));
    std::vector<const float*> pointers;

    for (const auto& channel : channels)
        pointers.push_back (channel.data());

    writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) channels.front().size());
    writer.reset();
    return bytes;
}

namespace
{
/** In-place iterative radix-2 FFT in double precision; inverse without the 1/n scaling. */
void fft (std::vector<std::complex<double>>& a, bool inverse)
{
    const auto n = a.size();

    // Bit-reversal permutation: j walks the reversed index of i, and the i < j test swaps each
    // pair once. n must be a power of two.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;

        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;

        j ^= bit;

        if (i < j)
            std::swap (a[i], a[j]);
    }

    // Butterfly stages of length 2, 4, ... n; w steps through the twiddles by repeated
    // multiplication.
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const auto angle = (inverse ? 2.0 : -2.0) * juce::MathConstants<double>::pi / (double) length;
        const std::complex<double> step (std::cos (angle), std::sin (angle));

        for (size_t start = 0; start < n; start += length)
        {
            std::complex<double> w (1.0, 0.0);

            for (size_t k = 0; k < length / 2; ++k)
            {
                const auto even = a[start + k];
                const auto odd = a[start + k + length / 2] * w;
                a[start + k] = even + odd;
                a[start + k + length / 2] = even - odd;
                w *= step;
            }
        }
    }
}
} // namespace

std::vector<double> convolve (const Signal& x, const Signal& h)
{
    size_t size = 1;

    // Smallest power of two holding the full linear convolution, x.size() + h.size() - 1 samples,
    // so the circular FFT product does not wrap: 1,000 and 500 samples give 2,048.
    while (size < x.size() + h.size())
        size <<= 1;

    std::vector<std::complex<double>> a (size), b (size);
    std::copy (x.begin(), x.end(), a.begin());
    std::copy (h.begin(), h.end(), b.begin());
    fft (a, false);
    fft (b, false);

    for (size_t i = 0; i < size; ++i)
        a[i] *= b[i];

    fft (a, true);
    std::vector<double> y (x.size());

    // The inverse FFT is unscaled, so the 1/size factor is applied here.
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = a[i].real() / (double) size;

    return y;
}

double relativeErrorDb (const float* actual, const std::vector<double>& expected, int begin, int end)
{
    double error = 0.0, reference = 0.0;

    for (int i = begin; i < end; ++i)
    {
        const auto difference = actual[i] - expected[(size_t) i];
        error += difference * difference;
        reference += expected[(size_t) i] * expected[(size_t) i];
    }

    // Both sums are energies, so 10 log10 of their ratio equals the 20 log10 rms ratio; the 1e-300
    // terms keep log10 finite, and two silent stretches give 0 dB.
    return 10.0 * std::log10 ((error + 1e-300) / (reference + 1e-300));
}

double measureT30 (const float* response, int length, double sampleRate, double lowHz, double highHz)
{
    // Two high-pass then two low-pass stages, each with its own state.
    std::vector<Biquad> filters { Biquad::make (true, lowHz, sampleRate), Biquad::make (true, lowHz, sampleRate),
                                  Biquad::make (false, highHz, sampleRate), Biquad::make (false, highHz, sampleRate) };
    std::vector<double> energy ((size_t) length);

    for (int i = 0; i < length; ++i)
    {
        double x = response[i];

        for (auto& filter : filters)
            x = filter.process (x);

        energy[(size_t) i] = x * x;
    }

    // Schroeder backward integration, in dB relative to the total.
    std::vector<double> decayDb ((size_t) length);
    double remaining = 0.0;

    // decayDb holds the energy still to come from each sample to the end, not yet in dB; its first
    // value is the total.
    for (int i = length - 1; i >= 0; --i)
    {
        remaining += energy[(size_t) i];
        decayDb[(size_t) i] = remaining;
    }

    const auto total = decayDb.front();
    double sumT = 0, sumD = 0, sumTT = 0, sumTD = 0;
    int count = 0;

    for (int i = 0; i < length; ++i)
    {
        const auto level = 10.0 * std::log10 (decayDb[(size_t) i] / total + 1e-300);

        // Only the stretch from -5 to -35 dB enters the least-squares fit of level against time.
        if (level > -5.0 || level < -35.0)
            continue;

        const auto t = i / sampleRate;
        sumT += t;
        sumD += level;
        sumTT += t * t;
        sumTD += t * level;
        ++count;
    }

    const auto slope = (count * sumTD - sumT * sumD) / (count * sumTT - sumT * sumT);
    // The slope is in dB per second, so -60 / slope extends the fit to a 60 dB fall: a slope of
    // -30 dB/s gives 2 s.
    return -60.0 / slope;
}

void expectHandover (const Signal& output, int length, const std::vector<double>& before, const std::vector<double>& after,
                     int swap, int crossfadeLength, double agreementDb)
{
    const auto fadeEnd = swap + crossfadeLength;
    auto crossfade = before;

    for (int i = swap; i < fadeEnd; ++i)
    {
        // u runs from 0 at swap to exactly 1 at fadeEnd - 1: with crossfadeLength 5 it takes 0,
        // 0.25, 0.5, 0.75, 1.
        const auto u = (i - swap) / (double) (crossfadeLength - 1);
        crossfade[(size_t) i] = u * after[(size_t) i] + (1.0 - u) * before[(size_t) i];
    }

    EXPECT_LT (relativeErrorDb (output.data(), before, 0, swap), agreementDb) << "before the swap";
    EXPECT_LT (relativeErrorDb (output.data(), crossfade, swap, fadeEnd), agreementDb) << "during the crossfade";
    EXPECT_LT (relativeErrorDb (output.data(), after, fadeEnd, length), agreementDb)
        << "after the crossfade the new convolution has heard the whole input";
}

std::vector<int> hostBlockSizes (int total, int maximumBlock, bool changingRuns, std::uint64_t seed)
{
    std::mt19937_64 random (seed);
    std::uniform_int_distribution<int> size (1, maximumBlock), runLength (8, 64);
    std::vector<int> sizes;

    for (int done = 0; done < total;)
    {
        const auto blockSize = size (random);
        const auto repeats = changingRuns ? runLength (random) : 1;

        for (int r = 0; r < repeats && done < total; ++r)
        {
            // The last block is cut to what remains: total 10 with size 4 gives 4, 4, 2. Without
            // changingRuns each block draws a new size.
            sizes.push_back (std::min (blockSize, total - done));
            done += sizes.back();
        }
    }

    return sizes;
}

int firstNonZero (const float* samples, int length)
{
    // -0.0f compares equal to 0.0f, so negative zeros count as zero here.
    for (int i = 0; i < length; ++i)
        if (samples[i] != 0.0f)
            return i;

    return -1;
}

bool keepStepping (const std::function<void()>& step, const std::function<bool()>& done, int sleepMilliseconds,
                   int safetyNetMilliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + safetyNetMilliseconds;

    while (! done())
    {
        // The deadline is checked before each step, so false means done() was still false when
        // time ran out.
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        step();
        juce::Thread::sleep (sleepMilliseconds);
    }

    return true;
}

bool waitForPublication (const FenzoLiveConvolution& renderer)
{
    // The step does nothing: the editor thread publishes on its own, and this only polls the two
    // generations.
    return keepStepping ([] {}, [&renderer]
    {
        return renderer.getPublishedGeneration() == renderer.getRequestedGeneration();
    });
}

std::uint64_t pageFaultsOfThisThread()
{
    rusage usage {};
    // RUSAGE_THREAD counts for the calling thread only; minor and major faults are added together.
    getrusage (RUSAGE_THREAD, &usage);
    return (std::uint64_t) usage.ru_minflt + (std::uint64_t) usage.ru_majflt;
}

std::string describeCounts (const RealtimeGuard::Counts& counts)
{
    return "allocations " + std::to_string (counts.allocations) + ", frees " + std::to_string (counts.frees)
         + ", locks " + std::to_string (counts.locks) + ", waits " + std::to_string (counts.waits)
         + ", sleeps " + std::to_string (counts.sleeps);
}

} // namespace rfenzo::test
