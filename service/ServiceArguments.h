#pragma once

#include <juce_core/juce_core.h>

namespace rfenzo
{
/** The content service's command line, checked strictly.

    The list must be exactly: program path, "--pipe", directory, "--token", token.
*/
struct ServiceArguments
{
    enum class Outcome
    {
        valid,
        missingPipeOrShortToken,   /**< exit code 2 */
        unexpectedArgumentList     /**< exit code 4 */
    };

    Outcome outcome = Outcome::unexpectedArgumentList;
    juce::String pipeDirectory;
    juce::String token;

    static constexpr int minimumTokenLength = 32;

    /** Checks a full argument list whose first item is the program path. */
    static ServiceArguments parse (const juce::StringArray& arguments);
};

/** Process exit codes of the content service. */
enum ServiceExitCode
{
    serviceExitNormal = 0,
    serviceExitBadPipeOrToken = 2,
    serviceExitChannelNotOpened = 3,
    serviceExitBadArguments = 4
};
} // namespace rfenzo
