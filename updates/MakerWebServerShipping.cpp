/*
 * Links the fixed shipped host as the maker's web server.
 */
#include "updates/MakerWebServer.h"

namespace dvn::updates
{
juce::String getMakerWebServer()
{
    return shippedMakerWebServer;
}
} // namespace dvn::updates
