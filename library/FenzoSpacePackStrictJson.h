#pragma once

#include <juce_core/juce_core.h>

#include <set>

namespace rfenzo
{
/** A strict byte-by-byte JSON check that runs before the framework's lenient parser sees a
    signed document, so that two readers can never see different documents behind one signature.

    Refuses duplicate keys, trailing data, comments, trailing commas, literals in any other case,
    numbers outside the JSON grammar or (as integers) outside 64 bits, "\u0000" escapes, control
    bytes in strings, strings longer than the string limit and nesting deeper than the depth limit.
    Messages begin with "Manifest" whatever the document is.

    Internal to the space-pack code. One object checks one document once, on one thread; the
    bytes must outlive it.
*/
class StrictJsonPreflight
{
public:
    StrictJsonPreflight (const void* data, size_t numBytes, int maxDepthIn, int maxStringBytesIn) noexcept;

    /** Checks the whole document; on failure writes one message sentence. */
    bool validate (juce::String& message);

private:
    bool checkValue (int depth);
    bool checkObject (int depth);
    bool checkArray (int depth);
    template <typename CheckElement>
    bool checkElements (unsigned char closing, CheckElement&& checkElement);
    bool checkString (juce::String* decodedKey);
    bool checkNumber();
    bool checkLiteral (const char* literal);
    void skipWhitespace() noexcept;
    bool atEnd() const noexcept                  { return position >= size; }
    unsigned char peek() const noexcept          { return atEnd() ? 0 : bytes[position]; }
    bool failSyntax();
    bool fail (const juce::String& newMessage);

    const unsigned char* bytes;
    size_t size;
    size_t position = 0;
    int maxDepth;
    int maxStringBytes;
    juce::String failureMessage;
};
} // namespace rfenzo
