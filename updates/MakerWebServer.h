#pragma once

#include <juce_core/juce_core.h>

namespace dvn::updates
{
/** The host of the maker's web server in this build: a placeholder until the real one is known. */
inline constexpr const char* shippedMakerWebServer = "www.drevonics.example";

/** The maker's web server, as a host name (optionally with ":port"), nothing else.

    Chosen at link time: the shipped plug-in links a form that returns the fixed host of this
    build; test executables link a form whose host a test may move to a loopback server.
*/
juce::String getMakerWebServer();

/** "https://" + the maker's web server + "/plugin-updates/v1/" + product + ".json". */
juce::String getFeedUrl (const juce::String& productId);

/** "https://" + the maker's web server + "/downloads/" + product: the page that offers releases. */
juce::String getDownloadPageUrl (const juce::String& productId);
} // namespace dvn::updates
