/*
 * Renders a late reverberation tail from a set of feedback branches. Each branch recirculates
 * through a long loop line, a three-band filter whose per-band gains set the decay, and a chain of
 * phase allpasses; the branches' feedback is mixed by a paired rotation before the stereo input is
 * injected and the sum is written back. Each branch's output is a normalised sum of signed,
 * weighted pulse taps read off its loop line, passed through a second allpass chain and projected
 * to stereo. prepare must succeed before configure, and configure before any processing. The scale
 * glide, its anchor and the loop-gain ramp are shared by processSample and the block paths, which
 * keep processSample's order of steps.
 */
#include "engine/VelvetLateField.h"

#include "engine/ResponseProfileValidation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace rfenzo
{

namespace
{
    // Each loop line holds up to 1500 ms, which bounds every period and pulse delay times the
    // scale; reads past it are clamped to the line's maximum.
    constexpr double loopLineMilliseconds = 1500.0;
    // configureBranch refuses any allpass delay longer than these 40 ms lines can hold.
    constexpr double allpassLineMilliseconds = 40.0;
    // These crossovers only stand until configure sets the profile's own.
    constexpr double velvetDefaultLowCrossoverHz = 260.0;
    constexpr double velvetDefaultHighCrossoverHz = 4600.0;
    // The scale glides over 100 ms and decay changes ramp over 100 ms; tone changes and the gain
    // changes a new scale brings ramp over 20 ms.
    constexpr double velvetScaleRampMilliseconds = 100.0;
    constexpr double decayRampMilliseconds = 100.0;
    constexpr double toneRampMilliseconds = 20.0;
    // Capping every band's loop gain below 1 means no band can recirculate without losing level.
    constexpr float maximumLoopGain = 0.99995f;

    // A non-finite delay becomes 0 and any other is held to [0, maximum]; for example -0.5 gives 0
    // and a delay past the line gives its maximum.
    double clampedDelay (double delay, double maximum) noexcept
    {
        return dsp::isFinite (delay) ? dsp::clampDouble (delay, 0.0, maximum) : 0.0;
    }
}

//==============================================================================
void VelvetLateField::AllpassStage::setDelay (double newDelaySamples) noexcept
{
    delaySamples = newDelaySamples;
    // Reading M - 1 behind the last written sample, before writing, delays by exactly M samples.
    tap = FenzoDelayLine::cubicTap (clampedDelay (delaySamples - 1.0, line.getMaximumDelaySamples()));
}

// Schroeder-form allpass: out = z - g·v and the line receives v + g·out. With an empty line only
// the direct term -g·v remains.
float VelvetLateField::AllpassStage::process (float v) noexcept
{
    if (line.isEmpty())
        return -coefficient * v;

    const auto z = line.readTap (tap);
    const auto out = z - coefficient * v;
    line.write (v + coefficient * out);
    return dsp::finiteOrZero (out);
}

RFENZO_VECTOR_CLONES
void VelvetLateField::AllpassStage::processBlock (float* v, std::size_t count) noexcept
{
    // Same fallback as process, so an unprepared stage still applies its direct term.
    if (line.isEmpty())
    {
        for (std::size_t j = 0; j < count; ++j)
            v[j] = -coefficient * v[j];

        return;
    }

    // Each stretch reads only samples written before it starts.
    constexpr std::size_t stretchLimit = 256;
    // A stretch may run only as far as samples already in the line. A tap 40 samples back gives a
    // reach of 37; a tap 3 or fewer back gives 0 and the per-sample path.
    const auto reach = std::min (tap.samplesBack > 3 ? tap.samplesBack - 3 : 0, stretchLimit);

    if (reach == 0)
    {
        for (std::size_t j = 0; j < count; ++j)
            v[j] = process (v[j]);

        return;
    }

    // stretchLimit caps reach, so these stack buffers always hold a whole stretch.
    float delayed[stretchLimit], written[stretchLimit];
    const auto g = coefficient;

    for (std::size_t start = 0; start < count; start += reach)
    {
        const auto n = std::min (reach, count - start);
        auto* x = v + start;
        // The whole stretch is read before any of it is written, which is valid only because reach
        // keeps every read behind the stretch's first write.
        line.readTapBlock (tap, delayed, n);

        for (std::size_t j = 0; j < n; ++j)
        {
            const auto out = delayed[j] - g * x[j];
            written[j] = x[j] + g * out;
            x[j] = out;
        }

        line.writeBlock (written, n);
        // The outputs are zeroed where non-finite after the write, matching the finiteOrZero that
        // process returns.
        dsp::clearNonFinite (x, n);
    }
}

void VelvetLateField::BranchState::updateTaps (float scaleMultiplier) noexcept
{
    // tapScale records the scale the cached taps were built for. configure sets it to -1, which no
    // clamped scale can equal, so the first call always rebuilds.
    if (scaleMultiplier == tapScale)
        return;

    // The line is read before the current sample is written, so every delay is one sample shorter.
    const auto maximum = loopLine.getMaximumDelaySamples();
    const auto s = static_cast<double> (scaleMultiplier);
    // For example, a 480-sample period at scale 1.5 places the loop tap 719 samples back.
    loopTap = FenzoDelayLine::cubicTap (clampedDelay (periodSamples * s - 1.0, maximum));

    for (std::size_t i = 0; i < definition.pulseCount; ++i)
        pulseTaps[i] = FenzoDelayLine::cubicTap (clampedDelay (tapDelaySamples[i] * s - 1.0, maximum));

    tapScale = scaleMultiplier;
}

float VelvetLateField::BranchState::readLoop (float scaleMultiplier, bool scaleSettled) noexcept
{
    if (loopLine.isEmpty())
        return 0.0f;

    // A gliding loop reads cubic too: what a linear read loses in the highs it would lose again on every pass.
    if (! scaleSettled)
    {
        // While gliding, the delay is recomputed from this sample's scale and read at its
        // fractional position, with no cached tap.
        const auto delay = periodSamples * static_cast<double> (scaleMultiplier) - 1.0;
        return dsp::finiteOrZero (loopLine.readUnchecked (clampedDelay (delay, loopLine.getMaximumDelaySamples())));
    }

    // Once settled, the cached taps are rebuilt only if the scale differs from the one they hold.
    updateTaps (scaleMultiplier);
    return dsp::finiteOrZero (loopLine.readTap (loopTap));
}

float VelvetLateField::BranchState::loopFilter (float y) noexcept
{
    const auto bands = splitter.process (y);
    // The splitter's bands sum to its input, so equal band gains act as one plain gain: all three
    // at 0.9 give 0.9·y.
    return gainCurrent[0] * bands.low + gainCurrent[1] * bands.mid + gainCurrent[2] * bands.high;
}

float VelvetLateField::BranchState::feedback (float scaleMultiplier, bool scaleSettled) noexcept
{
    // Order: loop read, band filter, phase allpasses. Rotation and input injection follow in the
    // caller.
    auto v = loopFilter (readLoop (scaleMultiplier, scaleSettled));

    for (auto& stage : phaseAllpasses)
        v = stage.process (v);

    return v;
}

double VelvetLateField::BranchState::tapSum (float scaleMultiplier, bool scaleSettled, float sinceAnchor) noexcept
{
    if (loopLine.isEmpty())
        return 0.0;

    double sum = 0.0;

    // Gliding taps sum in float, as the blocks of a glide do.
    if (! scaleSettled)
    {
        // The float sum matches glidingTapSums, which also sums in float, so either path gives the
        // same tap total during a glide.
        float glidingSum = 0.0f;

        for (std::size_t i = 0; i < definition.pulseCount; ++i)
            if (tapGains[i] != 0.0f)
                glidingSum += tapGains[i] * loopLine.readLinearTap (FenzoDelayLine::anchoredTap (glideAnchors[i], scaleMultiplier, sinceAnchor));

        return static_cast<double> (glidingSum);
    }

    updateTaps (scaleMultiplier);

    // The settled path adds each pulse's float product into a double, as exactTapSums does with
    // its double sums.
    for (std::size_t i = 0; i < definition.pulseCount; ++i)
        if (tapGains[i] != 0.0f)
            sum += static_cast<double> (tapGains[i] * loopLine.readTap (pulseTaps[i]));

    return sum;
}

float VelvetLateField::BranchState::outputChain (float x) noexcept
{
    for (auto& stage : outputAllpasses)
        x = stage.process (x);

    return x;
}

std::size_t VelvetLateField::BranchState::loopReach() const noexcept
{
    // The number of samples a loop stretch may render before its own reads would reach its own
    // writes; 0 when the loop tap is 3 or fewer samples back.
    return loopTap.samplesBack > 3 ? loopTap.samplesBack - 3 : 0;
}

bool VelvetLateField::BranchState::tapsReachBack (std::size_t count) const noexcept
{
    for (std::size_t i = 0; i < definition.pulseCount; ++i)
        if (tapGains[i] != 0.0f && (pulseTaps[i].samplesBack < 4 || pulseTaps[i].samplesBack + count > loopLine.getBufferLength()))
            return false;

    return true;
}

// Inlined so that each caller's vector clone compiles the loops for its own instruction set.
template <typename Sum, typename ReadTap>
__attribute__ ((always_inline)) inline void VelvetLateField::BranchState::sumTaps (std::vector<Sum>& sums, std::vector<float>& scratch, std::size_t count,
                                            ReadTap&& readTap) noexcept
{
    // Summed in Sum, tap by tap in pulse order, as processSample sums them.
    auto* __restrict sum = sums.data();
    auto* __restrict tap = scratch.data();
    // The sums start from zero because each sounding pulse adds into them.
    std::fill (sum, sum + count, Sum {});

    for (std::size_t i = 0; i < definition.pulseCount; ++i)
    {
        const auto gain = tapGains[i];

        // Zero-gain pulses are skipped here as they are in tapSum, so the order of the additions
        // stays the same.
        if (gain == 0.0f)
            continue;

        readTap (i, tap);

        for (std::size_t j = 0; j < count; ++j)
            sum[j] += static_cast<Sum> (gain * tap[j]);
    }

    auto* __restrict x = blockBuffer.data();

    // Normalisation is applied once, to the full sum, as processSample applies it to tapSum's
    // result.
    for (std::size_t j = 0; j < count; ++j)
        x[j] = normalisation * static_cast<float> (sum[j]);
}

RFENZO_VECTOR_CLONES
void VelvetLateField::BranchState::exactTapSums (std::vector<double>& sums, std::vector<float>& scratch, std::size_t count) noexcept
{
    // The taps of the samples just written, read where processSample read them.
    sumTaps (sums, scratch, count, [&] (std::size_t i, float* tap)
    {
        // Called after renderLoops has written this block into the loop line.
        loopLine.readTapBlock (pulseTaps[i], tap, count, count);
    });
}

void VelvetLateField::BranchState::glidingTapSums (const FenzoDelayLine::GlideBlock& glide, std::size_t count, std::vector<float>& sums) noexcept
{
    // The taps of the samples just written, each read at its own sample's delay and summed in
    // float, tap by tap in pulse order, as tapSum does while the scale glides.
    auto* sum = sums.data();
    std::fill (sum, sum + count, 0.0f);
    // The count is capped at maxLatePulses, the number of anchors and gains each branch holds.
    loopLine.addAnchoredTapsBlock (glideAnchors.data(), tapGains.data(), std::min<std::size_t> (definition.pulseCount, maxLatePulses),
                                   glide, sum, count, count);

    auto* x = blockBuffer.data();

    // Normalised in float, as processSample scales the float glidingSum.
    for (std::size_t j = 0; j < count; ++j)
        x[j] = normalisation * sum[j];
}

RFENZO_VECTOR_CLONES
void VelvetLateField::BranchState::linearTapSums (std::size_t count) noexcept
{
    auto* __restrict out = blockBuffer.data();
    std::fill (out, out + count, 0.0f);

    std::array<FenzoDelayLine::LinearStart, maxLatePulses> reads;
    std::array<float, maxLatePulses> gains;
    std::size_t used = 0;
    const auto maximum = loopLine.getMaximumDelaySamples();

    for (std::size_t i = 0; i < definition.pulseCount; ++i)
    {
        if (tapGains[i] == 0.0f)
            continue;

        // The settled delay is constant across the block, so each pulse needs only one contiguous
        // start and one fixed fraction for linear interpolation.
        reads[used] = loopLine.linearStart (count, clampedDelay (tapDelaySamples[i] * static_cast<double> (tapScale), maximum));
        gains[used] = tapGains[i];

        // A null source means the read wraps around the line, and every pulse then takes the plain
        // block read.
        if (reads[used].source == nullptr)
        {
            // Not contiguous (a block as long as the line): the plain reads, pulse by pulse.
            for (std::size_t p = 0; p < definition.pulseCount; ++p)
                loopLine.addLinearReadBlock (out, count, clampedDelay (tapDelaySamples[p] * static_cast<double> (tapScale), maximum), tapGains[p]);

            return;
        }

        ++used;
    }

    // Four pulses per pass keep each sum in a register; every sample still adds the pulses in order.
    std::size_t p = 0;

    // With seven sounding pulses, for example, this loop makes one pass of four and the loop below
    // handles the other three one at a time.
    for (; p + 4 <= used; p += 4)
    {
        const auto* __restrict s0 = reads[p].source;
        const auto* __restrict s1 = reads[p + 1].source;
        const auto* __restrict s2 = reads[p + 2].source;
        const auto* __restrict s3 = reads[p + 3].source;
        const auto f0 = reads[p].fraction, f1 = reads[p + 1].fraction, f2 = reads[p + 2].fraction, f3 = reads[p + 3].fraction;
        const auto g0 = gains[p], g1 = gains[p + 1], g2 = gains[p + 2], g3 = gains[p + 3];

        for (std::size_t j = 0; j < count; ++j)
        {
            auto acc = out[j];
            // With f0 at 0.25, s0[j] at 1 and s0[j + 1] at 3, the interpolated read is 1.5.
            acc += g0 * (s0[j] + f0 * (s0[j + 1] - s0[j]));
            acc += g1 * (s1[j] + f1 * (s1[j + 1] - s1[j]));
            acc += g2 * (s2[j] + f2 * (s2[j + 1] - s2[j]));
            acc += g3 * (s3[j] + f3 * (s3[j + 1] - s3[j]));
            out[j] = acc;
        }
    }

    for (; p < used; ++p)
    {
        const auto* __restrict s0 = reads[p].source;
        const auto f0 = reads[p].fraction, g0 = gains[p];

        for (std::size_t j = 0; j < count; ++j)
            out[j] += g0 * (s0[j] + f0 * (s0[j + 1] - s0[j]));
    }

    // Normalised after all the pulses are added, as the other tap sums are.
    for (std::size_t j = 0; j < count; ++j)
        out[j] = normalisation * out[j];
}

void VelvetLateField::BranchState::clear() noexcept
{
    loopLine.clear();
    splitter.clear();

    for (auto* chain : { &phaseAllpasses, &outputAllpasses })
        for (auto& stage : *chain)
            stage.line.clear();

    // Gains jump to their targets and the step is cleared, so a cleared branch carries no ramp;
    // reset also zeroes the shared ramp counter.
    gainCurrent = gainTarget;
    gainStep = {};
}

//==============================================================================
bool VelvetLateField::prepare (double newSampleRate)
{
    // Both flags drop first, so a failed prepare leaves processing silent until a later prepare
    // and configure succeed.
    prepared = configured = false;

    if (! dsp::isSupportedResponseSampleRate (newSampleRate))
        return false;

    for (auto& branch : branches)
    {
        if (! branch.loopLine.prepare (newSampleRate, loopLineMilliseconds))
            return false;

        // The default crossovers keep the splitter usable until configure sets the profile's own.
        branch.splitter.setCrossovers (newSampleRate, velvetDefaultLowCrossoverHz, velvetDefaultHighCrossoverHz);

        for (auto* chain : { &branch.phaseAllpasses, &branch.outputAllpasses })
        {
            for (auto& stage : *chain)
            {
                if (! stage.line.prepare (newSampleRate, allpassLineMilliseconds))
                    return false;

                stage.sampleRate = newSampleRate;
                // A delay of 1 puts the tap 0 samples back, so each stage delays by one sample
                // until configure sets the profile's delays.
                stage.setDelay (1.0);
            }
        }

        // Allocation failure is reported as false instead of escaping prepare.
        try
        {
            branch.blockBuffer.assign (maxBlockSamples, 0.0f);
            branch.feedbackBuffer.assign (maxBlockSamples, 0.0f);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }

    try
    {
        tapSums.assign (maxBlockSamples, 0.0);
        glidingSums.assign (maxBlockSamples, 0.0f);
        tapScratch.assign (maxBlockSamples, 0.0f);
        rampScales.assign (maxBlockSamples, 0.0f);
        rampSinceAnchor.assign (maxBlockSamples, 0.0f);
        // One row of maxBlockSamples per branch, with branch k's row starting at k *
        // maxBlockSamples.
        rampDelays.assign (lateBranchCount * maxBlockSamples, 0.0);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    // The rate is stored only after every allocation has succeeded. reset then clears the new
    // lines and ends any ramp.
    sampleRate = newSampleRate;
    prepared = true;
    reset();
    return true;
}

bool VelvetLateField::configureBranch (BranchState& branch, const ResponseProfileDefinition& profile, std::size_t index) noexcept
{
    branch.definition = profile.lateBranches[index];
    branch.filter = profile.branchFilters[index];
    // For example, 37.5 ms at 48 kHz gives 1800 samples. The period must exceed 1 because every
    // read is one sample shorter than its delay.
    branch.periodSamples = sampleRate * static_cast<double> (branch.definition.periodMilliseconds) / 1000.0;

    if (! dsp::isFinite (branch.periodSamples) || branch.periodSamples <= 1.0)
        return false;

    const auto lowHz = static_cast<double> (profile.lateLowCrossoverHz);
    // An upper crossover at or above 0.45 times the rate is lowered to that.
    const auto highHz = ThreeBandSplitter::limitHighCrossover (static_cast<double> (profile.lateHighCrossoverHz), sampleRate);

    if (! dsp::isFinite (lowHz) || ! dsp::isFinite (highHz) || lowHz <= 0.0 || highHz <= lowHz)
        return false;

    branch.splitter.setCrossovers (sampleRate, lowHz, highHz);

    for (std::size_t j = 0; j < allpassesPerChain; ++j)
    {
        const auto milliseconds = static_cast<double> (branch.filter.allpassDelayMilliseconds[j]);
        const auto coefficient = branch.filter.allpassCoefficients[j];
        const auto delay = sampleRate * milliseconds / 1000.0;

        // A stage is refused if its delay is not finite or is 1 sample or less, or if its
        // coefficient is not finite or has a magnitude of 0.95 or more.
        if (! dsp::isFinite (milliseconds) || milliseconds <= 0.0 || ! dsp::isFinite (delay) || delay <= 1.0
            || ! dsp::isFinite (coefficient) || std::abs (coefficient) >= 0.95f)
            return false;

        // The phase chain and the output chain share each position's delay and coefficient.
        for (auto* stage : { &branch.phaseAllpasses[j], &branch.outputAllpasses[j] })
        {
            if (delay > stage->line.getMaximumDelaySamples())
                return false;

            stage->setDelay (delay);
            stage->coefficient = coefficient;
        }
    }

    const auto pulseCount = std::min<std::size_t> (branch.definition.pulseCount, maxLatePulses);
    double energy = 0.0;

    for (std::size_t i = 0; i < pulseCount; ++i)
    {
        const auto& pulse = branch.definition.pulses[i];
        energy += static_cast<double> (pulse.gain) * static_cast<double> (pulse.gain);
    }

    // An energy above 1e-12 also proves at least one pulse exists, so minmax_element below never
    // gets an empty range.
    if (! dsp::isFinite (energy) || energy <= 1.0e-12)
        return false;

    // For example, three pulses of gain 0.5 give an energy of 0.75 and a normalisation of about
    // 1.1547.
    branch.normalisation = static_cast<float> (1.0 / std::sqrt (energy));

    // Entries past the pulse count are zeroed.
    for (std::size_t i = 0; i < maxLatePulses; ++i)
        branch.tapDelaySamples[i] = i < pulseCount ? sampleRate * static_cast<double> (branch.definition.pulses[i].timeMilliseconds) / 1000.0
                                                   : 0.0;

    const auto [shortest, longest] = std::minmax_element (branch.tapDelaySamples.begin(), branch.tapDelaySamples.begin() + static_cast<std::ptrdiff_t> (pulseCount));
    branch.shortestPulseSamples = *shortest;
    branch.longestPulseSamples = *longest;

    // -1 forces the next updateTaps call to rebuild every tap for the new delays.
    branch.tapScale = -1.0f;

    return true;
}

bool VelvetLateField::configure (const ResponseProfileDefinition& profile) noexcept
{
    // A refusal midway leaves the field unconfigured, with the branches before it already
    // rewritten.
    configured = false;

    if (! prepared || ! isValidResponseProfile (profile))
        return false;

    for (std::size_t k = 0; k < lateBranchCount; ++k)
        if (! configureBranch (branches[k], profile, k))
            return false;

    if (! projection.configure (profile, sampleRate))
        return false;

    referenceDecaySeconds = decaySeconds = profile.targets.midDecaySeconds;
    minimumDecaySeconds = profile.decayMinSeconds;
    maximumDecaySeconds = profile.decayMaxSeconds;
    referenceDensity = density = dsp::finiteUnitOr (profile.getMacro (ResponseMacro::density).defaultValue, 0.6f);
    referenceTone = tone = dsp::finiteUnitOr (profile.getMacro (ResponseMacro::tone).defaultValue, 0.5f);
    // The scale snaps to 1 without a glide, so the new taps start at their authored delays.
    scale.snapTo (1.0f);
    rotationAngle = profile.feedbackRotationDegrees * dsp::degreesToRadians;
    rotationCos = std::cos (rotationAngle);
    rotationSin = std::sin (rotationAngle);

    // configured is set before these calls because updateLoopGains and updatePulseScales do
    // nothing while it is false.
    configured = true;
    updateLoopGains (toneRampMilliseconds);
    updatePulseScales();
    // reset runs after the gains are computed: clear snaps gainCurrent to the new targets and ends
    // the 20 ms ramp just started.
    reset();
    // The anchors are rebuilt from the new pulse delays at scale 1.
    anchorGlide();
    return true;
}

void VelvetLateField::settle() noexcept
{
    for (auto& branch : branches)
    {
        branch.gainCurrent = branch.gainTarget;
        branch.gainStep = {};
    }

    // The scale ends at its target and the loop-gain ramp counter is cleared along with the
    // per-branch steps.
    scale.finish();
    loopGainSamplesLeft = 0;
}

void VelvetLateField::mapPages() noexcept
{
    for (auto& branch : branches)
    {
        branch.loopLine.mapPages();

        for (auto* chain : { &branch.phaseAllpasses, &branch.outputAllpasses })
            for (auto& stage : *chain)
                stage.line.mapPages();
    }
}

void VelvetLateField::reset() noexcept
{
    lastLoopPeak = 0.0f;

    for (auto& branch : branches)
        branch.clear();

    // The projection's phase restarts along with the cleared lines.
    projection.resetPhase();
    scale.finish();
    loopGainSamplesLeft = 0;
}

//==============================================================================
void VelvetLateField::setDecaySeconds (float newDecaySeconds) noexcept
{
    // Gains are recomputed only when storeClamped returns true.
    if (dsp::storeClamped (newDecaySeconds, decaySeconds, minimumDecaySeconds, maximumDecaySeconds))
        updateLoopGains (decayRampMilliseconds);
}

void VelvetLateField::setDensity (float newDensity) noexcept
{
    if (dsp::storeClamped (newDensity, density, 0.0f, 1.0f))
        updatePulseScales();
}

void VelvetLateField::setTone (float newTone) noexcept
{
    if (dsp::storeClamped (newTone, tone, 0.0f, 1.0f))
        updateLoopGains (toneRampMilliseconds);
}

void VelvetLateField::setScaleMultiplier (float newMultiplier) noexcept
{
    if (! dsp::isFinite (newMultiplier) || sampleRate <= 0.0)
        return;

    // The multiplier is held to [0.25, 2]; for example 3.0 glides to 2.0 over 100 ms. Non-finite
    // values, or an unprepared field, leave the scale as it is.
    scale.rampTo (dsp::clampFloat (newMultiplier, 0.25f, 2.0f), dsp::rampLengthSamples (sampleRate, velvetScaleRampMilliseconds));
    // Re-anchoring at the current scale lets a glide that is interrupted continue from where it
    // has reached.
    anchorGlide();
    // Loop gains depend on the target scale, since a longer loop must lose more per pass for the
    // same decay.
    updateLoopGains (toneRampMilliseconds);
}

void VelvetLateField::anchorGlide() noexcept
{
    // Every pulse read from where the glide starts towards its target.
    glideAnchorScale = scale.current;

    for (auto& branch : branches)
        for (std::size_t i = 0; i < std::min<std::size_t> (branch.definition.pulseCount, maxLatePulses); ++i)
            branch.glideAnchors[i] = FenzoDelayLine::GlideAnchor::of (branch.tapDelaySamples[i], -1, branch.loopLine.getMaximumDelaySamples(),
                                                                      scale.current, scale.target);
}

void VelvetLateField::setMotion (float newMotion) noexcept      { projection.setMotion (newMotion); }
void VelvetLateField::setWidth (float newWidth) noexcept        { projection.setWidth (newWidth); }

VelvetLateField::LoopGains VelvetLateField::getLoopGains (std::size_t branch) const noexcept
{
    // An out-of-range branch gives zero gains.
    if (branch >= lateBranchCount)
        return {};

    const auto& g = branches[branch].gainTarget;
    return { g[0], g[1], g[2] };
}

double VelvetLateField::getPeriodSamples (std::size_t branch) const noexcept
{
    // The period as it is read now, scaled by the current scale and not the target.
    return branch < lateBranchCount ? branches[branch].periodSamples * static_cast<double> (scale.current) : 0.0;
}

float VelvetLateField::getPulseWeight (std::size_t branch, std::size_t pulse) const noexcept
{
    return branch < lateBranchCount && pulse < maxLatePulses ? branches[branch].pulseWeights[pulse] : 0.0f;
}

//==============================================================================
void VelvetLateField::updateLoopGains (double rampMilliseconds) noexcept
{
    if (! configured)
        return;

    // The target scale is used so the gains head for their values at the end of the glide.
    const auto s = static_cast<double> (scale.target);
    // For example, decay 4 s against a reference of 2 s gives r = 2, doubling every band's decay
    // time; the reference is floored at 0.05 s.
    const auto r = static_cast<double> (decaySeconds) / std::max (static_cast<double> (referenceDecaySeconds), 0.05);
    const auto toneOffset = static_cast<double> (tone) - static_cast<double> (referenceTone);
    // Tone 0.7 against a reference of 0.5 gives 2^-0.06, about 0.959, which shortens the low
    // band's decay by about 4%.
    const auto lowTone = std::pow (2.0, -0.3 * toneOffset);
    const auto highTone = static_cast<double> (mapResponseHighFrequencyDecayFactor (tone, referenceTone));
    const auto length = dsp::rampLengthSamples (sampleRate, rampMilliseconds);

    for (auto& branch : branches)
    {
        const auto& filter = branch.filter;
        const std::array<double, 3> decays { std::max (0.05, lowTone * r * filter.lowDecaySeconds),
                                             std::max (0.05, r * filter.midDecaySeconds),
                                             std::max (0.05, highTone * r * filter.highDecaySeconds) };
        // The high band's trim also subtracts the filter's high damping, in dB.
        const std::array<double, 3> trims { filter.bandTrimDb[0], filter.bandTrimDb[1],
                                            static_cast<double> (filter.bandTrimDb[2]) - static_cast<double> (filter.highDampingDb) };

        for (std::size_t band = 0; band < 3; ++band)
        {
            const auto loopSeconds = static_cast<double> (branch.definition.periodMilliseconds) / 1000.0 * s * filter.bandScale[band];
            // A loop of L seconds gains 10^(-3·L/T) per pass, so T/L passes bring it to -60 dB.
            // For example, a 50 ms loop with a 2 s decay gives about 0.841. The trims add dB per
            // second of loop time.
            const auto gain = std::pow (10.0, -3.0 * loopSeconds / decays[band]) * std::pow (10.0, loopSeconds * trims[band] / 20.0);
            const auto target = static_cast<float> (dsp::clampDouble (dsp::finiteOrZero (gain), 0.0, maximumLoopGain));

            branch.gainTarget[band] = target;
            // For example, a current gain of 0.80 with a target of 0.84 over 960 samples gives a
            // step of about 4.2e-5.
            branch.gainStep[band] = (target - branch.gainCurrent[band]) / static_cast<float> (length);
        }
    }

    // A single counter times the ramp for every branch and band.
    loopGainSamplesLeft = length;
}

void VelvetLateField::advanceLoopGains() noexcept
{
    if (loopGainSamplesLeft == 0)
        return;

    // The last step sets each gain exactly to its target, so rounding in the added steps cannot
    // leave it short.
    const auto last = --loopGainSamplesLeft == 0;

    for (auto& branch : branches)
        for (std::size_t band = 0; band < 3; ++band)
            branch.gainCurrent[band] = last ? branch.gainTarget[band] : branch.gainCurrent[band] + branch.gainStep[band];
}

void VelvetLateField::updatePulseScales() noexcept
{
    if (! configured)
        return;

    const auto d = density;
    const auto reference = referenceDensity;

    for (auto& branch : branches)
    {
        const auto pulseCount = std::min<std::size_t> (branch.definition.pulseCount, maxLatePulses);
        double gainEnergy = 0.0, weightedEnergy = 0.0;

        for (std::size_t i = 0; i < pulseCount; ++i)
        {
            const auto& pulse = branch.definition.pulses[i];
            // Below the reference, later pulses fade: with reference 0.6, density 0.3 and position
            // 0.5, w = 1 - 0.3·0.5/0.6 = 0.75. Above it they rise by up to a quarter: density 1 at
            // position 1 gives w = 1.25.
            const auto w = d <= reference ? 1.0f - (reference - d) * pulse.position / std::max (reference, 1.0e-6f)
                                          : 1.0f + (d - reference) * 0.25f * pulse.position / std::max (1.0f - reference, 1.0e-6f);
            const auto g2 = static_cast<double> (pulse.gain) * static_cast<double> (pulse.gain);
            branch.pulseWeights[i] = w;
            gainEnergy += g2;
            weightedEnergy += static_cast<double> (w) * static_cast<double> (w) * g2;
        }

        // Keeps each branch's output energy where the authored pulses put it.
        const auto k = static_cast<float> (std::sqrt (gainEnergy / std::max (weightedEnergy, 1.0e-12)));

        for (std::size_t i = 0; i < maxLatePulses; ++i)
        {
            if (i < pulseCount)
            {
                const auto& pulse = branch.definition.pulses[i];
                branch.pulseWeights[i] *= k;
                // The tap gain is the pulse's sign times its gain times its weight after k has
                // been applied.
                branch.tapGains[i] = static_cast<float> (pulse.sign) * pulse.gain * branch.pulseWeights[i];
            }
            else
            {
                // Unused pulses get zero weight and zero gain, so the tap loops skip them.
                branch.pulseWeights[i] = 0.0f;
                branch.tapGains[i] = 0.0f;
            }
        }
    }
}

void VelvetLateField::rotateFeedback (std::array<float, lateBranchCount>& f) const noexcept
{
    // Pairs (0,1) and (2,3) are rotated, then pairs (0,2) and (1,3), by the same angle. Each step
    // is orthogonal, so the feedback's total energy is kept.
    const auto c = rotationCos, s = rotationSin;
    const auto a0 = c * f[0] - s * f[1];
    const auto a1 = s * f[0] + c * f[1];
    const auto a2 = c * f[2] - s * f[3];
    const auto a3 = s * f[2] + c * f[3];
    f[0] = c * a0 - s * a2;
    f[1] = c * a1 - s * a3;
    f[2] = s * a0 + c * a2;
    f[3] = s * a1 + c * a3;
}

//==============================================================================
std::pair<float, float> VelvetLateField::processSample (float left, float right) noexcept
{
    // An unprepared or unconfigured field gives silence.
    if (! prepared || ! configured)
        return { 0.0f, 0.0f };

    // The scale and gains advance before anything is read, so this sample already uses the new
    // values; the block paths advance in the same order.
    scale.advance();
    advanceLoopGains();

    const auto l = dsp::finiteOrZero (left);
    const auto r = dsp::finiteOrZero (right);
    const auto& inject0 = projection.getRow (0);
    const auto& inject1 = projection.getRow (1);
    const auto s = scale.current;
    const auto settled = ! scale.isRunning();
    const auto sinceAnchor = s - glideAnchorScale;

    std::array<float, lateBranchCount> feedbacks {}, outputs {};

    for (std::size_t k = 0; k < lateBranchCount; ++k)
    {
        auto& branch = branches[k];
        // Both feedback and taps are read before this sample's write, so they see only earlier
        // samples.
        feedbacks[k] = branch.feedback (s, settled);
        const auto x = branch.normalisation * static_cast<float> (branch.tapSum (s, settled, sinceAnchor));
        outputs[k] = branch.outputChain (x);
    }

    // A zero angle is the identity, so the rotation is skipped.
    if (rotationAngle != 0.0f)
        rotateFeedback (feedbacks);

    for (std::size_t k = 0; k < lateBranchCount; ++k)
        branches[k].loopLine.write (inject0[k] * l + inject1[k] * r + feedbacks[k]);

    return projection.project (outputs);
}

// Stretches need every loop tap more than 3 samples back and, for exact taps, every sounding pulse
// within the block's reach.
bool VelvetLateField::rendersInStretches (std::size_t count, bool exactTaps) const noexcept
{
    for (const auto& branch : branches)
        if (branch.loopReach() == 0 || (exactTaps && ! branch.tapsReachBack (count)))
            return false;

    return true;
}

void VelvetLateField::renderLoops (const float* inLeft, const float* inRight, std::size_t count, bool sampleOrder,
                                   const double* glidingDelays, std::size_t glidingReach) noexcept
{
    // One reach for all the branches: the shortest of their loop reaches, or the reach given for a
    // glide.
    std::size_t reach = count;

    for (const auto& branch : branches)
        reach = std::min (reach, glidingDelays != nullptr ? glidingReach : branch.loopReach());

    const auto& inject0 = projection.getRow (0);
    const auto& inject1 = projection.getRow (1);
    std::array<float*, lateBranchCount> f {};

    for (std::size_t k = 0; k < lateBranchCount; ++k)
        f[k] = branches[k].feedbackBuffer.data();

    // Each stretch reads the loops only where they were written before it starts.
    for (std::size_t start = 0; start < count; start += reach)
    {
        const auto n = std::min (reach, count - start);

        for (std::size_t k = 0; k < lateBranchCount; ++k)
        {
            auto& branch = branches[k];
            auto* y = branch.feedbackBuffer.data() + start;

            if (glidingDelays != nullptr)
                branch.loopLine.readGlidingBlock (glidingDelays + k * maxBlockSamples + start, y, n, 0);
            else
                branch.loopLine.readTapBlock (branch.loopTap, y, n);

            dsp::clearNonFinite (y, n);
        }

        // While the gains ramp, each sample advances them once before filtering it, as
        // processSample does, so block and sample paths step through the same gains.
        if (loopGainSamplesLeft > 0)
        {
            for (std::size_t j = start; j < start + n; ++j)
            {
                advanceLoopGains();

                for (std::size_t k = 0; k < lateBranchCount; ++k)
                    f[k][j] = branches[k].loopFilter (f[k][j]);
            }
        }
        else
        {
            // The four filters side by side: each recursion waits on its last sample, not on the others.
            for (std::size_t j = start; j < start + n; ++j)
                for (std::size_t k = 0; k < lateBranchCount; ++k)
                    f[k][j] = branches[k].loopFilter (f[k][j]);
        }

        // The phase allpasses run over the whole stretch after the loop filter, matching the
        // per-sample order.
        for (std::size_t k = 0; k < lateBranchCount; ++k)
            for (auto& stage : branches[k].phaseAllpasses)
                stage.processBlock (f[k] + start, n);

        if (rotationAngle != 0.0f)
        {
            for (std::size_t j = start; j < start + n; ++j)
            {
                std::array<float, lateBranchCount> v { f[0][j], f[1][j], f[2][j], f[3][j] };
                rotateFeedback (v);

                for (std::size_t k = 0; k < lateBranchCount; ++k)
                    f[k][j] = v[k];
            }
        }

        for (std::size_t k = 0; k < lateBranchCount; ++k)
        {
            auto* __restrict w = f[k];
            const auto g0 = inject0[k], g1 = inject1[k];

            // The block form has always added the feedback first, processSample the input first.
            if (sampleOrder)
                for (std::size_t j = start; j < start + n; ++j)
                    w[j] = g0 * dsp::finiteOrZero (inLeft[j]) + g1 * dsp::finiteOrZero (inRight[j]) + w[j];
            else
                for (std::size_t j = start; j < start + n; ++j)
                    w[j] = w[j] + g0 * dsp::finiteOrZero (inLeft[j]) + g1 * dsp::finiteOrZero (inRight[j]);

            // Each stretch is written before the next one reads, which is what the reach limit
            // relies on.
            branches[k].loopLine.writeBlock (w + start, n);

            // A running maximum of the written values; the callers reset it to 0 before rendering.
            for (std::size_t j = start; j < start + n; ++j)
                lastLoopPeak = std::max (lastLoopPeak, std::abs (w[j]));
        }
    }
}

void VelvetLateField::addBranchOutputs (float* outLeft, float* outRight, std::size_t count) noexcept
{
    // The static gains serve only when the projection is not moving, because motion switches
    // processBlock to projectExactOutputs.
    const auto& staticLeft = projection.getStaticLeft();
    const auto& staticRight = projection.getStaticRight();

    for (std::size_t k = 0; k < lateBranchCount; ++k)
    {
        auto& branch = branches[k];
        // Linear reads at the settled tapScale that processBlock set through updateTaps.
        branch.linearTapSums (count);

        auto* x = branch.blockBuffer.data();

        for (auto& stage : branch.outputAllpasses)
            stage.processBlock (x, count);

        const auto leftGain = staticLeft[k];
        const auto rightGain = staticRight[k];

        for (std::size_t j = 0; j < count; ++j)
        {
            outLeft[j] += x[j] * leftGain;
            outRight[j] += x[j] * rightGain;
        }
    }
}

void VelvetLateField::projectExactOutputs (float* outLeft, float* outRight, std::size_t count) noexcept
{
    for (auto& branch : branches)
    {
        // Double sums in pulse order at the cached cubic taps, which processSample also uses.
        branch.exactTapSums (tapSums, tapScratch, count);

        for (auto& stage : branch.outputAllpasses)
            stage.processBlock (branch.blockBuffer.data(), count);
    }

    projection.projectBlock ({ branches[0].blockBuffer.data(), branches[1].blockBuffer.data(),
                               branches[2].blockBuffer.data(), branches[3].blockBuffer.data() },
                             outLeft, outRight, count);
}

bool VelvetLateField::renderScaleRamp (const float* inLeft, const float* inRight,
                                       float* outLeft, float* outRight, std::size_t count) noexcept
{
    // Each sample's scale as processSample advances it; the glide stays running throughout.
    auto* scales = rampScales.data();
    // tabulateNext fills the next count scales without advancing the ramp.
    const auto [lowest, highest] = scale.tabulateNext (scales, count);

    // A refusal here leaves the scale untouched, so the caller falls back to per-sample rendering.
    if (! dsp::isFinite (lowest) || ! dsp::isFinite (highest) || lowest < 0.0f)
        return false;

    // Delays grow with the scale, so the block's shortest and longest lie at its extremes. The
    // loops render in stretches that end before their reads reach what the stretch writes; each
    // tap must read only samples written before its own, and none the block has overwritten.
    std::size_t reach = count;

    for (const auto& branch : branches)
    {
        const auto maximum = branch.loopLine.getMaximumDelaySamples();
        const auto shortestLoop = clampedDelay (branch.periodSamples * static_cast<double> (lowest) - 1.0, maximum);

        // Each loop read must lie at least 4 samples back at the shortest scale of the block.
        if (branch.loopLine.isEmpty() || shortestLoop < 4.0)
            return false;

        // A cubic read's newest sample lies less than two samples past its delay.
        reach = std::min (reach, static_cast<std::size_t> (shortestLoop) - 2);

        // Checked for every pulse, sounding or not: the shortest and the longest decide.
        const auto shortest = clampedDelay (branch.shortestPulseSamples * static_cast<double> (lowest) - 1.0, maximum);
        const auto longest = clampedDelay (branch.longestPulseSamples * static_cast<double> (highest) - 1.0, maximum);

        // The shortest pulse must lie at least 3 samples back, and the longest, extended by count
        // plus 4, must still fit in the buffer.
        if (shortest < 3.0 || longest + static_cast<double> (count) + 4.0 > static_cast<double> (branch.loopLine.getBufferLength()))
            return false;
    }

    // The ramp is advanced only after every check has passed.
    scale.advanceTabulated (scales, count);

    for (std::size_t k = 0; k < lateBranchCount; ++k)
    {
        const auto& branch = branches[k];
        const auto maximum = branch.loopLine.getMaximumDelaySamples();
        auto* delays = rampDelays.data() + k * maxBlockSamples;

        // Each branch's loop delay for each sample, stored in that branch's row for renderLoops.
        for (std::size_t j = 0; j < count; ++j)
            delays[j] = clampedDelay (branch.periodSamples * static_cast<double> (scales[j]) - 1.0, maximum);
    }

    // How far the taps' anchored positions move between samples tells their reads how they drift.
    auto* sinceAnchor = rampSinceAnchor.data();

    for (std::size_t j = 0; j < count; ++j)
        sinceAnchor[j] = scales[j] - glideAnchorScale;

    const FenzoDelayLine::GlideBlock glide { scales, sinceAnchor, lowest, highest, dsp::stepRange (sinceAnchor, count) };

    lastLoopPeak = 0.0f;
    // sampleOrder is set so that the loop writes add input and feedback in processSample's order.
    renderLoops (inLeft, inRight, count, true, rampDelays.data(), reach);

    for (auto& branch : branches)
    {
        branch.glidingTapSums (glide, count, glidingSums);

        for (auto& stage : branch.outputAllpasses)
            stage.processBlock (branch.blockBuffer.data(), count);
    }

    projection.projectBlock ({ branches[0].blockBuffer.data(), branches[1].blockBuffer.data(),
                               branches[2].blockBuffer.data(), branches[3].blockBuffer.data() },
                             outLeft, outRight, count);
    return true;
}

void VelvetLateField::processBlock (const float* inLeft, const float* inRight,
                                    float* outLeft, float* outRight, std::size_t count) noexcept
{
    if (! prepared || ! configured || inLeft == nullptr || outLeft == nullptr || outRight == nullptr)
        return;

    if (inRight == nullptr)
        inRight = inLeft;

    // A gliding scale: the samples before the one that ends the glide as a block, that one on its
    // own (processSample reads it at the settled taps), the rest as any other block.
    if (count <= maxBlockSamples && scale.samplesLeft > 1)
    {
        // For example, with 300 glide samples left and a count of 512, 299 are rendered by the
        // ramp, sample 299 ends the glide through processSample, and the remaining 212 go through
        // processBlock again.
        const auto gliding = static_cast<std::size_t> (std::min<std::uint64_t> (count, scale.samplesLeft - 1));

        if (renderScaleRamp (inLeft, inRight, outLeft, outRight, gliding))
        {
            if (gliding == count)
                return;

            const auto [l, r] = processSample (inLeft[gliding], inRight[gliding]);
            outLeft[gliding] = l;
            outRight[gliding] = r;
            const auto done = gliding + 1;

            // By then the glide has ended, so the remainder takes the settled paths.
            if (done < count)
                processBlock (inLeft + done, inRight + done, outLeft + done, outRight + done, count - done);

            // The settling sample went unmeasured.
            lastLoopPeak = std::numeric_limits<float>::infinity();
            return;
        }
    }

    // While the loop gains ramp or motion moves, the taps read as processSample reads them.
    const auto exactTaps = loopGainSamplesLeft > 0 || projection.isMoving();

    // The taps must hold the current scale before rendersInStretches, because loopReach and
    // tapsReachBack read the cached taps.
    if (count <= maxBlockSamples && ! scale.isRunning())
        for (auto& branch : branches)
            branch.updateTaps (scale.current);

    // Per-sample rendering runs for blocks that are too long, for a scale still gliding (including
    // a ramp that refused) and for taps too close for stretches.
    if (count > maxBlockSamples || scale.isRunning() || ! rendersInStretches (count, exactTaps))
    {
        lastLoopPeak = std::numeric_limits<float>::infinity();

        for (std::size_t j = 0; j < count; ++j)
        {
            const auto [l, r] = processSample (inLeft[j], inRight[j]);
            outLeft[j] = l;
            outRight[j] = r;
        }
        return;
    }

    lastLoopPeak = 0.0f;
    renderLoops (inLeft, inRight, count, exactTaps);

    if (exactTaps)
    {
        projectExactOutputs (outLeft, outRight, count);
        return;
    }

    // The outputs are cleared first because addBranchOutputs adds each branch's share into them.
    std::fill (outLeft, outLeft + count, 0.0f);
    std::fill (outRight, outRight + count, 0.0f);
    addBranchOutputs (outLeft, outRight, count);
}

} // namespace rfenzo
