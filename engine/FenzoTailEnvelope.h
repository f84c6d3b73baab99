#pragma once

#include <cstdint>

namespace rfenzo
{

/** The gain envelope of an outgoing renderer during a natural change of space.

    The old renderer keeps receiving silence and rings out under this envelope until its longest
    allowed ring time or, with silence detection, until its output has stayed below -90 dBFS for a
    quarter of a second once at least one second has passed; it then fades out linearly over
    50 ms. `limitFade` shortens a ringing or fading tail, e.g. to 20 ms when a newer space arrives.

    A never-started envelope is inactive with gain 0. Owners call `start` at the block boundary
    where the change begins, `nextGain` once per output sample while `isActive`, and release the
    outgoing renderer once the envelope has gone inactive.

    Threading: a plain value type for the audio thread; never allocates, locks or calls a library.
*/
class FenzoTailEnvelope
{
public:
    static constexpr double maximumRingSeconds    = 30.0;
    static constexpr double minimumRingSeconds    = 0.05;
    static constexpr double fadeSeconds           = 0.05;
    static constexpr double silenceArmSeconds     = 1.0;
    static constexpr double silenceRunSeconds     = 0.25;
    static constexpr float silenceThreshold       = 3.162278e-5f;   // -90 dBFS

    //==============================================================================
    /** Arms the envelope at gain 1.

        @param newSampleRate      Hz; raised to at least 1, 48000 when not finite
        @param ringSeconds        longest ring before the fade; 30 when not finite, then
                                  clamped to 0.05 ... 30
        @param newDetectSilence   whether the tail may end early on silence
    */
    void start (double newSampleRate, double ringSeconds, bool newDetectSilence) noexcept;

    /** Returns the gain for this sample and advances by one sample.

        @param left, right   the outgoing renderer's own output for this sample, before any gain

        Inline because the owners call it inside their per-sample loops. Returns 0 once inactive.
    */
    float nextGain (float left, float right) noexcept
    {
        if (! active)
            return 0.0f;

        const auto thisGain = gain;
        ++elapsedSamples;

        if (peakOf (left, right) < silenceThreshold)
            ++silentSamples;
        else
            silentSamples = 0;

        if (fadeSamplesRemaining > 0)
        {
            gain = clampedBelow (gain - fadeStep);

            if (--fadeSamplesRemaining == 0)
                finish();
        }
        else if (shouldStartFade())
        {
            beginFade();
        }

        return thisGain;
    }

    /** Makes a running tail end within the given number of samples (0 counts as 1), starting from
        the present gain. A fade that already ends sooner is left alone. Does nothing when inactive. */
    void limitFade (std::uint64_t samples) noexcept;

    /** limitFade with max(1, truncate(sample rate x seconds)) samples. */
    void limitFadeSeconds (double seconds) noexcept;

    /** Ends the tail at once. */
    void cancel() noexcept;

    //==============================================================================
    bool isActive() const noexcept                          { return active; }
    bool isFading() const noexcept                          { return fadeSamplesRemaining > 0; }
    bool detectsSilence() const noexcept                    { return detectSilence; }
    float getGain() const noexcept                          { return active ? gain : 0.0f; }
    double getSampleRate() const noexcept                   { return sampleRate; }
    std::uint64_t getElapsedSamples() const noexcept        { return elapsedSamples; }
    std::uint64_t getMaxSamples() const noexcept            { return maxSamples; }
    std::uint64_t getSilentSamples() const noexcept         { return silentSamples; }
    std::uint64_t getFadeSamplesRemaining() const noexcept  { return fadeSamplesRemaining; }

    /** max(1, truncate(sample rate x seconds)): how every length of the envelope is counted. */
    std::uint64_t samplesFor (double seconds) const noexcept;

private:
    static float peakOf (float left, float right) noexcept
    {
        const auto a = left < 0.0f ? -left : left;
        const auto b = right < 0.0f ? -right : right;
        return a > b ? a : b;
    }

    static float clampedBelow (float value) noexcept     { return value > 0.0f ? value : 0.0f; }

    bool shouldStartFade() const noexcept
    {
        if (elapsedSamples >= maxSamples)
            return true;

        return detectSilence && elapsedSamples >= silenceArmSamples && silentSamples >= silenceRunSamples;
    }

    void beginFade() noexcept;
    void finish() noexcept;

    double sampleRate = 48000.0;
    std::uint64_t elapsedSamples = 0;
    std::uint64_t maxSamples = 0;
    std::uint64_t silentSamples = 0;
    std::uint64_t fadeSamplesRemaining = 0;
    float gain = 0.0f;
    float fadeStep = 0.0f;
    bool active = false;
    bool detectSilence = false;

    // Derived from the rate at start so the per-sample test does no arithmetic on doubles.
    std::uint64_t silenceArmSamples = 0;
    std::uint64_t silenceRunSamples = 0;
};

} // namespace rfenzo
