#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace rfenzo
{
/** The one way text from outside (channel frames, command-line arguments, file and folder names,
    file contents) becomes a framework string.

    The framework's UTF-8 conversion trusts its input: an invalid sequence makes it read past the
    end of the bytes and, without a length, write past the end of the string it builds. These
    functions read exactly the bytes given, accept only well-formed UTF-8 (no overlong form, no
    surrogate, nothing above U+10FFFF, no sequence cut short) without a NUL byte, which would cut
    a framework string short, and hand the framework only bytes that passed.

    Stateless; callable from any thread.
*/
struct FenzoUtf8
{
    FenzoUtf8() = delete;

    /** True when the bytes are well-formed UTF-8 without a NUL byte (no bytes at all pass). */
    static bool isWellFormed (const void* data, size_t numBytes) noexcept;

    /** The text of well-formed bytes; nothing when they are not well formed or hold a NUL. */
    static std::optional<juce::String> decode (const void* data, size_t numBytes);

    /** The same for a zero-terminated text, such as a command-line argument or a directory entry's name. */
    static std::optional<juce::String> decode (const char* zeroTerminated);

    static std::optional<juce::String> decode (const juce::MemoryBlock& bytes);
};
} // namespace rfenzo
