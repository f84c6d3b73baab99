/*
 * Builds the feed and download-page addresses on whichever maker host getMakerWebServer returns.
 */
#include "updates/MakerWebServer.h"

namespace dvn::updates
{
juce::String getFeedUrl (const juce::String& productId)
{
    return "https://" + getMakerWebServer() + "/plugin-updates/v1/" + productId + ".json";
}

juce::String getDownloadPageUrl (const juce::String& productId)
{
    return "https://" + getMakerWebServer() + "/downloads/" + productId;
}
} // namespace dvn::updates
