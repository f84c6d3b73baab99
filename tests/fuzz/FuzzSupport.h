#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

/*  What every fuzz target shares: a property check that stops the run like a crash (so the
    fuzzer keeps the input), a private scratch folder that also serves as HOME, and byte helpers.
    Each target is one process on one thread.
*/

/** Fails the run with the input kept when a property does not hold. */
#define RFENZO_FUZZ_CHECK(condition, what) \
    do { if (! (condition)) rfenzo::fuzz::failProperty (#condition, what, __FILE__, __LINE__); } while (false)

namespace rfenzo::fuzz
{
[[noreturn]] void failProperty (const char* condition, const juce::String& what, const char* file, int line);

/** A fresh folder in /dev/shm (else the system's temporary folder) for this process, removed at exit.
    The first call also points HOME (and so the user's application-data folder) into it,
    so nothing a target does can touch the real home. */
const juce::File& scratchFolder();

/** The input as a block of exactly its bytes. */
juce::MemoryBlock toBlock (const std::uint8_t* data, size_t size);

/** True when the bytes are well-formed UTF-8 without a NUL byte (FenzoUtf8's rule). The framework
    decodes other bytes into unrelated characters, even control characters, so
    round-trip properties hold only for well-formed text; the sanitizers still watch the rest. */
bool isWellFormedUtf8 (const std::uint8_t* data, size_t size);

/** True when any text holds a UTF-16 surrogate: the framework's parser reads an escaped surrogate
    pair as two such halves instead of one character, so such text cannot round-trip exactly. */
bool holdsSurrogates (std::initializer_list<juce::String> texts);

/** Every file, folder and link below a folder, recursively, links not followed. */
juce::Array<juce::File> everythingBelow (const juce::File& folder);
} // namespace rfenzo::fuzz
