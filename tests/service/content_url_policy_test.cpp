#include "service/FenzoContentUrlPolicy.h"
#include "service/FenzoContentUrlPolicyTesting.h"

#include <gtest/gtest.h>

namespace rfenzo
{
namespace
{
struct UrlCase
{
    const char* url;
    bool allowFileUrls;
    bool allowLoopbackServer;
    bool permitted;
};

void PrintTo (const UrlCase& c, std::ostream* os)
{
    *os << c.url << (c.allowFileUrls ? " +file" : "") << (c.allowLoopbackServer ? " +loopback" : "");
}

class ContentUrlPolicyTest : public ::testing::TestWithParam<UrlCase>
{
protected:
    void SetUp() override   { test::setLoopbackContentServerPort (48731); }
};

TEST_P (ContentUrlPolicyTest, PermitsOnlyWhatTheFlagsAllow)
{
    const auto& c = GetParam();
    SCOPED_TRACE (testing::Message() << c.url << " file=" << c.allowFileUrls << " loopback=" << c.allowLoopbackServer);
    EXPECT_EQ (isPermittedContentUrl (juce::String::fromUTF8 (c.url), c.allowFileUrls, c.allowLoopbackServer), c.permitted);
}

INSTANTIATE_TEST_SUITE_P (Table, ContentUrlPolicyTest, ::testing::Values (
    UrlCase { "https://content.example/packs/a-v1.rfenzopack", false, false, true },
    UrlCase { "HTTPS://CONTENT.EXAMPLE/x", false, false, true },
    UrlCase { "hTtPs://content.example/x", false, false, true },
    UrlCase { "https:/content.example/x", true, true, false },
    UrlCase { "http://content.example/catalog.json", true, true, false },
    UrlCase { "ftp://content.example/catalog.json", true, true, false },
    UrlCase { "", true, true, false },
    // Look-alike letters must not pass as ASCII ones (U+017F LATIN SMALL LETTER LONG S).
    UrlCase { "http\xc5\xbf://content.example/x", true, true, false },

    UrlCase { "file:///tmp/pack-v1.rfenzopack", false, false, false },
    UrlCase { "file:///tmp/pack-v1.rfenzopack", false, true, false },
    UrlCase { "file:///tmp/pack-v1.rfenzopack", true, false, true },
    UrlCase { "FILE:///tmp/anything", true, false, true },

    UrlCase { "http://127.0.0.1:48731/catalog.json", false, false, false },
    UrlCase { "http://127.0.0.1:48731/catalog.json", true, false, false },
    UrlCase { "http://127.0.0.1:48731/catalog.json", false, true, true },
    UrlCase { "http://127.0.0.1:48731/catalog.sig", false, true, true },
    UrlCase { "http://127.0.0.1:48731/catalog.json.sig", false, true, false },
    UrlCase { "http://127.0.0.1:48731/catalog.json?x=1", false, true, false },
    UrlCase { "http://127.0.0.1:48731/fixture.hall-v1.rfenzopack", false, true, true },
    UrlCase { "http://127.0.0.1:48731/fixture.hall-v0001.rfenzopack", false, true, true },
    UrlCase { "http://127.0.0.1:48731/fixture-v1-v2.rfenzopack", false, true, true },
    UrlCase { "http://127.0.0.1:48731/fixture.hall-v000.rfenzopack", false, true, false },
    UrlCase { "http://127.0.0.1:48731/fixture.hall-v.rfenzopack", false, true, false },
    UrlCase { "http://127.0.0.1:48731/fixture.hall-v1a.rfenzopack", false, true, false },
    UrlCase { "http://127.0.0.1:48731/-hall-v1.rfenzopack", false, true, false },
    UrlCase { "http://127.0.0.1:48731/hall.-v1.rfenzopack", false, true, false },
    UrlCase { "http://127.0.0.1:48731/fixture..hall-v1.rfenzopack", false, true, false },
    UrlCase { "http://127.0.0.1:48731/fixture.-hall-v1.rfenzopack", false, true, false },
    UrlCase { "http://127.0.0.1:48731/Fixture.hall-v1.rfenzopack", false, true, false },
    UrlCase { "http://127.0.0.1:48731/fixture.hall-v1.RFENZOPACK", false, true, false },
    UrlCase { "http://127.0.0.1:48731/-v1.rfenzopack", false, true, false },
    UrlCase { "http://127.0.0.1:48731/packs/hall-v1.rfenzopack", false, true, false },
    UrlCase { "http://127.0.0.1:48732/catalog.json", false, true, false },
    UrlCase { "http://127.0.0.1:4873/catalog.json", false, true, false },
    UrlCase { "http://localhost:48731/catalog.json", false, true, false },
    UrlCase { "HTTP://127.0.0.1:48731/catalog.json", false, true, false },
    UrlCase { "http://127.0.0.1:48731@evil.example/catalog.json", false, true, false }));

TEST (ContentUrlPolicy, PackIdsUpTo128CharactersAreServedFromTheLoopbackServer)
{
    test::setLoopbackContentServerPort (48731);
    const auto prefix = juce::String ("http://127.0.0.1:48731/");

    EXPECT_TRUE (isPermittedContentUrl (prefix + juce::String::repeatedString ("a", 128) + "-v7.rfenzopack", false, true));
    EXPECT_FALSE (isPermittedContentUrl (prefix + juce::String::repeatedString ("a", 129) + "-v7.rfenzopack", false, true));
}

TEST (ContentUrlPolicy, TestBuildsFollowTheConfiguredLoopbackPort)
{
    test::setLoopbackContentServerPort (50123);
    EXPECT_TRUE (isPermittedContentUrl ("http://127.0.0.1:50123/catalog.json", false, true));
    EXPECT_FALSE (isPermittedContentUrl ("http://127.0.0.1:48731/catalog.json", false, true));
    test::setLoopbackContentServerPort (48731);
}
} // namespace
} // namespace rfenzo
