/*
 * Runs the update indicator button. A 500 ms timer copies the service's snapshot into the button's
 * text and tooltip, tells the service whether the button is on screen, and reports the first
 * display of each offered release. A click builds a popup menu from a snapshot taken at that
 * moment, and applyMenuResult later judges the chosen item against that same snapshot, so a toggle
 * flips the value the user saw rather than the current one. A generation counter, raised on every
 * open and close, lets the asynchronous callback drop the result of a menu that was replaced,
 * closed or outlived the indicator.
 */
#include "updates/Indicator.h"

#include "updates/MakerWebServer.h"

namespace dvn::updates
{
namespace
{
const char* const idleTooltip = "Update settings and Check now";

juce::String offerTooltip (const Release& release)
{
    return release.versionLabel + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 click for download and reminder options"));
}
} // namespace

Indicator::Indicator (Service& serviceToUse)
    : service (serviceToUse)
{
    setComponentID ("dvn-update-notice");
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    setButtonText (service.getConfig().versionLabel);
    setTooltip (idleTooltip);
    onClick = [this] { showMenu(); };
    startTimer (timerIntervalMs);
}

Indicator::~Indicator()
{
    // Closing first raises the generation, so a pending menu callback no longer matches; reporting
    // false keeps an indicator that is going from still counting as showing.
    closeMenu();
    stopTimer();
    service.setVisible (false);
}

//==============================================================================
void Indicator::timerCallback()
{
    // Sampled on every tick so the service learns promptly when the button leaves or reaches the
    // screen.
    const bool showing = isShowing();
    service.setVisible (showing);
    const auto snapshot = service.getSnapshot();

    if (snapshot.release.has_value())
    {
        setButtonText ("Update available");
        setTooltip (offerTooltip (*snapshot.release));

        // Reported once per sequence: a release with a new sequence is reported again. Because the
        // sequence is reset to 0 while nothing is offered, the same release offered again later is
        // also reported again.
        if (showing && snapshot.release->sequence != lastPresentedSequence)
        {
            lastPresentedSequence = snapshot.release->sequence;
            service.action (Action::presented, lastPresentedSequence);
        }

        return;
    }

    lastPresentedSequence = 0;
    setButtonText (service.getConfig().versionLabel);
    setTooltip (snapshot.status.isNotEmpty() ? snapshot.status : juce::String (idleTooltip));
}

//==============================================================================
juce::PopupMenu Indicator::buildMenu (const Snapshot& snapshot, const juce::String& versionLabel)
{
    juce::PopupMenu menu;
    const bool offered = snapshot.release.has_value();

    // The header names the offered release when there is one, otherwise this build's own version
    // label.
    menu.addSectionHeader (offered ? snapshot.release->versionLabel : versionLabel);

    if (offered)
    {
        menu.addItem (openDownloadPage, "Open download page");
        menu.addItem (remindInThreeDays, "Remind me in 3 days");
        menu.addItem (skipThisVersion, "Skip this version");
        menu.addSeparator();
    }

    if (snapshot.status.isNotEmpty())
        menu.addItem (statusLine, snapshot.status, false);

    menu.addItem (checkNowItem, "Check now");
    menu.addItem (automaticChecks, "Automatically check for updates", true, snapshot.automatic);
    menu.addItem (betaReleases, "Include beta releases", true, snapshot.beta);
    return menu;
}

void Indicator::applyMenuResult (int result, const Snapshot& snapshotAtOpening, Service& service)
{
    const auto& offered = snapshotAtOpening.release;

    switch (result)
    {
        case openDownloadPage:
            // Checked against the opening snapshot, so a release withdrawn while the menu was open
            // is still the one acted upon.
            if (offered.has_value())
            {
                juce::URL (getDownloadPageUrl (service.getConfig().product)).launchInDefaultBrowser();
                // Opening the download page also sends remindLater, just as the reminder item
                // does.
                service.action (Action::remindLater);
            }
            break;

        case remindInThreeDays:
            service.action (Action::remindLater);
            break;

        case skipThisVersion:
            if (offered.has_value())
                service.action (Action::skipVersion, offered->sequence);
            break;

        case checkNowItem:
            service.action (Action::checkNow);
            break;

        case automaticChecks:
            // Decided from the snapshot: with automatic true at opening, the item sends
            // disableAutomatic even if the setting changed while the menu was open.
            service.action (snapshotAtOpening.automatic ? Action::disableAutomatic : Action::enableAutomatic);
            break;

        case betaReleases:
            service.action (snapshotAtOpening.beta ? Action::disableBeta : Action::enableBeta);
            break;

        // A dismissed menu gives 0, and the status line gives 99; both land here and do nothing.
        default:
            break;
    }
}

void Indicator::showMenu()
{
    closeMenu();

    const auto snapshot = service.getSnapshot();
    auto menu = buildMenu (snapshot, service.getConfig().versionLabel);
    menu.setLookAndFeel (&getLookAndFeel());

    // The callback captures this generation; any later open or close raises the counter, and the
    // callback then ignores its result.
    const auto generation = ++menuGeneration;
    juce::WeakReference<Indicator> weakThis (this);

    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (this)
                            .withParentComponent (getParentComponent())
                            .withDeletionCheck (*this)
                            .withMaximumNumColumns (1),
                        [weakThis, snapshot, generation] (int result)
                        {
                            // A menu closed by the indicator, or outliving it, is never acted upon.
                            if (auto* indicator = weakThis.get(); indicator != nullptr && indicator->menuGeneration == generation)
                            {
                                indicator->menuWindow = nullptr;
                                applyMenuResult (result, snapshot, indicator->service);
                            }
                        });

    // Kept as a SafePointer so closeMenu can dismiss the popup later, or find nothing once the
    // popup has gone.
    menuWindow = juce::Component::getCurrentlyModalComponent();
}

void Indicator::closeMenu()
{
    // Raised before exitModalState so the callback that this dismissal triggers fails the
    // generation test and is ignored.
    ++menuGeneration;

    if (auto* window = menuWindow.getComponent())
    {
        window->setLookAndFeel (nullptr);
        window->setVisible (false);
        window->exitModalState (0);
    }

    menuWindow = nullptr;
}

void Indicator::lookAndFeelChanged()
{
    // A menu drawn with the old look and feel is closed before the base class reacts to the
    // change.
    closeMenu();
    juce::TextButton::lookAndFeelChanged();
}

//==============================================================================
void Indicator::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // A highlighted or pressed button draws its text fully opaque, otherwise at 85%.
    const auto alpha = (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown) ? 1.0f : 0.85f;
    g.setColour (findColour (juce::TextButton::textColourOffId).withAlpha (alpha));
    // The font is 12 points but never taller than the height minus one: a 10-pixel button gets 9.
    g.setFont (juce::Font (juce::jmin ((float) getHeight() - 1.0f, 12.0f)));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centredLeft, true);
}
} // namespace dvn::updates
