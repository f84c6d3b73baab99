#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace rfenzo
{
/** Which content URLs the content service may fetch, and how a non-web URL is opened.

    isPermittedContentUrl and openLocalContentStream are chosen at link time. The shipped program
    links a form that permits only https and opens nothing else, so no flag, file or argument can
    make it fetch "file://" URLs or talk to a development server. Test executables link a form
    that honours the two flags.

    All functions are stateless and callable from any thread.
*/

/** True when text begins with prefix, comparing ASCII letters without regard to case and every
    other character exactly (the framework's case folding would also match look-alike letters).
*/
bool startsWithAsciiIgnoringCase (const juce::String& text, const char* prefix);

/** True when the URL begins with "https://" in any letter case. */
bool isHttpsContentUrl (const juce::String& url);

/** The URL policy applied to every "downloadUrl" of a catalog and to every fetch.
    Shipped: https only. Test builds: also "file://" with allowFileUrls, and the development
    server on the IPv4 loopback address with allowLoopbackServer.
*/
bool isPermittedContentUrl (const juce::String& url, bool allowFileUrls, bool allowLoopbackServer);

/** Opens a permitted URL that is not an http or https URL. Shipped: always nullptr. */
std::unique_ptr<juce::InputStream> openLocalContentStream (const juce::String& url);
} // namespace rfenzo
