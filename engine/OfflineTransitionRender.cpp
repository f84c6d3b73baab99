/*
 * Renders an offline change from one built-in space to another. prepare checks the settings and
 * the change against both spaces, rounds the change time up to a block boundary, resolves each
 * space's macros into parameters and allocates either a crossfading transition or a slot handoff.
 * render copies the input into the output buffers, pads them with silence, then processes them in
 * place block by block and switches space at the block whose start equals the change sample.
 * Parameters, change sample and the chosen renderer are state that prepare leaves for render, so
 * render needs a successful prepare first.
 */
#include "engine/OfflineTransitionRender.h"

#include "engine/FenzoDspMath.h"
#include "engine/ScopedFlushToZero.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

namespace rfenzo
{

namespace
{
    // The epoch of the single change a render makes; renderNatural resets desiredEpoch to 0 first,
    // so storing this value marks the change as wanted.
    constexpr std::uint64_t changeEpoch = 1;

    // %g prints a bound such as 0.5 as "0.5" without trailing zeros; the zeroed 32-byte buffer is
    // filled by snprintf, which truncates if needed.
    std::string formatNumber (float value)
    {
        char text[32] {};
        std::snprintf (text, sizeof (text), "%g", static_cast<double> (value));
        return text;
    }

    /** The first macro outside the space's range, as the sentence OfflineResponseRender uses. */
    std::string findMacroOutOfRange (const OfflineRenderSettings& settings, FenzoResponseSpace space)
    {
        const auto& profile = getResponseProfile (space);

        // Macros are checked in enum order, so the first failing one is the one reported; unset
        // macros are skipped.
        for (std::size_t i = 0; i < responseMacroCount; ++i)
        {
            const auto& value = settings.macros[i];
            const auto& range = profile.macros[i];

            // Written as a negated conjunction so a NaN value, which fails both comparisons, is
            // also reported as out of range.
            if (value.has_value() && ! (*value >= range.minimum && *value <= range.maximum))
                return "The " + std::string (responseMacroName (static_cast<ResponseMacro> (i))) + " macro must lie within "
                       + formatNumber (range.minimum) + " and " + formatNumber (range.maximum) + ".";
        }

        // Empty means every set macro fits this space.
        return {};
    }

    // Resolves the decay macro as a render would, the stored value or this space's default, then
    // maps it through the profile.
    double midDecaySeconds (const OfflineRenderSettings& settings, FenzoResponseSpace space) noexcept
    {
        const auto& profile = getResponseProfile (space);
        const auto decay = settings.macros[static_cast<std::size_t> (ResponseMacro::decay)]
                               .value_or (profile.getMacro (ResponseMacro::decay).defaultValue);
        return static_cast<double> (mapResponseMidDecaySeconds (profile, decay));
    }
}

// Each unset macro falls back to this space's own default, so the same settings can give the two
// spaces of a change different parameters.
FenzoResponseParameters offlineResponseParameters (const OfflineRenderSettings& settings, FenzoResponseSpace space) noexcept
{
    const auto& profile = getResponseProfile (space);
    const auto macro = [&] (ResponseMacro m)
    {
        return settings.macros[static_cast<std::size_t> (m)].value_or (profile.getMacro (m).defaultValue);
    };

    return { macro (ResponseMacro::scale), macro (ResponseMacro::distance), macro (ResponseMacro::decay),
             macro (ResponseMacro::density), macro (ResponseMacro::tone), macro (ResponseMacro::motion),
             macro (ResponseMacro::width), true };
}

//==============================================================================
OfflineRenderStatus OfflineTransitionRender::prepare (const OfflineRenderSettings& newSettings,
                                                      const OfflineSpaceChange& newChange)
{
    // Cleared first so any early refusal leaves the renderer unprepared; settings and change are
    // stored even when refused, so the getters show what was asked.
    prepared = false;
    settings = newSettings;
    change = newChange;

    if (! dsp::isSupportedResponseSampleRate (settings.sampleRate))
        return { false, "The sample rate must be above 9200 Hz and at most 192000 Hz." };

    if (settings.blockSize == 0)
        return { false, "The block size must be at least 1 sample." };

    if (! std::isfinite (change.atSeconds) || change.atSeconds < 0.0)
        return { false, "The change of space must come at a finite time of 0 seconds or later." };

    // The one set of stored macros must fit both spaces, since each space hears the same chosen
    // values.
    for (const auto space : { settings.space, change.space })
        if (auto message = findMacroOutOfRange (settings, space); ! message.empty())
            return { false, std::move (message) };

    for (const auto space : { settings.space, change.space })
        if (! isValidResponseProfile (getResponseProfile (space)))
            return { false, "The response engine refused the space's profile." };

    const auto block = static_cast<std::uint64_t> (settings.blockSize);
    const auto requested = static_cast<std::uint64_t> (std::llround (change.atSeconds * settings.sampleRate));
    // Rounds the time to the nearest sample, then up to a multiple of the block size, because the
    // render loops switch only at block starts. Example: 1.0 s at 48000 Hz with 512-sample blocks
    // gives 48000, which is 93.75 blocks, so 94 blocks or 48128.
    changeSample = (requested + block - 1) / block * block;
    firstParameters = offlineResponseParameters (settings, settings.space);
    secondParameters = offlineResponseParameters (settings, change.space);

    try
    {
        // Both renderers are released before allocating, so only the one this change needs is
        // held; a bad_alloc from make_unique becomes a refusal instead of an exception.
        transition.reset();
        handoff.reset();

        if (change.natural)
            handoff = std::make_unique<FenzoResponseSlotHandoff>();
        else
            transition = std::make_unique<FenzoResponseTransition>();
    }
    catch (const std::bad_alloc&)
    {
        return { false, "There is not enough memory for the renderers." };
    }

    // Dereferences only the renderer just created, chosen by the same flag.
    const auto ready = change.natural ? handoff->prepare (settings.sampleRate, block)
                                      : transition->prepare (settings.sampleRate, block);

    if (! ready)
        return { false, "The response engines could not be prepared for this sample rate and block size." };

    prepared = true;
    return { true, {} };
}

bool OfflineTransitionRender::render (const float* inLeft, const float* inRight, std::size_t inputLength,
                                      float* outLeft, float* outRight, std::size_t outputLength) noexcept
{
    // Nothing is written when unprepared or when either output is null.
    if (! prepared || outLeft == nullptr || outRight == nullptr)
        return false;

    // A null left input means silence; otherwise at most outputLength samples are copied even when
    // inputLength is longer.
    const auto copied = inLeft != nullptr ? std::min (inputLength, outputLength) : 0;
    // Mono input: the left channel is copied to both outputs.
    const auto* sourceRight = inRight != nullptr ? inRight : inLeft;

    if (copied > 0)
    {
        std::copy (inLeft, inLeft + copied, outLeft);
        std::copy (sourceRight, sourceRight + copied, outRight);
    }

    // Everything after the copied samples is zeroed, so the tail carries only the response to
    // silence.
    std::fill (outLeft + copied, outLeft + outputLength, 0.0f);
    std::fill (outRight + copied, outRight + outputLength, 0.0f);

    // Flush-to-zero lasts only for the processing below and ends when render returns.
    const ScopedFlushToZero flushToZero;
    return change.natural ? renderNatural (outLeft, outRight, outputLength)
                          : renderCrossfade (outLeft, outRight, outputLength);
}

bool OfflineTransitionRender::renderCrossfade (float* left, float* right, std::size_t numSamples) noexcept
{
    // Parameters are set before configureInitial so the first space starts from its own resolved
    // macros; every render configures the first space again.
    transition->setParameters (firstParameters);

    if (! transition->configureInitial (settings.space))
        return false;

    for (std::size_t start = 0; start < numSamples; start += settings.blockSize)
    {
        // changeSample is a multiple of blockSize, so it can equal a block start exactly; when it
        // lies at or past numSamples no block matches and the change is not heard.
        if (start == changeSample)
        {
            // Staging applies the stored macros. The new space takes its own defaults for the unset
            // ones: stored while it is staged they reach only the spare, and staging again starts
            // the spare from them instead of ramping towards them.
            if (! transition->stageSpace (change.space))
                return false;

            transition->setParameters (secondParameters);

            if (! transition->stageSpace (change.space) || ! transition->requestStagedTransition())
                return false;
        }

        // The last block may be shorter than blockSize.
        const auto count = std::min (settings.blockSize, numSamples - start);
        transition->processBlock (left + start, right + start, count);
    }

    return true;
}

bool OfflineTransitionRender::renderNatural (float* left, float* right, std::size_t numSamples) noexcept
{
    // Reset so the epoch stored at the change is new for this render.
    desiredEpoch.store (0);

    if (! handoff->configureInitial (settings.space, firstParameters))
        return false;

    handoff->setNaturalTransition (true);

    for (std::size_t start = 0; start < numSamples; start += settings.blockSize)
    {
        if (start == changeSample)
        {
            // Adoption applies the stored macros to the new engine; storing them keeps the old one as it is.
            handoff->storeParameters (secondParameters);
            // The epoch is stored before staging, and the same atomic is handed to staging and to
            // every processBlock.
            desiredEpoch.store (changeEpoch);

            // Any result other than published ends the render with false and the output only
            // partly rendered.
            if (handoff->workerStageSpace (change.space, secondParameters, changeEpoch, &desiredEpoch)
                != FenzoResponseSlotHandoff::StageResult::published)
                return false;
        }

        const auto count = std::min (settings.blockSize, numSamples - start);
        handoff->processBlock (left + start, right + start, count, std::nullopt, &desiredEpoch);
    }

    return true;
}

double OfflineTransitionRender::getLongestMidDecaySeconds() const noexcept
{
    // 0 when unprepared; otherwise the larger of the two spaces' mid decays, each using its own
    // default decay when the macro is unset.
    return prepared ? std::max (midDecaySeconds (settings, settings.space), midDecaySeconds (settings, change.space)) : 0.0;
}

} // namespace rfenzo
