#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace rfenzo
{
/** True when the bytes are well-formed UTF-8: no stray continuation byte, cut sequence, overlong
    form, surrogate or value past U+10FFFF. Threading: a pure function; any thread.
*/
bool isWellFormedUtf8 (const void* data, size_t numBytes) noexcept;

/** The text of outside bytes, or nothing when they are not well-formed UTF-8.

    The framework's UTF-8 strings trust their bytes: built from malformed bytes, its own text
    functions step past the end of the string. Bytes from a file or a peer go through here first.
    Threading: a pure function; any thread.
*/
std::optional<juce::String> decodeWellFormedUtf8 (const void* data, size_t numBytes);
} // namespace rfenzo
