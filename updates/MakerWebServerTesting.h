#pragma once

#include <juce_core/juce_core.h>

namespace dvn::updates::test
{
/** Moves the maker's web server of a test executable, say to "127.0.0.1:<port>" of a loopback
    HTTPS server; an empty text restores the shipped host. Exists only in test executables.
    Safe from any thread.
*/
void setMakerWebServer (const juce::String& newHost);
} // namespace dvn::updates::test
