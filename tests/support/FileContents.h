#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace rfenzo::test
{
/** True when the file's bytes hold the text anywhere: a look into a built binary for a marker
    that must (or must not) have been linked into it.
*/
inline bool fileContains (const juce::File& file, const char* needle)
{
    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
        return false;

    const std::string_view haystack (static_cast<const char*> (bytes.getData()), bytes.getSize());
    return haystack.find (needle) != std::string_view::npos;
}
} // namespace rfenzo::test
