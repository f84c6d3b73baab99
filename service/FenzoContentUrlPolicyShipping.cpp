#include "service/FenzoContentUrlPolicy.h"

namespace rfenzo
{
// The shipped program fetches over https and nothing else; the flags only matter in test builds.
bool isPermittedContentUrl (const juce::String& url, bool, bool)
{
    return isHttpsContentUrl (url);
}

std::unique_ptr<juce::InputStream> openLocalContentStream (const juce::String&)
{
    return nullptr;
}
} // namespace rfenzo
