#pragma once

#include "library/CompiledContentKey.h"
#include "service/FenzoContentServiceConfig.h"
#include "service/FenzoSpaceContentService.h"

#include <functional>
#include <optional>
#include <vector>

namespace rfenzo
{
/** Everything the content service program is built with: decided by the program's entry and
    the build, handed to the program as values. Plain value.
*/
struct FenzoContentServiceProgramSettings
{
    juce::File contentRoot;                             /**< "Catalog", "Staging", "Spaces" live below it */
    std::vector<FenzoTrustedContentKey> trustedKeys;    /**< an empty list makes every signed catalog fail */
    FenzoSpacePackLimits limits;
    FenzoContentServiceConfig config;
};

//==============================================================================
/** The content service program from its command line to its exit code.

    run() checks the arguments strictly, starts the content service worker and the pipe
    connection, waits in 100 ms steps until the connection has ended and no download,
    verification or installation runs, then shuts the worker down. A download whose channel
    disappears is completed (or fails) before the program ends; it is never cancelled for that.

    Exit codes: 0 normal end, 2 pipe value missing or empty or token shorter than 32 characters,
    3 channel not opened, 4 any other argument list. Nothing below the content root is touched
    before the arguments passed.

    Threading: call run() once, on the program's main thread.
*/
class FenzoContentServiceProgram
{
public:
    FenzoContentServiceProgram() = delete;

    /** Runs the program. makeSettings is called only once the arguments passed. */
    static int run (const juce::StringArray& arguments,
                    const std::function<FenzoContentServiceProgramSettings()>& makeSettings);

    /** Runs the program from its raw command line: an argument that is not well-formed UTF-8
        makes the list one the program does not take (exit code 4).
    */
    static int run (int argc, const char* const* argv,
                    const std::function<FenzoContentServiceProgramSettings()>& makeSettings);

    /** The command line as text, the program path first; nothing when an argument is not
        well-formed UTF-8.
    */
    static std::optional<juce::StringArray> makeArgumentList (int argc, const char* const* argv);

    /** The compiled-in key as the trusted key list: one key when its id is not empty, otherwise none. */
    static std::vector<FenzoTrustedContentKey> makeTrustedKeys (const CompiledContentKey& key);

    static constexpr int waitStepMs = 100;
};
} // namespace rfenzo
