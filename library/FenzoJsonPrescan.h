#pragma once

#include <juce_core/juce_core.h>

namespace rfenzo
{
/** A cheap single pass over JSON text that runs before the framework's parser sees it.

    The framework's parser recurses once per nesting level and accumulates integer digits in a
    signed 64-bit value without an overflow check, so a peer could exhaust the stack or make it
    overflow. This pass refuses text that nests objects and arrays deeper than the given depth, and
    any number whose value does not fit a signed 64-bit integer, whatever its notation (a huge
    exponent too, because the value may later be read as an integer). It follows the parser's own
    reading of the text (strings in double or single quotes, backslash escapes) so brackets and
    digits inside strings are ignored. It validates nothing else: a text that passes may still fail
    to parse.

    Threading: stateless; call from any thread.
*/
class FenzoJsonPrescan
{
public:
    static constexpr int defaultMaximumDepth = 32;

    /** True when the text stays within the nesting depth and every number fits a 64-bit integer. */
    static bool isWithinBounds (const juce::String& text, int maximumDepth = defaultMaximumDepth);
};
} // namespace rfenzo
