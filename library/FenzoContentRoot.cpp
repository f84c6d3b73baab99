/*
 * Resolves the shared content folder; the no-argument form passes the framework's user
 * application-data location to the explicit form.
 */
#include "library/FenzoContentRoot.h"

namespace rfenzo
{
juce::File getFenzoContentRoot()
{
    return getFenzoContentRoot (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
}

juce::File getFenzoContentRoot (const juce::File& userApplicationDataDirectory)
{
    return userApplicationDataDirectory.getChildFile ("Quillory").getChildFile ("R-Fenzo");
}
} // namespace rfenzo
