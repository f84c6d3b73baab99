/*
 * Gives test executables a mutex-guarded host override. An empty override falls back to the
 * shipped host.
 */
#include "updates/MakerWebServer.h"
#include "updates/MakerWebServerTesting.h"

#include <mutex>

namespace dvn::updates
{
namespace
{
std::mutex hostMutex;
juce::String testHost;
} // namespace

namespace test
{
void setMakerWebServer (const juce::String& newHost)
{
    const std::lock_guard<std::mutex> lock (hostMutex);
    testHost = newHost;
}
} // namespace test

juce::String getMakerWebServer()
{
    const std::lock_guard<std::mutex> lock (hostMutex);
    return testHost.isNotEmpty() ? testHost : juce::String (shippedMakerWebServer);
}
} // namespace dvn::updates
