#pragma once

#include "engine/FenzoResponseEngine.h"
#include "engine/ResponseProfile.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rfenzo
{

/** What an offline render of an algorithmic space uses. Unset macros keep the profile's default. */
struct OfflineRenderSettings
{
    FenzoResponseSpace space = FenzoResponseSpace::cathedral;
    double sampleRate = 48000.0;
    std::size_t blockSize = 512;
    std::array<std::optional<float>, responseMacroCount> macros {};
};

/** Outcome of preparing an offline render: ok, or a sentence saying what was wrong. */
struct OfflineRenderStatus
{
    bool ok = false;
    std::string message;
};

/** "cathedral", "studio-room", "concrete-stair" or "chamber". */
std::optional<FenzoResponseSpace> parseResponseSpaceName (std::string_view name) noexcept;
std::string_view responseSpaceName (FenzoResponseSpace space) noexcept;

/** "scale", "distance", "decay", "density", "tone", "motion" or "width". */
std::optional<ResponseMacro> parseResponseMacroName (std::string_view name) noexcept;
std::string_view responseMacroName (ResponseMacro macro) noexcept;

/** Renders the wet response of one built-in space without a host, block by block through one
    FenzoResponseEngine, with macros read the way the engine reads them after configuration
    (distance relative to the profile's onset range). The offline tool, the tests and the
    benchmarks all render through this class.

    Threading: one thread at a time. `prepare` allocates; `render` does not allocate, lock or block
    and runs with denormals flushed to zero.
*/
class OfflineResponseRender
{
public:
    /** Prepares and configures the engine for the settings and applies the macros with no ramps
        left running. Refuses an unsupported rate, a block size of 0 and macros outside their range. */
    OfflineRenderStatus prepare (const OfflineRenderSettings& newSettings);

    /** Renders outputLength stereo samples of wet signal into outLeft/outRight. The input is read
        for its first inputLength samples and silence follows; a null inRight is a mono input heard
        on both sides. Does nothing unless prepared. */
    void render (const float* inLeft, const float* inRight, std::size_t inputLength,
                 float* outLeft, float* outRight, std::size_t outputLength) noexcept;

    /** Renders the input held in left/right in place, in blocks of the chosen size, continuing
        where the previous call ended (long runs and benchmarks). A null right is the mono case. */
    void renderInPlace (float* left, float* right, std::size_t numSamples) noexcept;

    /** The space's mid-band decay at the chosen decay macro, in seconds. */
    double getMidDecaySeconds() const noexcept;

    const OfflineRenderSettings& getSettings() const noexcept   { return settings; }
    FenzoResponseEngine& getEngine() noexcept                   { return engine; }
    bool isPrepared() const noexcept                            { return prepared; }

private:
    FenzoResponseEngine engine;
    OfflineRenderSettings settings;
    bool prepared = false;
};

} // namespace rfenzo
