#pragma once

#include "updates/UpdateService.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace dvn::updates
{
/** The small text button an editor shows for the update checker: the build's version label, or
    "Update available" while the service offers a release; a click opens the update menu.

    Every 500 ms it tells the service whether it is showing on screen (only a showing indicator
    may be offered a release) and reports the first display of each offered release once. The
    menu is built from the snapshot taken when it opens, and its result is judged against that
    snapshot; a menu still open when the look and feel changes or the indicator goes is closed and
    its result never acted upon. The popup menu takes the indicator's look and feel.

    Message thread only. The service must outlive the indicator.
*/
class Indicator : public juce::TextButton,
                  private juce::Timer
{
public:
    /** The results of the menu's items. */
    enum MenuItem
    {
        openDownloadPage = 1,
        remindInThreeDays = 2,
        skipThisVersion = 3,
        checkNowItem = 4,
        automaticChecks = 5,
        betaReleases = 6,
        statusLine = 99
    };

    static constexpr int timerIntervalMs = 500;

    explicit Indicator (Service& serviceToUse);
    ~Indicator() override;

    /** Closes a menu still open, then opens a new one for the current snapshot. */
    void showMenu();

    /** The popup menu window now open, if any. */
    juce::Component* getOpenMenu() const noexcept       { return menuWindow.getComponent(); }

    /** The menu for a snapshot: a header, the offer's three items, the status, then the settings. */
    static juce::PopupMenu buildMenu (const Snapshot& snapshot, const juce::String& versionLabel);

    /** Acts on a menu result, judged against the snapshot taken when the menu opened. */
    static void applyMenuResult (int result, const Snapshot& snapshotAtOpening, Service& service);

    void lookAndFeelChanged() override;
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    void timerCallback() override;
    void closeMenu();

    Service& service;
    juce::Component::SafePointer<juce::Component> menuWindow;
    int menuGeneration = 0;
    juce::int64 lastPresentedSequence = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Indicator)
    JUCE_DECLARE_NON_COPYABLE (Indicator)
};
} // namespace dvn::updates
