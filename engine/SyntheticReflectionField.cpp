/*
 * Renders a field of early reflections from a response profile: each stereo input sample is split
 * into three bands per channel and written into six band delay lines that share length and write
 * position, and each configured echo is read back at its scaled delay, weighted per band, and
 * mixed into left and right through a per-echo 2x2 width matrix scaled by its tier gain and
 * polarity. prepare must succeed before configure, and both before any processing returns sound.
 * setDensity, setWidth and setTierMode recompute cached tier gains or width maps, while
 * setScaleMultiplier starts a glide of the delay scale and re-anchors every echo to where it
 * begins. processBlock renders a glide as a planned block, a steady block through fused contiguous
 * reads with a per-echo scratch fallback, and anything else one sample at a time, where steady
 * samples use cubic taps and gliding ones linear anchored taps.
 */
#include "engine/SyntheticReflectionField.h"

#include "engine/ResponseProfileValidation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <tuple>
#include <type_traits>

// The vector helpers of FenzoDelayLine.h are instantiated here: see the note there.
#if defined (__clang__)
 #pragma clang diagnostic ignored "-Wpsabi"
#elif defined (__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace rfenzo
{

namespace
{
    // Length of each band line in ms; eventDelaySamples clamps any scaled echo delay to the lines'
    // maximum delay, and renderScaleRamp refuses a glide whose longest read plus the block would
    // run past the buffer.
    constexpr double lineMilliseconds = 1500.0;
    // Crossovers used from prepare until configure installs the profile's own, so the splitters
    // are usable before a profile is set.
    constexpr double defaultLowCrossoverHz = 260.0;
    constexpr double defaultHighCrossoverHz = 4600.0;
    // Length of the glide started by setScaleMultiplier, converted to samples at the current rate.
    constexpr double scaleRampMilliseconds = 100.0;

    // Energy of a four-gain matrix: used to total each tier's energy and to hold a width-narrowed
    // matrix at the energy of the authored one.
    float sumOfSquares (const std::array<float, 4>& g) noexcept
    {
        return g[0] * g[0] + g[1] * g[1] + g[2] * g[2] + g[3] * g[3];
    }
}

//==============================================================================
bool SyntheticReflectionField::prepare (double newSampleRate)
{
    // Cleared first so any failure below leaves the field silent until prepare succeeds again;
    // configure also refuses while prepared is false.
    prepared = configured = false;

    if (! dsp::isSupportedResponseSampleRate (newSampleRate))
        return false;

    for (auto* bands : { &leftBands, &rightBands })
        for (auto& line : *bands)
            if (! line.prepare (newSampleRate, lineMilliseconds))
                return false;

    // Scratch is sized once for maxBlockSamples so processing never allocates: bandScratch holds
    // six rows of maxBlockSamples, and rampSums holds the left sums followed by the right sums at
    // offset maxBlockSamples. On bad_alloc, prepared stays false.
    try
    {
        scratchLeft.assign (maxBlockSamples, 0.0f);
        scratchRight.assign (maxBlockSamples, 0.0f);
        bandScratch.assign (2 * bandCount * maxBlockSamples, 0.0f);
        rampScales.assign (maxBlockSamples, 0.0f);
        rampSinceAnchor.assign (maxBlockSamples, 0.0f);
        rampSums.assign (2 * maxBlockSamples, 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    sampleRate = newSampleRate;
    leftSplitter.setCrossovers (sampleRate, defaultLowCrossoverHz, defaultHighCrossoverHz);
    rightSplitter.setCrossovers (sampleRate, defaultLowCrossoverHz, defaultHighCrossoverHz);
    // Clears lines and splitters and ends any scale glide, so a re-prepared field starts from
    // silence.
    reset();
    prepared = true;
    return true;
}

bool SyntheticReflectionField::configure (const ResponseProfileDefinition& profile) noexcept
{
    configured = false;

    // A reflectionCount above the fixed capacity is refused so usedEvents always indexes events,
    // glideAnchors and widthMaps within range.
    if (! prepared || ! isValidResponseProfile (profile) || profile.reflectionCount > maxResponseReflections)
        return false;

    const auto lowHz = static_cast<double> (profile.lateLowCrossoverHz);
    // The high crossover is first limited for the current rate, so the check below judges the
    // value the splitters will actually get.
    const auto highHz = ThreeBandSplitter::limitHighCrossover (static_cast<double> (profile.lateHighCrossoverHz), sampleRate);

    // Refuses zero, negative or inverted crossovers, for example a 300 Hz low with a high limited
    // to 250 Hz; the previous crossovers stay in place.
    if (! dsp::isFinite (lowHz) || ! dsp::isFinite (highHz) || lowHz <= 0.0 || highHz <= lowHz)
        return false;

    leftSplitter.setCrossovers (sampleRate, lowHz, highHz);
    rightSplitter.setCrossovers (sampleRate, lowHz, highHz);

    events = profile.reflections;
    usedEvents = profile.reflectionCount;
    shortestEventSamples = longestEventSamples = 0.0;

    // Unscaled extremes in samples, e.g. 5 ms at 48 kHz gives 240; renderScaleRamp multiplies them
    // by a block's lowest and highest scale to bound every read. With no events both stay 0.
    for (std::size_t i = 0; i < usedEvents; ++i)
    {
        const auto samples = sampleRate * static_cast<double> (events[i].delayMilliseconds) / 1000.0;
        shortestEventSamples = i == 0 ? samples : std::min (shortestEventSamples, samples);
        longestEventSamples = std::max (longestEventSamples, samples);
    }

    const auto& densityRange = profile.getMacro (ResponseMacro::density);
    const auto& widthRange = profile.getMacro (ResponseMacro::width);
    // The profile's default density becomes the reference at which every tier sits at its authored
    // balance, with 0.6 and 0.75 as fallbacks.
    density = referenceDensity = dsp::finiteUnitOr (densityRange.defaultValue, 0.6f);
    width = dsp::finiteUnitOr (widthRange.defaultValue, 0.75f);
    scale.snapTo (1.0f);
    tierMode = ReflectionTierMode::allTiers;

    // Each tier's energy is the sum over its echoes of matrix energy times band energy; tier
    // values above 2 count as tertiary. Example: gains {1, 0, 0, 1} with band gains {1, 1, 0} add
    // 2 × 2 = 4.
    tierEnergies = {};

    for (std::size_t i = 0; i < usedEvents; ++i)
    {
        const auto& event = events[i];
        const auto& b = event.bandGains;
        const auto bandEnergy = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
        tierEnergies[std::min<std::size_t> (static_cast<std::size_t> (event.tier), 2)] += sumOfSquares (event.gains) * bandEnergy;
    }

    // Tier gains and width maps follow from the new events, density and width; anchorGlide runs
    // after reset has ended any glide, so every anchor starts from the settled scale.
    configured = true;
    updateTierGains();
    updateWidthMaps();
    reset();
    anchorGlide();
    return true;
}

void SyntheticReflectionField::reset() noexcept
{
    for (auto* bands : { &leftBands, &rightBands })
        for (auto& line : *bands)
            line.clear();

    leftSplitter.clear();
    rightSplitter.clear();
    // Only history is cleared; events, gains and maps stay configured.
    scale.finish();
}

void SyntheticReflectionField::mapPages() noexcept
{
    for (auto* bands : { &leftBands, &rightBands })
        for (auto& line : *bands)
            line.mapPages();
}

//==============================================================================
void SyntheticReflectionField::setDensity (float newDensity) noexcept
{
    // Tier gains are re-derived only when storeClamped reports a new value; density is held within
    // 0..1.
    if (dsp::storeClamped (newDensity, density, 0.0f, 1.0f))
        updateTierGains();
}

void SyntheticReflectionField::setWidth (float newWidth) noexcept
{
    // Width is held within 0..1; the maps are rebuilt only when storeClamped reports a change.
    if (dsp::storeClamped (newWidth, width, 0.0f, 1.0f))
        updateWidthMaps();
}

void SyntheticReflectionField::setScaleMultiplier (float newMultiplier) noexcept
{
    // Non-finite requests, and any before prepare (rate still 0), are ignored.
    if (! dsp::isFinite (newMultiplier) || sampleRate <= 0.0)
        return;

    // The multiplier is held to 0.25..2 and reached over 100 ms; re-anchoring right after keeps
    // every echo's read continuous from where the new glide starts.
    scale.rampTo (dsp::clampFloat (newMultiplier, 0.25f, 2.0f), dsp::rampLengthSamples (sampleRate, scaleRampMilliseconds));
    anchorGlide();
}

void SyntheticReflectionField::anchorGlide() noexcept
{
    // Every echo read from where the glide starts towards its target.
    glideAnchorScale = scale.current;

    // Each anchor is built from the unscaled delay in samples, limited by the lines' maximum
    // delay, with the glide's current and target scale.
    for (std::size_t i = 0; i < usedEvents; ++i)
        glideAnchors[i] = FenzoDelayLine::GlideAnchor::of (sampleRate * static_cast<double> (events[i].delayMilliseconds) / 1000.0, 0,
                                                           leftBands[0].getMaximumDelaySamples(), scale.current, scale.target);
}

void SyntheticReflectionField::setTierMode (ReflectionTierMode newMode) noexcept
{
    // Values beyond the three known modes fall back to allTiers.
    tierMode = static_cast<std::uint8_t> (newMode) > 2 ? ReflectionTierMode::allTiers : newMode;
    updateTierGains();
}

float SyntheticReflectionField::getTierGain (ReflectionTier tier) const noexcept
{
    // An out-of-range tier reads as gain 0, which every render path treats as a silent echo.
    const auto index = static_cast<std::size_t> (tier);
    return index < tierGains.size() ? tierGains[index] : 0.0f;
}

float SyntheticReflectionField::getTierEnergy (ReflectionTier tier) const noexcept
{
    const auto index = static_cast<std::size_t> (tier);
    return index < tierEnergies.size() ? tierEnergies[index] : 0.0f;
}

//==============================================================================
float SyntheticReflectionField::rawTierGain (ReflectionTier tier) const noexcept
{
    // Core is always 1. Secondary rises linearly from 0 at density 0 to 1 at the reference, then
    // to 1.25 at density 1; tertiary is 0 at or below density 0.2, reaches 1 at the reference,
    // then 1.35. Example: reference 0.6, density 0.8 gives above = 0.2 / 0.4 = 0.5, secondary
    // 1.125 and tertiary 1.175.
    const auto d = density;
    const auto reference = referenceDensity;
    // The 1e-6 floor keeps a reference of 1 from dividing by zero; density then never exceeds it,
    // so this value goes unused.
    const auto above = (d - reference) / std::max (1.0f - reference, 1.0e-6f);

    switch (tier)
    {
        case ReflectionTier::core:
            return 1.0f;

        case ReflectionTier::secondary:
            if (tierMode == ReflectionTierMode::coreOnly)
                return 0.0f;
            if (d <= reference)
                return reference == 0.0f ? 1.0f : d / reference;
            return 1.0f + 0.25f * above;

        case ReflectionTier::tertiary:
            // Any mode other than allTiers silences the tertiary tier; coreOnly also silences the
            // secondary tier.
            if (tierMode != ReflectionTierMode::allTiers || d <= 0.2f)
                return 0.0f;
            if (d <= reference)
                return (d - 0.2f) / std::max (reference - 0.2f, 1.0e-6f);
            return 1.0f + 0.35f * above;
    }

    // Reached only for tier values outside the three enumerated ones.
    return 0.0f;
}

void SyntheticReflectionField::updateTierGains() noexcept
{
    const auto f = rawTierGain (ReflectionTier::secondary);
    const auto t = rawTierGain (ReflectionTier::tertiary);
    const auto [core, secondary, tertiary] = tierEnergies;
    // n rescales all tiers so the total energy matches the authored total. Example: energies 1, 1,
    // 1 with f = 1.125 and t = 0 give n = sqrt (3 / 2.2656) ≈ 1.151, so core 1.151 and secondary
    // 1.294. With no echoes every energy is 0 and n is 0.
    const auto n = std::sqrt ((core + secondary + tertiary) / std::max (core + f * f * secondary + t * t * tertiary, 1.0e-12f));
    tierGains = { n, n * f, n * t };
}

void SyntheticReflectionField::updateWidthMaps() noexcept
{
    // Width moves each echo's two gains from one band sum toward their mean: width 1 keeps the
    // authored matrix, width 0 sends each input side equally to both outputs. Example: {1, 0, 0,
    // 1} at width 0 narrows to all 0.5, k = sqrt (2 / 1) ≈ 1.414, map all ≈ 0.707.
    for (std::size_t i = 0; i < maxResponseReflections; ++i)
    {
        if (i >= usedEvents)
        {
            // Unused slots are zeroed so no stale map outlives a profile with fewer echoes.
            widthMaps[i] = {};
            continue;
        }

        const auto& g = events[i].gains;
        const auto a = (g[0] + g[2]) * 0.5f;
        const auto b = (g[1] + g[3]) * 0.5f;
        const std::array<float, 4> narrowed { a + width * (g[0] - a), b + width * (g[1] - b),
                                              a + width * (g[2] - a), b + width * (g[3] - b) };
        // The 1e-12 floor makes an all-zero matrix give k = 0 rather than NaN.
        const auto k = std::sqrt (sumOfSquares (g) / std::max (sumOfSquares (narrowed), 1.0e-12f));
        widthMaps[i] = { k * narrowed[0], k * narrowed[1], k * narrowed[2], k * narrowed[3] };
    }
}

//==============================================================================
void SyntheticReflectionField::writeInput (float left, float right) noexcept
{
    // One sample into all six lines per call keeps their write positions together, which every
    // shared tap and plan depends on.
    const auto l = leftSplitter.process (left);
    const auto r = rightSplitter.process (right);
    leftBands[0].write (l.low);
    leftBands[1].write (l.mid);
    leftBands[2].write (l.high);
    rightBands[0].write (r.low);
    rightBands[1].write (r.mid);
    rightBands[2].write (r.high);
}

void SyntheticReflectionField::writeInputBlock (const float* inLeft, const float* inRight, std::size_t count) noexcept
{
    // The splitters carry state, so they run sample by sample into six scratch rows; each row then
    // goes to its line in one write. Rows are maxBlockSamples apart, so count must not exceed it.
    std::array<float*, 2 * bandCount> bands {};

    for (std::size_t b = 0; b < bands.size(); ++b)
        bands[b] = bandScratch.data() + b * maxBlockSamples;

    for (std::size_t i = 0; i < count; ++i)
    {
        const auto l = leftSplitter.process (inLeft[i]);
        const auto r = rightSplitter.process (inRight[i]);
        bands[0][i] = l.low;
        bands[1][i] = l.mid;
        bands[2][i] = l.high;
        bands[3][i] = r.low;
        bands[4][i] = r.mid;
        bands[5][i] = r.high;
    }

    for (std::size_t b = 0; b < bandCount; ++b)
    {
        leftBands[b].writeBlock (bands[b], count);
        rightBands[b].writeBlock (bands[bandCount + b], count);
    }
}

// Adds every audible echo at the block's fixed scale, reading each line as one contiguous run of
// count + 1 samples for linear interpolation. Returns false at the first echo whose run is not
// contiguous, with outputs already partly summed.
RFENZO_VECTOR_CLONES
bool SyntheticReflectionField::addEchoesContiguously (float* __restrict outLeft, float* __restrict outRight, std::size_t count) noexcept
{
    for (std::size_t e = 0; e < usedEvents; ++e)
    {
        const auto& event = events[e];
        const auto gain = getTierGain (event.tier) * static_cast<float> (event.polarity);

        // Skips silenced tiers and zero polarity.
        if (gain == 0.0f)
            continue;

        // All six lines share length and write position: one start serves them all.
        const auto delay = eventDelaySamples (event, scale.current);
        const auto start = leftBands[0].linearStart (count, delay);

        if (start.source == nullptr)
            return false;

        // The delay is constant through the block, so one fraction serves every sample.
        const auto f = start.fraction;
        const auto b0 = event.bandGains[0], b1 = event.bandGains[1], b2 = event.bandGains[2];
        const auto& m = widthMaps[e];
        const auto m0 = gain * m[0], m1 = gain * m[1], m2 = gain * m[2], m3 = gain * m[3];

        const auto* __restrict l0 = start.source;
        const auto* __restrict l1 = leftBands[1].linearStart (count, delay).source;
        const auto* __restrict l2 = leftBands[2].linearStart (count, delay).source;
        const auto* __restrict r0 = rightBands[0].linearStart (count, delay).source;
        const auto* __restrict r1 = rightBands[1].linearStart (count, delay).source;
        const auto* __restrict r2 = rightBands[2].linearStart (count, delay).source;

        // The same operations, in the same order, as three band reads into each scratch buffer
        // followed by the matrix: only the buffers between them are gone.
        for (std::size_t i = 0; i < count; ++i)
        {
            auto sl = 0.0f;
            sl += b0 * (l0[i] + f * (l0[i + 1] - l0[i]));
            sl += b1 * (l1[i] + f * (l1[i + 1] - l1[i]));
            sl += b2 * (l2[i] + f * (l2[i + 1] - l2[i]));
            auto sr = 0.0f;
            sr += b0 * (r0[i] + f * (r0[i + 1] - r0[i]));
            sr += b1 * (r1[i] + f * (r1[i + 1] - r1[i]));
            sr += b2 * (r2[i] + f * (r2[i + 1] - r2[i]));
            outLeft[i] += m0 * sl + m1 * sr;
            outRight[i] += m2 * sl + m3 * sr;
        }
    }

    return true;
}

// Example: 20 ms at 48 kHz and scale 1.5 gives 1440 samples; a non-finite or negative delay reads
// at 0, and a longer one at the lines' maximum.
double SyntheticReflectionField::eventDelaySamples (const ReflectionEvent& event, float scaleMultiplier) const noexcept
{
    const auto delay = sampleRate * static_cast<double> (event.delayMilliseconds) * static_cast<double> (scaleMultiplier) / 1000.0;

    if (! dsp::isFinite (delay) || delay < 0.0)
        return 0.0;

    return std::min (delay, leftBands[0].getMaximumDelaySamples());
}

bool SyntheticReflectionField::renderScaleRamp (const float* inLeft, const float* inRight,
                                                float* outLeft, float* outRight, std::size_t count) noexcept
{
    // Each sample's scale as processSample advances it.
    auto* scales = rampScales.data();
    // The glide's per-sample scales are tabulated first; the scale itself is advanced by
    // advanceTabulated only once the bounds check has passed.
    const auto [lowest, highest] = scale.tabulateNext (scales, count);

    // Every read must end on a sample written before its own and start on one the block has not
    // yet overwritten: true of the shortest echo at the lowest scale and the longest at the
    // highest, with a sample to spare for the anchored arithmetic, true of all.
    const auto shortest = shortestEventSamples * static_cast<double> (lowest);
    const auto longest = longestEventSamples * static_cast<double> (highest);

    // Example: a 256-sample block whose longest echo at the highest scale is 70000 samples needs a
    // buffer of at least 70264. A refusal returns before any input is written, so the caller can
    // process the same samples again one by one.
    if (! dsp::isFinite (shortest) || ! dsp::isFinite (longest) || shortest < 2.0
        || longest + static_cast<double> (count) + 8.0 > static_cast<double> (leftBands[0].getBufferLength()))
        return false;

    // How far the anchored positions move between samples tells the echoes' reads how they drift.
    auto* sinceAnchor = rampSinceAnchor.data();

    // Per-sample distance of the scale from the anchor scale, which anchored taps and the plan's
    // step range take.
    for (std::size_t j = 0; j < count; ++j)
        sinceAnchor[j] = scales[j] - glideAnchorScale;

    const FenzoDelayLine::GlideBlock glide { scales, sinceAnchor, lowest, highest, dsp::stepRange (sinceAnchor, count) };
    scale.advanceTabulated (scales, count);
    // The whole block is written before any echo is read; addRampedEcho's lag accounts for the
    // writes that follow each sample.
    writeInputBlock (inLeft, inRight, count);
    // Only the first count samples of each half are cleared; every echo then adds into them.
    std::fill (rampSums.data(), rampSums.data() + count, 0.0f);
    std::fill (rampSums.data() + maxBlockSamples, rampSums.data() + maxBlockSamples + count, 0.0f);

    for (std::size_t e = 0; e < usedEvents; ++e)
        if (getTierGain (events[e].tier) != 0.0f)
            addRampedEcho (e, glide, count);

    const auto* sumLeft = rampSums.data();
    const auto* sumRight = sumLeft + maxBlockSamples;

    for (std::size_t j = 0; j < count; ++j)
    {
        // A non-finite sum in either channel silences both at that sample, as processSample does.
        const auto finite = dsp::isFinite (sumLeft[j]) && dsp::isFinite (sumRight[j]);
        outLeft[j] = finite ? sumLeft[j] : 0.0f;
        outRight[j] = finite ? sumRight[j] : 0.0f;
    }

    return true;
}

namespace
{
    /** One echo's band gains and its matrix times its tier gain and polarity, while the scale glides. */
    struct EchoGains
    {
        // b0..b2 are the band weights; m0..m3 already carry the tier gain and polarity.
        float b0, b1, b2, m0, m1, m2, m3;
    };

    /** Adds one echo read from the six band lines through a planned glide, eight samples a pass,
        with the arithmetic of processSample. Inlined into the vector clones. */
    struct AddGlidingEcho
    {
        // rising picks the glide's direction and spread the lane spacing, both chosen at run time
        // by GlideReads::dispatch; full groups of lanes go through vector reads and the rest
        // through readOne one sample at a time.
        template <bool rising, int spread>
        __attribute__ ((always_inline)) static inline void run (const std::array<const float*, 6>& sources, const FenzoDelayLine::PlannedGlide& plan,
                                                                const float* __restrict sinceAnchor, const EchoGains& g,
                                                                float* __restrict sumLeft, float* __restrict sumRight, std::size_t count) noexcept
        {
            using Floats = RampWindows::Floats;
            constexpr auto lanes = RampWindows::lanes;
            std::size_t j = 0;

            for (; j + lanes <= count; j += lanes)
            {
                Floats u;
                RampWindows::loadFloats (u, sinceAnchor + j);
                GlideReads::Located at;
                GlideReads::locate<rising, spread> (plan, u, j, at);

                Floats reads[6];

                // Most groups of a slow glide start every lane at the window: the six lines' plain loads.
                if (spread == 1 && at.even)
                {
                   #pragma GCC unroll 6
                    for (std::size_t line = 0; line < 6; ++line)
                        reads[line] = GlideReads::readEven (sources[line], at);
                }
                else
                {
                   #pragma GCC unroll 6
                    for (std::size_t line = 0; line < 6; ++line)
                        reads[line] = GlideReads::read<rising, spread> (sources[line], at);
                }

                // Band weights first, then the matrix: the order of processSample's gliding path.
                const auto kL = g.b0 * reads[0] + g.b1 * reads[1] + g.b2 * reads[2];
                const auto kR = g.b0 * reads[3] + g.b1 * reads[4] + g.b2 * reads[5];
                Floats sumL, sumR;
                RampWindows::loadFloats (sumL, sumLeft + j);
                RampWindows::loadFloats (sumR, sumRight + j);
                RampWindows::storeFloats (sumLeft + j, sumL + (g.m0 * kL + g.m1 * kR));
                RampWindows::storeFloats (sumRight + j, sumR + (g.m2 * kL + g.m3 * kR));
            }

            for (; j < count; ++j)
            {
                float reads[6];

                for (std::size_t line = 0; line < 6; ++line)
                    reads[line] = GlideReads::readOne (sources[line], plan, sinceAnchor[j], j);

                const auto kL = g.b0 * reads[0] + g.b1 * reads[1] + g.b2 * reads[2];
                const auto kR = g.b0 * reads[3] + g.b1 * reads[4] + g.b2 * reads[5];
                sumLeft[j] += g.m0 * kL + g.m1 * kR;
                sumRight[j] += g.m2 * kL + g.m3 * kR;
            }
        }
    };
}

RFENZO_VECTOR_CLONES
void SyntheticReflectionField::addRampedEcho (std::size_t index, const FenzoDelayLine::GlideBlock& glide, std::size_t count) noexcept
{
    const auto& event = events[index];
    const auto& anchor = glideAnchors[index];
    const auto& m = widthMaps[index];
    // e is tier gain times polarity, folded into the matrix once per echo.
    const auto e = getTierGain (event.tier) * static_cast<float> (event.polarity);
    const EchoGains g { event.bandGains[0], event.bandGains[1], event.bandGains[2], e * m[0], e * m[1], e * m[2], e * m[3] };
    auto* __restrict sumLeft = rampSums.data();
    auto* __restrict sumRight = sumLeft + maxBlockSamples;

    // Sample j read right after its own write, count - 1 - j writes ago. All six lines share length
    // and write position: one plan serves them all.
    const auto lag = count - 1;
    FenzoDelayLine::PlannedGlide plan;

    // When planGlide declines, every sample is tapped on its own from the same anchor, with its
    // own writes-ago count.
    if (! leftBands[0].planGlide (anchor, glide, count, lag, plan))
    {
        // Clamped delays, reads across the lines' ends, or a ramp that turns: each sample on its own.
        for (std::size_t j = 0; j < count; ++j)
        {
            const auto tap = FenzoDelayLine::anchoredTap (anchor, glide.scales[j], glide.sinceAnchor[j]);
            const auto writesAgo = lag - j;
            const auto kL = g.b0 * leftBands[0].readLinearTap (tap, writesAgo) + g.b1 * leftBands[1].readLinearTap (tap, writesAgo)
                          + g.b2 * leftBands[2].readLinearTap (tap, writesAgo);
            const auto kR = g.b0 * rightBands[0].readLinearTap (tap, writesAgo) + g.b1 * rightBands[1].readLinearTap (tap, writesAgo)
                          + g.b2 * rightBands[2].readLinearTap (tap, writesAgo);
            sumLeft[j] += g.m0 * kL + g.m1 * kR;
            sumRight[j] += g.m2 * kL + g.m3 * kR;
        }

        return;
    }

    const auto span = static_cast<std::size_t> (plan.available);
    // Each line supplies plan.available contiguous samples from plan.sourceBack; the shared write
    // position makes one plan valid for all six.
    const std::array<const float*, 2 * bandCount> sources { leftBands[0].contiguousFrom (plan.sourceBack, span),
                                                            leftBands[1].contiguousFrom (plan.sourceBack, span),
                                                            leftBands[2].contiguousFrom (plan.sourceBack, span),
                                                            rightBands[0].contiguousFrom (plan.sourceBack, span),
                                                            rightBands[1].contiguousFrom (plan.sourceBack, span),
                                                            rightBands[2].contiguousFrom (plan.sourceBack, span) };
    // A non-negative lowest step selects the rising variant of the glide.
    GlideReads::dispatch<AddGlidingEcho> (glide.steps.lowest >= 0.0, plan.spread, sources, plan, glide.sinceAnchor, g, sumLeft, sumRight, count);
}

std::pair<float, float> SyntheticReflectionField::processSample (float left, float right) noexcept
{
    if (! prepared || ! configured)
        return { 0.0f, 0.0f };

    // Samples that glide read linearly: far cheaper over a block, and nowhere near audibly different.
    const auto gliding = scale.isRunning();
    scale.advance();
    writeInput (left, right);

    // Gliding samples sum in float, as the blocks of a glide do; the others in double.
    double sumLeft = 0.0, sumRight = 0.0;
    const auto sinceAnchor = scale.current - glideAnchorScale;
    float glidingLeft = 0.0f, glidingRight = 0.0f;

    for (std::size_t i = 0; i < usedEvents; ++i)
    {
        const auto& event = events[i];
        const auto tierGain = getTierGain (event.tier);

        if (tierGain == 0.0f)
            continue;

        // All six band lines share length and write position, so one tap serves them all.
        const auto delay = gliding ? 0.0 : eventDelaySamples (event, scale.current);
        const auto& b = event.bandGains;
        float kL, kR;

        if (gliding)
        {
            const auto tap = FenzoDelayLine::anchoredTap (glideAnchors[i], scale.current, sinceAnchor);
            kL = b[0] * leftBands[0].readLinearTap (tap) + b[1] * leftBands[1].readLinearTap (tap) + b[2] * leftBands[2].readLinearTap (tap);
            kR = b[0] * rightBands[0].readLinearTap (tap) + b[1] * rightBands[1].readLinearTap (tap) + b[2] * rightBands[2].readLinearTap (tap);
        }
        else
        {
            const auto tap = FenzoDelayLine::cubicTap (delay);
            kL = b[0] * leftBands[0].readTap (tap) + b[1] * leftBands[1].readTap (tap) + b[2] * leftBands[2].readTap (tap);
            kR = b[0] * rightBands[0].readTap (tap) + b[1] * rightBands[1].readTap (tap) + b[2] * rightBands[2].readTap (tap);
        }
        const auto e = tierGain * static_cast<float> (event.polarity);
        const auto& m = widthMaps[i];

        if (gliding)
        {
            // The matrix takes the echo's gain first: one multiply fewer in every block of a glide.
            glidingLeft += (e * m[0]) * kL + (e * m[1]) * kR;
            glidingRight += (e * m[2]) * kL + (e * m[3]) * kR;
        }
        else
        {
            // Steady samples sum in double with the echo's gain applied after the matrix.
            sumLeft += static_cast<double> (e) * static_cast<double> (m[0] * kL + m[1] * kR);
            sumRight += static_cast<double> (e) * static_cast<double> (m[2] * kL + m[3] * kR);
        }
    }

    if (gliding)
    {
        sumLeft = glidingLeft;
        sumRight = glidingRight;
    }

    // A non-finite sum in either channel silences this sample.
    if (! dsp::isFinite (sumLeft) || ! dsp::isFinite (sumRight))
        return { 0.0f, 0.0f };

    return { static_cast<float> (sumLeft), static_cast<float> (sumRight) };
}

void SyntheticReflectionField::processBlock (const float* inLeft, const float* inRight,
                                             float* outLeft, float* outRight, std::size_t count) noexcept
{
    // Missing input or output pointers leave the outputs untouched; a missing right input is read
    // as mono from the left.
    if (! prepared || ! configured || inLeft == nullptr || outLeft == nullptr || outRight == nullptr)
        return;

    if (inRight == nullptr)
        inRight = inLeft;

    // A gliding scale: the samples up to the one that ends the glide as a block, the rest on their own.
    if (count <= maxBlockSamples && scale.isRunning())
    {
        // Example: count 512 with 300 samples left in the glide renders 300 as a ramp block and
        // the other 212 one by one on the settled scale.
        const auto gliding = static_cast<std::size_t> (std::min<std::uint64_t> (count, scale.samplesLeft));

        if (renderScaleRamp (inLeft, inRight, outLeft, outRight, gliding))
        {
            for (auto i = gliding; i < count; ++i)
                std::tie (outLeft[i], outRight[i]) = processSample (inLeft[i], inRight[i]);

            return;
        }
    }

    // Blocks too long for the scratch, or glides renderScaleRamp refused, run one sample at a
    // time.
    if (count > maxBlockSamples || scale.isRunning())
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            const auto [l, r] = processSample (inLeft[i], inRight[i]);
            outLeft[i] = l;
            outRight[i] = r;
        }
        return;
    }

    std::fill (outLeft, outLeft + count, 0.0f);
    std::fill (outRight, outRight + count, 0.0f);
    // The input is written before the echoes are read, so the reads include this block's own
    // samples.
    writeInputBlock (inLeft, inRight, count);

    if (addEchoesContiguously (outLeft, outRight, count))
        return;

    // Cleared again because addEchoesContiguously may have added some echoes before it failed.
    std::fill (outLeft, outLeft + count, 0.0f);
    std::fill (outRight, outRight + count, 0.0f);
    auto* sl = scratchLeft.data();
    auto* sr = scratchRight.data();

    for (std::size_t e = 0; e < usedEvents; ++e)
    {
        const auto& event = events[e];
        const auto gain = getTierGain (event.tier) * static_cast<float> (event.polarity);

        if (gain == 0.0f)
            continue;

        const auto delay = eventDelaySamples (event, scale.current);
        std::fill (sl, sl + count, 0.0f);
        std::fill (sr, sr + count, 0.0f);

        for (std::size_t band = 0; band < bandCount; ++band)
        {
            // Each band read adds into the channel scratch already weighted by its band gain, so
            // the matrix below sees the band sum.
            leftBands[band].addLinearReadBlock (sl, count, delay, event.bandGains[band]);
            rightBands[band].addLinearReadBlock (sr, count, delay, event.bandGains[band]);
        }

        const auto& m = widthMaps[e];
        const auto m0 = gain * m[0], m1 = gain * m[1], m2 = gain * m[2], m3 = gain * m[3];

        for (std::size_t i = 0; i < count; ++i)
        {
            outLeft[i] += m0 * sl[i] + m1 * sr[i];
            outRight[i] += m2 * sl[i] + m3 * sr[i];
        }
    }
}

} // namespace rfenzo
