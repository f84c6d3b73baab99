/*
 * Provides the equal-power gain curve, a block-based crossfade between two response engines, and a
 * two-engine transition that swaps the heard and the spare engine. Callers run prepare, then
 * configureInitial, then stageSpace and requestStagedTransition per change. processBlock plays the
 * active engine until a requested transition starts at a block boundary. It then flips
 * activeIndex, remembers the outgoing engine, and hands both engines and transitionPosition to
 * ResponseCrossfade::render, which advances that position. Once the position reaches the crossfade
 * length, the state returns to idle and the rest of the block comes from the new engine alone.
 */
#include "engine/FenzoResponseTransition.h"
#include "engine/FenzoDspMath.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace rfenzo
{

namespace
{
constexpr double quarterTurn = std::numbers::pi / 2.0;
} // namespace

//==============================================================================
EqualPowerGains equalPowerGains (std::uint64_t position, std::uint64_t length) noexcept
{
    // A zero length or a finished position yields the fully-in pair, so a crossfade that is over
    // or empty never lets the old engine back in.
    if (length == 0 || position >= length)
        return { 0.0f, 1.0f };

    if (position == 0)
        return { 1.0f, 0.0f };

    // Example: length 24000 and position 12000 give an angle of pi/4, so both gains are about
    // 0.7071 and their squares sum to 1.
    const auto angle = quarterTurn * static_cast<double> (position) / static_cast<double> (length);
    return { static_cast<float> (std::cos (angle)), static_cast<float> (std::sin (angle)) };
}

bool ResponseCrossfade::prepare (std::uint64_t newLengthSamples, std::uint64_t maximumBlock)
{
    // Keeping the length at least 1 makes the step division and the position test in render well
    // defined. At 48 kHz and 0.5 s the length is 24000 and the step is pi/48000.
    lengthSamples = std::max<std::uint64_t> (newLengthSamples, 1);
    const auto step = quarterTurn / static_cast<double> (lengthSamples);
    stepCos = std::cos (step);
    stepSin = std::sin (step);

    try
    {
        // The scratch holds at most one maximum-sized block for the outgoing engine, and render
        // splits longer calls into pieces of this size. The length and step are already updated
        // when this allocation fails.
        oldLeft.assign (static_cast<std::size_t> (std::max<std::uint64_t> (maximumBlock, 1)), 0.0f);
        oldRight.assign (oldLeft.size(), 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    return true;
}

std::uint64_t ResponseCrossfade::render (FenzoResponseEngine& outgoing, FenzoResponseEngine& incoming,
                                         float* left, float* right, std::uint64_t numSamples,
                                         std::uint64_t& position) noexcept
{
    // An empty scratch means no successful prepare. A position at or past the length means the
    // crossfade is over, so 0 is returned and the caller renders the block itself.
    if (left == nullptr || position >= lengthSamples || oldLeft.empty())
        return 0;

    // Example: length 24000, position 23900 and a 512-sample block give 100 crossfaded samples.
    const auto total = std::min (numSamples, lengthSamples - position);

    for (std::uint64_t done = 0; done < total;)
    {
        // A block larger than the scratch is worked through in pieces, each with its own exact
        // starting gains.
        const auto count = static_cast<std::size_t> (std::min<std::uint64_t> (total - done, oldLeft.size()));
        auto* newLeft = left + done;
        auto* newRight = right != nullptr ? right + done : nullptr;

        // The outgoing engine processes zeroed scratch in place, so its output is its tail on
        // silence. The right scratch is passed only for stereo blocks so that both engines use the
        // same mono or stereo form.
        std::fill_n (oldLeft.data(), count, 0.0f);
        std::fill_n (oldRight.data(), count, 0.0f);
        outgoing.processBlock (oldLeft.data(), newRight != nullptr ? oldRight.data() : nullptr, count);
        // The incoming engine processes the caller's buffers in place, so those buffers hold its
        // output before they are mixed.
        incoming.processBlock (newLeft, newRight, count);

        // Rotating (cos, sin) by a fixed step keeps trigonometry out of the sample loop; a piece is
        // at most a few thousand steps, far too few for the rotation to drift audibly.
        const auto first = equalPowerGains (position, lengthSamples);
        double outGain = first.out;
        double inGain = first.in;

        for (std::size_t i = 0; i < count; ++i)
        {
            // Clamping keeps rounding in the rotation from pushing a gain slightly above 1 or
            // below 0.
            const auto gOut = static_cast<float> (std::clamp (outGain, 0.0, 1.0));
            const auto gIn = static_cast<float> (std::clamp (inGain, 0.0, 1.0));
            newLeft[i] = dsp::finiteOrZero (gOut * oldLeft[i] + gIn * newLeft[i]);

            if (newRight != nullptr)
                newRight[i] = dsp::finiteOrZero (gOut * oldRight[i] + gIn * newRight[i]);

            // Angle addition: cos(a+s) = cos a cos s - sin a sin s and sin(a+s) = sin a cos s +
            // cos a sin s. The temporary keeps the old outGain available for the inGain update.
            const auto rotatedOut = outGain * stepCos - inGain * stepSin;
            inGain = inGain * stepCos + outGain * stepSin;
            outGain = rotatedOut;
        }

        // The shared position advances per piece, so the next piece's exact gains and the caller's
        // end test both see it.
        position += count;
        done += count;
    }

    return total;
}

//==============================================================================
bool FenzoResponseTransition::prepare (double newSampleRate, std::uint64_t newMaximumBlock)
{
    // Both flags are cleared first, so any failure below leaves the object unprepared and
    // processBlock leaves buffers untouched.
    configured = false;
    state = State::unprepared;

    if (! std::isfinite (newSampleRate) || newSampleRate <= 0.0 || newMaximumBlock == 0)
        return false;

    for (auto& engine : engines)
        if (! engine.prepare (newSampleRate, newMaximumBlock))
            return false;

    // Example: 44100 Hz x 0.5 s rounds to 22050 crossfade samples.
    if (! crossfade.prepare (static_cast<std::uint64_t> (std::llround (newSampleRate * crossfadeSeconds)), newMaximumBlock))
        return false;

    sampleRate = newSampleRate;
    activeIndex = 0;
    outgoingIndex = 0;
    transitionPosition = 0;
    queued = false;
    transitionRequested = false;
    state = State::idle;
    return true;
}

bool FenzoResponseTransition::configureInitial (FenzoResponseSpace space) noexcept
{
    if (state == State::unprepared)
        return false;

    // Every engine must accept the profile before any index or space changes. A refusal leaves the
    // object unconfigured, so processBlock does nothing.
    for (auto& engine : engines)
    {
        if (! engine.configure (getResponseProfile (space)))
        {
            configured = false;
            return false;
        }
    }

    // Both engines get the same space, the stored parameters and a cleared state, so either one
    // can serve as the active engine.
    for (std::size_t i = 0; i < rendererCount; ++i)
    {
        engines[i].setParameters (parameters);
        engines[i].reset();
        spaces[i] = space;
    }

    activeIndex = 0;
    outgoingIndex = 0;
    transitionPosition = 0;
    queued = false;
    transitionRequested = false;
    configured = true;
    state = State::idle;
    return true;
}

bool FenzoResponseTransition::stageSpace (FenzoResponseSpace space) noexcept
{
    // While a crossfade runs, both engines are being heard, so the space waits in the queue. It is
    // also queued before configureInitial.
    if (! configured || state == State::transitioning)
    {
        queueLatestSpace (space);
        return false;
    }

    // The spare is always 1 - activeIndex, so staging while already staged rebuilds the engine
    // that was staged.
    auto& engine = spare();

    if (! engine.configure (getResponseProfile (space)))
        return false;

    engine.setParameters (parameters);
    engine.reset();
    spaces[1 - activeIndex] = space;
    transitionPosition = 0;
    // A transition requested for an earlier staged space is dropped, so the caller must request
    // again for this one.
    transitionRequested = false;
    state = State::staged;

    // The queue is cleared only when it names the space just staged, so staging a different space
    // directly keeps the queued one.
    if (queued && queuedSpace == space)
        queued = false;

    return true;
}

void FenzoResponseTransition::queueLatestSpace (FenzoResponseSpace space) noexcept
{
    queuedSpace = space;
    queued = true;
}

bool FenzoResponseTransition::stagePendingSpace() noexcept
{
    // During a crossfade stageSpace re-queues the same space and returns false, so the queue
    // survives until a later call.
    return queued && stageSpace (queuedSpace);
}

bool FenzoResponseTransition::requestStagedTransition() noexcept
{
    if (! configured || state != State::staged)
        return false;

    // Only a flag is set here; processBlock performs the swap at the start of its next block.
    transitionRequested = true;
    return true;
}

void FenzoResponseTransition::setParameters (const FenzoResponseParameters& newParameters) noexcept
{
    parameters = newParameters;

    if (! configured)
        return;

    // While a space is staged, only the spare receives the new macros and the heard engine keeps
    // its old ones. During a crossfade, the active engine is the incoming one.
    if (state == State::staged)
        spare().setParameters (parameters);
    else
        engines[activeIndex].setParameters (parameters);
}

void FenzoResponseTransition::reset() noexcept
{
    if (! configured)
        return;

    for (auto& engine : engines)
        engine.reset();

    // The active engine gets the stored parameters again after clearing. The staged space is
    // abandoned because the state returns to idle.
    engines[activeIndex].setParameters (parameters);
    transitionPosition = 0;
    queued = false;
    transitionRequested = false;
    state = State::idle;
}

void FenzoResponseTransition::processBlock (float* left, float* right, std::uint64_t numSamples) noexcept
{
    if (left == nullptr || ! configured)
        return;

    if (state != State::transitioning)
    {
        if (state != State::staged || ! transitionRequested)
        {
            engines[activeIndex].processBlock (left, right, numSamples);
            return;
        }

        // The swap happens only here, at a block boundary: the heard engine becomes the outgoing
        // one and the staged engine becomes active.
        transitionRequested = false;
        transitionPosition = 0;
        outgoingIndex = activeIndex;
        activeIndex = 1 - activeIndex;
        state = State::transitioning;
    }

    const auto rendered = crossfade.render (engines[outgoingIndex], engines[activeIndex],
                                            left, right, numSamples, transitionPosition);

    // While the position is short of the length, render has consumed the whole block.
    if (transitionPosition < crossfade.getLength())
        return;

    state = State::idle;

    // Example: position 23900 of 24000 at a 512-sample block leaves 412 samples for the new engine
    // alone, written after the 100 crossfaded ones.
    if (rendered < numSamples)
        engines[activeIndex].processBlock (left + rendered, right != nullptr ? right + rendered : nullptr,
                                           numSamples - rendered);
}

float FenzoResponseTransition::getTransitionProgress() const noexcept
{
    if (state != State::transitioning)
        return 0.0f;

    // The cap guards against a position past the length; the length is never 0 after prepare.
    return static_cast<float> (std::min (static_cast<double> (transitionPosition)
                                             / static_cast<double> (crossfade.getLength()), 1.0));
}

const FenzoResponseEngine* FenzoResponseTransition::getRendererAddress (std::size_t index) const noexcept
{
    return index < rendererCount ? &engines[index] : nullptr;
}

const FenzoOnsetDelay* FenzoResponseTransition::getOnsetStorageAddress (std::size_t index, std::size_t channel) const noexcept
{
    return index < rendererCount ? &engines[index].getOnsetDelay (channel) : nullptr;
}

} // namespace rfenzo
