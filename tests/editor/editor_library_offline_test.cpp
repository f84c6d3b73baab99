// A first run without a reachable library, with real processes: the test build of the content
// service program asks a loopback content server that has no catalog, as an offline machine's
// would fail. The downloads view's status card says why; its Retry, clicked as the pointer clicks,
// shows that it runs and then that the library is still unavailable, and since when.
#include "editor/PluginEditor.h"
#include "tests/editor/SurfaceTestSupport.h"
#include "tests/processor/InstalledPackHome.h"
#include "tests/service/LoopbackContentServer.h"
#include "tests/support/fixtures/FixtureDirectory.h"
#include "updates/MakerWebServerTesting.h"

#include <cstdlib>

using namespace rfenzo;
using namespace rfenzo::test;

namespace
{
const juce::String firstRunFailure ("Catalog refresh failed; no verified catalog is available yet.");

class EditorLibraryOffline : public ::testing::Test
{
protected:
    EditorLibraryOffline()
    {
        EXPECT_TRUE (server.isRunning());
        ::setenv ("RFENZO_TEST_CATALOG_URL", server.getUrl ("catalog.json").toRawUTF8(), 1);
        ::setenv ("RFENZO_TEST_SIGNATURE_URL", server.getUrl ("catalog.sig").toRawUTF8(), 1);
        ::setenv ("RFENZO_TEST_LOOPBACK_PORT", juce::String (server.getPort()).toRawUTF8(), 1);

        dvn::updates::test::setMakerWebServer ("127.0.0.1:9");
        rig->prepareToPlay (48000.0, 512);
        editor.reset (dynamic_cast<RFenzoAudioProcessorEditor*> (rig->createEditor()));
        pointer = putOnDesktop (*editor);
    }

    ~EditorLibraryOffline() override
    {
        editor.reset();
        pump (20);
        dvn::updates::test::setMakerWebServer ({});
    }

    /** The library's status card, or nullptr while there is none. */
    ui::FenzoUiPrototype::SpaceCardButton* statusCard()
    {
        const auto& cards = Probe::presentations (editor->getSurface());

        for (size_t i = 0; i < cards.size(); ++i)
            if (ui::FenzoUiPrototype::isLibraryStatusCard (cards[i]))
                return &Probe::card (editor->getSurface(), i);

        return nullptr;
    }

    juce::String statusLine()
    {
        auto* card = statusCard();
        return card != nullptr ? Probe::presentations (editor->getSurface())[(size_t) card->getIndex()].descriptors : juce::String();
    }

    ScopedHome home;
    FixtureDirectory site { "rfenzo-offline-site" };   // no catalog: every request fails
    LoopbackContentServer server { site.getDirectory(), {} };
    ProcessorRig rig;
    std::unique_ptr<RFenzoAudioProcessorEditor> editor;
    std::unique_ptr<DesktopPointer> pointer;
};
} // namespace

TEST_F (EditorLibraryOffline, RetryShowsThatItRunsThenThatTheLibraryIsStillUnavailable)
{
    pointer->click (Probe::button (editor->getSurface(), "DOWNLOADS"));
    ASSERT_TRUE (Probe::downloadsOnly (editor->getSurface()));

    // The editor's start-up refresh fails: the card says why and offers its Retry.
    ASSERT_TRUE (pumpUntil ([&] { return statusLine() == firstRunFailure; }, 60000))
        << rig->getContentClientSnapshot().status.message;
    ASSERT_TRUE (pumpUntil ([&] { return visibleButtonReading (*statusCard(), "Retry") != nullptr; }));
    const auto requestsBefore = server.getRequestCount();

    pointer->click (*visibleButtonReading (*statusCard(), "Retry"));
    EXPECT_EQ (visibleButtonReading (*statusCard(), "Retry"), nullptr);
    auto* busy = visibleButtonReading (*statusCard(), "Retrying...");
    ASSERT_NE (busy, nullptr) << "the card shows at once that it retries";
    EXPECT_FALSE (busy->isEnabled());

    // The service fails again: the card says so, since when, and offers the Retry again.
    ASSERT_TRUE (pumpUntil ([&] { return statusLine().startsWith ("Still unavailable at "); }, 60000)) << statusLine();
    EXPECT_TRUE (statusLine().endsWith (firstRunFailure));
    EXPECT_NE (visibleButtonReading (*statusCard(), "Retry"), nullptr);
    EXPECT_TRUE (statusCard()->getTooltip().contains ("Last attempt at "));
    EXPECT_GT (server.getRequestCount(), requestsBefore) << "the Retry reached the library";
}
