// The two JSON gates that run before the framework's parser: the strict byte-by-byte check of
// signed documents (whose bytes then go to the parser as they are) and the bounded pre-scan of
// channel messages, the release feed and the update state (given decoded, well-formed text).
// Neither may read past the input (the fuzzer hands over a buffer of exactly its size), and what
// either lets through must be safe for the framework's parser: a strictly valid object or array in
// ASCII must parse (bytes above 0x7f pass the strict check by design and may fail as UTF-8 later), and
// nothing either lets through may make the parser recurse deeply or overflow (the sanitizers
// watch the parser too).

#include "library/FenzoJsonPrescan.h"
#include "library/FenzoSpacePackStrictJson.h"
#include "library/FenzoUtf8.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    constexpr int maxDepth = 32;
    constexpr int maxStringBytes = 8192;

    juce::String message;
    rfenzo::StrictJsonPreflight preflight (data, size, maxDepth, maxStringBytes);
    const bool strictlyValid = preflight.validate (message);
    RFENZO_FUZZ_CHECK (strictlyValid == message.isEmpty(), "a refusal carries a message, an acceptance none: " + message);

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    juce::var parsed;

    if (strictlyValid)
    {
        // The framework parses an object or an array at the root, never a bare value.
        const bool ascii = std::all_of (data, data + size, [] (std::uint8_t byte) { return byte < 0x80; });
        const auto first = text.trimStart()[0];
        const bool container = first == '{' || first == '[';
        const auto result = juce::JSON::parse (text, parsed);

        // The framework refuses an empty key (JSON allows one): refused either way, no fault.
        const bool emptyKey = result.getErrorMessage().contains ("Invalid property name");
        RFENZO_FUZZ_CHECK (result.wasOk() || ! ascii || ! container || emptyKey,
                           "a strictly valid document parses: " + result.getErrorMessage());
    }

    // The pre-scan walks a framework string, which must hold well-formed UTF-8: its callers
    // decode outside bytes with FenzoUtf8 first, as here.
    if (const auto wellFormed = rfenzo::FenzoUtf8::decode (data, size))
        if (rfenzo::FenzoJsonPrescan::isWithinBounds (*wellFormed, maxDepth))
            juce::JSON::parse (*wellFormed, parsed);

    return 0;
}
