// Download & Load with real processes: the editor's request goes through the processor and its
// content client to the test build of the content service program, which fetches the pack from a
// loopback content server and installs it into the test's home; the editor's poll then rescans
// the installed catalog and selects the pack, unless the user chose another space meanwhile. And
// the missing saved space's Repair, clicked while the editor's automatic catalog refresh runs.
#include "editor/PluginEditor.h"
#include "tests/editor/SurfaceTestSupport.h"
#include "tests/processor/InstalledPackHome.h"
#include "tests/processor/PublishedPack.h"
#include "tests/processor/StateChunkFiles.h"
#include "updates/MakerWebServerTesting.h"

using namespace rfenzo;
using namespace rfenzo::test;

namespace
{
using Status = FenzoLibraryStatus;

class EditorDownloadAndLoad : public ::testing::Test
{
protected:
    explicit EditorDownloadAndLoad (const LoopbackContentServer::Options& serving = {})
        : published (hallPack(), serving)
    {
        dvn::updates::test::setMakerWebServer ("127.0.0.1:9");
        rig->prepareToPlay (48000.0, 512);
        editor.reset (dynamic_cast<RFenzoAudioProcessorEditor*> (rig->createEditor()));
        editor->addToDesktop (0);
        editor->setVisible (true);
        pointer = std::make_unique<DesktopPointer> (*editor);
    }

    ~EditorDownloadAndLoad() override
    {
        editor.reset();
        pump (20);
        dvn::updates::test::setMakerWebServer ({});
    }

    ui::FenzoUiPrototype& surface()     { return editor->getSurface(); }

    /** Position of the card of the hall pack in this state, or -1. */
    int hallCard (Status status)
    {
        const auto& cards = Probe::presentations (surface());

        for (size_t i = 0; i < cards.size(); ++i)
            if (cards[i].spaceId == "fixture.hall" && cards[i].libraryStatus == status)
                return (int) i;

        return -1;
    }

    /** Runs the editor (its 30 Hz poll included) until the condition holds; false after 60 s. */
    static bool runUntil (const std::function<bool()>& condition)
    {
        return pumpUntil (condition, 60000);
    }

    /** Counts the selections the processor goes through while the editor runs for a while. */
    std::vector<FenzoPluginSpace> selectionsWhileRunning (int milliseconds)
    {
        std::vector<FenzoPluginSpace> seen { rig->getSelectedSpace() };
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

        while (juce::Time::getMillisecondCounter() < end)
        {
            pump (10);

            if (rig->getSelectedSpace() != seen.back())
                seen.push_back (rig->getSelectedSpace());
        }

        return seen;
    }

    ScopedHome home;
    PublishedPack published;
    ProcessorRig rig;
    std::unique_ptr<RFenzoAudioProcessorEditor> editor;
    std::unique_ptr<DesktopPointer> pointer;
};

LoopbackContentServer::Options catalogHeldBack()
{
    LoopbackContentServer::Options options;
    options.mode = "hold";
    options.only = "catalog.json";
    return options;
}

/** The editor opens while the server holds the catalog back: its automatic refresh runs until
    the test releases it. */
class EditorDuringTheAutomaticRefresh : public EditorDownloadAndLoad
{
protected:
    EditorDuringTheAutomaticRefresh() : EditorDownloadAndLoad (catalogHeldBack()) {}

    // Saved before any editor starts the content service program, which takes the home it is
    // started in.
    static void SetUpTestSuite()       { waitingForTheHall = stateWaitingForTheHall(); }
    static void TearDownTestSuite()    { waitingForTheHall.reset(); }

    static inline juce::MemoryBlock waitingForTheHall;

    /** The card of the missing saved space, or nullptr. */
    const ui::FenzoSpacePresentation* missingCard()
    {
        for (const auto& card : Probe::presentations (surface()))
            if (card.missingSavedSpace)
                return &card;

        return nullptr;
    }
};
} // namespace

TEST_F (EditorDownloadAndLoad, TheInstalledPackIsSelectedOnceOnTheFirstPollThatListsIt)
{
    // The editor's start-up request brings the catalog; the pack shows as a download card.
    ASSERT_TRUE (runUntil ([&] { return hallCard (Status::availableToDownload) >= 0; }));
    ASSERT_TRUE (surface().dispatchLibraryContentAction (hallCard (Status::availableToDownload),
                                                        FenzoLibraryContentAction::downloadAndLoad));

    std::vector<FenzoPluginSpace> selections { rig->getSelectedSpace() };
    ASSERT_TRUE (runUntil ([&]
    {
        if (rig->getSelectedSpace() != selections.back())
            selections.push_back (rig->getSelectedSpace());

        return rig->getSelectedSpace() == 6;
    })) << rig->getContentClientSnapshot().status.message;

    EXPECT_EQ (selections, (std::vector<FenzoPluginSpace> { 0, 6 })) << "selected once, nothing before it";
    EXPECT_EQ (hallCard (Status::installed), 6);
    EXPECT_EQ (rig->getInstalledSpaceCatalogSnapshot()->manifests.size(), 1u);

    // The user moves on; later polls see the same installation and select nothing again.
    pointer->click (Probe::card (surface(), 2));
    ASSERT_EQ (rig->getSelectedSpace(), 2);
    EXPECT_EQ (selectionsWhileRunning (1500), std::vector<FenzoPluginSpace> { 2 });
}

TEST_F (EditorDownloadAndLoad, AClickOnAnotherSpaceMeanwhileInstallsThePackButKeepsTheChoice)
{
    ASSERT_TRUE (runUntil ([&] { return hallCard (Status::availableToDownload) >= 0; }));
    ASSERT_TRUE (surface().dispatchLibraryContentAction (hallCard (Status::availableToDownload),
                                                        FenzoLibraryContentAction::downloadAndLoad));
    pointer->click (Probe::card (surface(), 3));
    ASSERT_EQ (rig->getSelectedSpace(), 3);

    ASSERT_TRUE (runUntil ([&] { return hallCard (Status::installed) >= 0; }))
        << rig->getContentClientSnapshot().status.message;
    EXPECT_EQ (rig->getContentClientSnapshot().status.phase, FenzoSpaceContentPhase::installed);
    EXPECT_EQ (selectionsWhileRunning (1500), std::vector<FenzoPluginSpace> { 3 });
}

TEST_F (EditorDuringTheAutomaticRefresh, TheMissingSavedSpacesRepairClickedMeanwhileRunsOnceItEnds)
{
    restoreState (rig, waitingForTheHall);
    ASSERT_TRUE (rig->isDownloadRequired());
    ASSERT_TRUE (runUntil ([&] { return published.wasRequested ("catalog.json"); })) << "the editor's automatic refresh";

    // The Repair, found and clicked as a person does, in the downloads view.
    surface().setDownloadsOnly (true);
    ASSERT_TRUE (runUntil ([&] { return missingCard() != nullptr && missingCard()->actionEnabled; }));
    EXPECT_EQ (rig->getContentClientSnapshot().status.message, "Refreshing Space catalog.");
    const auto index = (size_t) (missingCard() - Probe::presentations (surface()).data());
    auto* repair = visibleButtonReading (Probe::card (surface(), index), "Repair");
    ASSERT_NE (repair, nullptr);
    ASSERT_TRUE (repair->isEnabled());
    pointer->click (*repair);

    // The refresh names the kept pack: the card shows it as its repair's first step and offers
    // no second one.
    ASSERT_TRUE (runUntil ([&] { return missingCard() != nullptr && missingCard()->statusDetail == "Refreshing Space catalog."; }))
        << (missingCard() != nullptr ? missingCard()->statusDetail : juce::String ("no missing card"));
    EXPECT_FALSE (missingCard()->actionEnabled);
    EXPECT_FALSE (repair->isEnabled());

    // Once the refresh ends the repair runs, without an idle moment in which the card offered it
    // again, and the saved space plays.
    ASSERT_TRUE (published.release ("catalog.json"));
    juce::StringArray steps;
    bool offeredOnItsWay = false;
    ASSERT_TRUE (runUntil ([&]
    {
        const auto* card = missingCard();

        if (card == nullptr || card->statusDetail == "Space Pack installed.")
            return true;

        steps.addIfNotAlreadyThere (card->statusDetail);
        offeredOnItsWay |= card->actionEnabled;
        return false;
    })) << rig->getContentClientSnapshot().status.message;

    EXPECT_FALSE (offeredOnItsWay) << steps.joinIntoString (" | ");
    ASSERT_TRUE (runUntil ([&]
    {
        return rig->getSelectedSpace() == 6 && ! rig->isDownloadRequired() && missingCard() == nullptr
            && hallCard (Status::installed) == 6;
    })) << rig->getContentClientSnapshot().status.message;
    EXPECT_EQ (rig->getContentClientSnapshot().status.phase, FenzoSpaceContentPhase::installed);
}
