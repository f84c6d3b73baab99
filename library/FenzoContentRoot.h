#pragma once

#include <juce_core/juce_core.h>

namespace rfenzo
{
/** The content folder both programs share: "Quillory/R-Fenzo" below the user's application-data
    directory. It holds "Spaces", "Staging", "Quarantine" and "Catalog".

    Resolved on every call from the framework's user application-data location, which follows the
    user's home directory (HOME), so a test points it at a temporary home by setting HOME before
    calling. Nothing is created here. Safe from any thread.
*/
juce::File getFenzoContentRoot();

/** The content folder below a given application-data directory. */
juce::File getFenzoContentRoot (const juce::File& userApplicationDataDirectory);
} // namespace rfenzo
