/*
 * Checks the update menu without a display. buildMenu's items for an idle snapshot and an offering
 * one are flattened by itemsOf and compared whole. applyMenuResult is fed choices judged against a
 * snapshot fixed when the menu opened, and the stored state must follow that snapshot rather than
 * the service's current one. The download-page test puts a script named xdg-open first on PATH, so
 * the page the service asks to open is written to a file instead of reaching a desktop.
 */
#include "tests/support/Eventually.h"
#include "tests/updates/UpdateTestHome.h"
#include "updates/Indicator.h"
#include "updates/MakerWebServer.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace dvn::updates
{
namespace
{
using test::UpdateTestHome;

// The offer used throughout, with sequence 7 and label 1.2.0. That sequence is what
// skipThisVersion must store, checked later as skipped[0].
Release offeredRelease()
{
    return { 7, "1.2.0", "stable", 110000, { "x86_64" }, { "VST3" } };
}

// A flat copy of one menu entry, so whole menus can be compared with one EXPECT_EQ. id is -1 for a
// separator, 0 for a section header, and the item's own itemID otherwise.
struct Item
{
    int id;
    juce::String text;
    bool enabled, ticked;

    bool operator== (const Item&) const = default;
};

// Found by gtest through argument-dependent lookup in this namespace, so a failed comparison
// prints readable items instead of raw bytes.
void PrintTo (const Item& item, std::ostream* stream)
{
    *stream << item.id << " \"" << item.text << "\"" << (item.enabled ? "" : " disabled") << (item.ticked ? " ticked" : "");
}

std::vector<Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<Item> items;

    // The iterator is built without asking for recursion, so it visits only the top-level items;
    // items inside a submenu would not appear here.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // A header's itemID is replaced by 0, so the header line (the running label or the offered
        // version) is compared by its text alone.
        items.push_back ({ item.isSeparator ? -1 : (item.isSectionHeader ? 0 : item.itemID), item.text, item.isEnabled, item.isTicked });
    }

    return items;
}

// With no offer the header is the running version label and only the three settings follow. With
// an offer the header becomes the offered version, the three offer actions and a separator come
// first, and the status shows as disabled item 99. The ticks follow automatic and beta in each
// case.
TEST (UpdateMenu, ListsTheOffersItemsOnlyWithAnOfferAndTheStatusOnlyWhenThereIsOne)
{
    Snapshot idle;
    idle.automatic = true;
    idle.beta = false;

    EXPECT_EQ (itemsOf (Indicator::buildMenu (idle, "1.1.5 Beta")),
               (std::vector<Item> { { 0, "1.1.5 Beta", true, false },
                                    { 4, "Check now", true, false },
                                    { 5, "Automatically check for updates", true, true },
                                    { 6, "Include beta releases", true, false } }));

    Snapshot offering;
    offering.release = offeredRelease();
    offering.automatic = false;
    offering.beta = true;
    offering.status = "Update available";

    EXPECT_EQ (itemsOf (Indicator::buildMenu (offering, "1.1.5 Beta")),
               (std::vector<Item> { { 0, "1.2.0", true, false },
                                    { 1, "Open download page", true, false },
                                    { 2, "Remind me in 3 days", true, false },
                                    { 3, "Skip this version", true, false },
                                    { -1, "", true, false },
                                    { 99, "Update available", false, false },
                                    { 4, "Check now", true, false },
                                    { 5, "Automatically check for updates", true, false },
                                    { 6, "Include beta releases", true, true } }));
}

// The service stays hidden until stateAfterPass, and a hidden service never starts, so every
// command a test issues is queued before any pass can write the file.
class UpdateMenuResults : public ::testing::Test
{
protected:
    // The state the service stores after the queued commands' pass.
    juce::var stateAfterPass()
    {
        service.setVisible (true);
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) rfenzo::test::hangLimitMilliseconds;

        // Polls every 50 ms until the file parses as an object. At the deadline it returns
        // whatever is read, which may not be an object, and the tests assert that.
        while (juce::Time::getMillisecondCounter() < deadline && ! home.readStateObject().isObject())
            juce::Thread::sleep (50);

        return home.readStateObject();
    }

    UpdateTestHome home;
    Service service { test::testConfig() };
};

// At opening automatic was true and beta false, so the two toggles turn automatic off and beta on.
// With no release, skip and open change nothing, and neither does the status line or result 0 (the
// menu dismissed), so snoozeUntil stays 0.
TEST_F (UpdateMenuResults, AreJudgedAgainstTheSnapshotTakenWhenTheMenuOpened)
{
    Snapshot atOpening;
    atOpening.automatic = true;     // since turned off elsewhere: the choice still turns it off
    atOpening.beta = false;

    Indicator::applyMenuResult (Indicator::automaticChecks, atOpening, service);
    Indicator::applyMenuResult (Indicator::betaReleases, atOpening, service);
    Indicator::applyMenuResult (Indicator::skipThisVersion, atOpening, service);   // nothing was offered
    Indicator::applyMenuResult (Indicator::openDownloadPage, atOpening, service);  // nothing was offered
    Indicator::applyMenuResult (Indicator::statusLine, atOpening, service);
    Indicator::applyMenuResult (0, atOpening, service);

    const auto state = stateAfterPass();
    ASSERT_TRUE (state.isObject());
    EXPECT_FALSE ((bool) state["automatic"]);
    EXPECT_TRUE ((bool) state["beta"]);
    EXPECT_EQ (state["skipped"].size(), 0);
    EXPECT_EQ ((int) state["snoozeUntil"], 0) << "no reminder without an offer";
}

TEST_F (UpdateMenuResults, OpenDownloadPageOpensTheMakersPageAndRemindsLater)
{
    // A stand-in for the desktop's opener that writes down what it was asked to open.
    const auto bin = home.getFolder().getChildFile ("bin");
    const auto opened = home.getFolder().getChildFile ("opened.txt");
    bin.createDirectory();
    // The script writes its first argument, with no trailing newline, into opened.txt. The path is
    // single-quoted so spaces in the home folder survive.
    bin.getChildFile ("xdg-open").replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.getFullPathName() + "'\n", false, false, "\n");
    bin.getChildFile ("xdg-open").setExecutePermission (true);
    // Saved so PATH can be put back once the pass is over.
    const auto previousPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    ::setenv ("PATH", (bin.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);

    Snapshot atOpening;
    atOpening.release = offeredRelease();
    Indicator::applyMenuResult (Indicator::openDownloadPage, atOpening, service);
    // Both choices apply to release 7: opening the page also snoozes, and skipping stores its
    // sequence.
    Indicator::applyMenuResult (Indicator::skipThisVersion, atOpening, service);

    const auto state = stateAfterPass();
    ::setenv ("PATH", previousPath.toRawUTF8(), 1);

    // The opener may finish after the state is stored, so this polls for the file in 50 ms steps,
    // up to the hang limit.
    for (int i = 0; i < rfenzo::test::hangLimitMilliseconds / 50 && ! opened.existsAsFile(); ++i)
        juce::Thread::sleep (50);

    EXPECT_EQ (opened.loadFileAsString(), getDownloadPageUrl ("rfenzo"));
    EXPECT_EQ (getDownloadPageUrl ("rfenzo"), "https://" + getMakerWebServer() + "/downloads/rfenzo");
    // Three days is 259200 seconds; 259000 leaves slack for the seconds that pass between the pass
    // and this check.
    EXPECT_GT ((juce::int64) state["snoozeUntil"], test::secondsNow() + 259000);
    EXPECT_EQ ((int) state["skipped"][0], 7);
}
} // namespace
} // namespace dvn::updates
