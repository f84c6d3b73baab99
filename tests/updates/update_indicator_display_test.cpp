// The indicator on a real desktop: these cases need a display (run them under Xvfb with a window
// manager; they skip without one).
#include "tests/support/Eventually.h"
#include "tests/updates/UpdateTestHome.h"
#include "updates/FileLock.h"
#include "updates/Indicator.h"

#include <gtest/gtest.h>

namespace juce
{
// The framework's own step of its message loop (what runDispatchLoopUntil repeats in builds that
// permit modal loops; the plug-in's code does not).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace dvn::updates
{
namespace
{
using test::UpdateTestHome;

class IndicatorOnScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs a display";

        home.writeStateText (test::stateWithFreshFeed (2));

        service = std::make_unique<Service> (test::testConfig());

        window.setSize (320, 60);
        indicator = std::make_unique<Indicator> (*service);
        indicator->setBounds (10, 10, 160, 28);
        window.addAndMakeVisible (*indicator);
        window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window.setVisible (true);

        // A popup menu closes itself once no component of the process has the focus.
        window.setWantsKeyboardFocus (true);
        window.toFront (true);
        dispatchUntil ([this] { window.grabKeyboardFocus(); return juce::Process::isForegroundProcess(); }, 5000);
    }

    void TearDown() override
    {
        indicator.reset();
        service.reset();
    }

    // Runs the message loop until the condition holds; its last answer.
    bool dispatchUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() >= deadline)
                return false;

            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (5);
        }

        return true;
    }

    juce::int64 shownAt() const     { return (juce::int64) home.readStateObject()["shownAt"]; }

    // Changes the shared state the way another instance would, under its lock.
    void editState (const std::function<void (juce::var&)>& change)
    {
        const auto files = home.getFiles();

        for (int attempt = 0; attempt < 200; ++attempt)
        {
            FileLock lock (files.lock);

            if (lock.isLocked())
            {
                auto state = readState (files.state).object;
                change (state);
                ASSERT_TRUE (writeState (files.state, state));
                return;
            }

            juce::Thread::sleep (10);
        }

        FAIL() << "the state lock stayed taken";
    }

    juce::ScopedJuceInitialiser_GUI runtime;
    UpdateTestHome home;
    std::unique_ptr<Service> service;
    juce::Component window;
    std::unique_ptr<Indicator> indicator;
};

TEST_F (IndicatorOnScreen, ReportsEachOfferAsPresentedOnce)
{
    ASSERT_TRUE (dispatchUntil ([&] { return shownAt() > 0; }, rfenzo::test::hangLimitMilliseconds)) << "shown and reported";
    EXPECT_EQ (indicator->getButtonText(), "Update available");
    EXPECT_TRUE ((bool) home.readStateObject()["presented"]);
    const auto firstShown = shownAt();

    dispatchUntil ([] { return false; }, 2500);
    EXPECT_EQ (shownAt(), firstShown) << "not reported again on later ticks";

    // Another release: reported again.
    editState ([] (juce::var& state) { state.getDynamicObject()->setProperty ("feed", test::feedWithRelease (3)); });
    ASSERT_TRUE (dispatchUntil ([&] { return service->getSnapshot().release.has_value() && service->getSnapshot().release->sequence == 3; }, rfenzo::test::hangLimitMilliseconds));
    ASSERT_TRUE (dispatchUntil ([&] { return shownAt() > firstShown; }, rfenzo::test::hangLimitMilliseconds)) << "the new release is reported";

    // Gone while hidden, offered again later: reported again.
    window.setVisible (false);
    ASSERT_TRUE (dispatchUntil ([&] { return indicator->getButtonText() == "1.1.5 Beta"; }, rfenzo::test::hangLimitMilliseconds));
    editState ([] (juce::var& state) { state.getDynamicObject()->setProperty ("shownAt", 0); });
    window.setVisible (true);
    ASSERT_TRUE (dispatchUntil ([&] { return shownAt() > 0; }, rfenzo::test::hangLimitMilliseconds)) << "the returning offer is reported";
}

TEST_F (IndicatorOnScreen, AMenuOpenWhenTheIndicatorGoesIsClosedAndNeverActedUpon)
{
    ASSERT_TRUE (dispatchUntil ([&] { return indicator->getButtonText() == "Update available"; }, rfenzo::test::hangLimitMilliseconds));

    // A change of look closes the menu.
    indicator->showMenu();
    ASSERT_NE (indicator->getOpenMenu(), nullptr);
    juce::LookAndFeel_V4 otherLook;
    indicator->setLookAndFeel (&otherLook);
    EXPECT_EQ (indicator->getOpenMenu(), nullptr);
    indicator->setLookAndFeel (nullptr);

    // So does the indicator's end; a result the menu might still deliver is ignored.
    indicator->showMenu();
    juce::Component::SafePointer<juce::Component> menu (indicator->getOpenMenu());
    ASSERT_NE (menu.getComponent(), nullptr);
    indicator.reset();

    if (auto* stillThere = menu.getComponent())
    {
        EXPECT_FALSE (stillThere->isVisible());
        stillThere->exitModalState (Indicator::remindInThreeDays);
    }

    dispatchUntil ([] { return false; }, 2500);
    EXPECT_EQ ((int) home.readStateObject()["snoozeUntil"], 0) << "the menu's result was never acted upon";
}

TEST_F (IndicatorOnScreen, AChoiceInTheMenuIsJudgedAgainstTheSnapshotItOpenedWith)
{
    ASSERT_TRUE (dispatchUntil ([&] { return service->getSnapshot().automatic && indicator->isShowing(); }, rfenzo::test::hangLimitMilliseconds));

    indicator->showMenu();
    juce::Component::SafePointer<juce::Component> menu (indicator->getOpenMenu());
    ASSERT_NE (menu.getComponent(), nullptr);

    // Turned off elsewhere while the menu is open...
    editState ([] (juce::var& state) { state.getDynamicObject()->setProperty ("automatic", false); });
    ASSERT_TRUE (dispatchUntil ([&] { return ! service->getSnapshot().automatic; }, rfenzo::test::hangLimitMilliseconds));

    // ...the ticked item the user saw still means "turn it off".
    ASSERT_TRUE (menu != nullptr && menu->isCurrentlyModal (false)) << "the menu is still open";
    menu->exitModalState (Indicator::automaticChecks);
    dispatchUntil ([] { return false; }, 2500);
    EXPECT_FALSE (service->getSnapshot().automatic);
    EXPECT_FALSE ((bool) home.readStateObject()["automatic"]);
    EXPECT_EQ (home.readStateObject()["dismissal"].toString().length(), 32) << "turning checks off was applied: it dismisses";
    EXPECT_EQ (indicator->getOpenMenu(), nullptr);
}
} // namespace
} // namespace dvn::updates
