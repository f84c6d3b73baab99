#pragma once

#include <juce_core/juce_core.h>

namespace rfenzo
{
/** The framework's JSON text of a value, on one line, with every character outside the basic
    multilingual plane written as itself (UTF-8) instead of as two escaped UTF-16 halves.

    The framework's writer escapes such a character as a surrogate pair, which its own parser reads
    back as two separate halves, so an emoji in a title would not survive a trip through JSON.
    The bell character, which the framework writes as "\a", is written as "\u0007" so the text is
    standard JSON. Everything else is the framework's writing, unchanged.

    Threading: a pure function; call from any thread.
*/
juce::String writeJsonKeepingText (const juce::var& value, int maximumDecimalPlaces);
} // namespace rfenzo
