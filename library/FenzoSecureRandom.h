#pragma once

#include <juce_core/juce_core.h>

namespace rfenzo
{
/*  Secrets and identifiers that another process must not be able to guess: the channel's token,
    its directory name and the content requests' ids. They come from OpenSSL's generator (seeded
    by the kernel), never from a general-purpose random generator such as juce::Random, which
    juce::Uuid uses and whose seed is the clock.

    Pure functions of the generator; any thread. When the generator fails, which OpenSSL reports
    only when it cannot be seeded at all, the result is empty text and the caller refuses to go on.
*/

/** 2 x byteCount lower-case hexadecimal digits of secure random bytes, or empty text. */
juce::String makeSecureRandomHex (int byteCount);

/** A random (version 4) UUID's text as juce::Uuid writes it: 32 lower-case hexadecimal digits,
    no dashes. Empty when the generator fails. */
juce::String makeSecureUuidText();
} // namespace rfenzo
