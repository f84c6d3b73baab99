/*
 * Links the space browser surface to the processor in both directions. The surface's callbacks
 * forward each control to a processor call, and the ten macro sliders are attached to their
 * parameters. A timer poll copies the processor's UI snapshot, options and favourites into the
 * surface, and slows to the idle rate after a run of polls that find nothing changed. Showing and
 * hiding switch between rest(), which stops the poll and the indicator's timer, and wake(), which
 * restarts both after a fresh poll. Library actions record a selection generation and a pending
 * load request id, which refreshInstalledSpacePresentations reads on later polls.
 */
#include "editor/PluginEditor.h"
#include "processor/FenzoPrivateBase.h"

namespace rfenzo
{
using ui::toPluginSpace;

namespace
{
// The update indicator's timer, which the indicator keeps to itself: it stops while the editor
// rests, and each start or stop runs its callback once, which tells the update service whether
// the notice shows.
juce::Timer& indicatorTimer (dvn::updates::Indicator& indicator)
{
    return privateBase<juce::Timer> (indicator);
}
} // namespace

RFenzoAudioProcessorEditor::RFenzoAudioProcessorEditor (RFenzoAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      processor (owner),
      surface (std::make_unique<ui::FenzoUiPrototype>())
{
    // The first paint already lists the installed packs.
    refreshInstalledSpacePresentations();

    surface->setExternalControlMode (true);
    surface->setDownloadBrowserEnabled (true);
    connectSurfaceCallbacks();
    addAndMakeVisible (*surface);

    auto& tree = processor.getParameterTree();

    // A slider the surface does not return leaves its slot empty, so only the sliders it hands
    // over are bound to their parameter.
    for (size_t i = 0; i < sliderAttachments.size(); ++i)
        if (auto* slider = surface->getMacroSliderForIntegration ((int) i))
            sliderAttachments[i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
                tree, sliderParameterIds[i], *slider);

    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);

    // The ratio is 1200 / 800 = 1.5, and both limits keep it: 960 x 640 and 2040 x 1360.
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio ((double) defaultWidth / (double) defaultHeight);

    setSize (defaultWidth, defaultHeight);

    // The first poll runs before the timer starts, so the first paint already shows the
    // processor's state rather than waiting one interval of about 33 ms.
    pollProcessorState();
    startTimerHz (pollRateHz);
}

RFenzoAudioProcessorEditor::~RFenzoAudioProcessorEditor()
{
    // The timer stops first so that no poll runs while members are being torn down.
    stopTimer();
    // The indicator goes before its look-and-feel, since setLookAndFeel keeps a plain pointer to
    // it.
    updateIndicator.reset();
    updateLookAndFeel.reset();

    // The attachments refer to sliders owned by the surface, so they must go before the surface
    // does.
    for (auto& attachment : sliderAttachments)
        attachment.reset();

    surface.reset();
}

//==============================================================================
void RFenzoAudioProcessorEditor::connectSurfaceCallbacks()
{
    auto& s = *surface;

    s.setSpaceSelectionCallback ([this] (ui::FenzoSpaceId id)
    {
        // selectPendingDownloadAndLoad only loads while this count still equals the one taken at
        // the request, so any choice made after the request wins.
        ++library.selectionGeneration;

        // The user chose a space: a Download & Load still waiting must not take over.
        if (library.pendingLoad)
        {
            library.loadSuperseded = true;
            library.pendingLoadRequestId.clear();
        }

        processor.selectSpaceFromUi (toPluginSpace (id));
    });
    s.setSpaceDownloadCallback ([this] { processor.refreshContentLibrary (true); });
    s.setLibraryContentActionCallback ([this] (const ui::FenzoLibraryContentRequest& request) { handleLibraryAction (request); });
    s.setComparisonSelectionCallback ([this] (int slot) { processor.selectComparisonSlotFromUi (slot); });
    s.setUndoCallback ([this] { processor.undoUiEdit(); });
    s.setRedoCallback ([this] { processor.redoUiEdit(); });
    s.setBypassCallback ([this] (bool on) { processor.setBypassedFromUi (on); });
    s.setMixLockCallback ([this] (bool on) { setExperienceOption (processor.mixLocked, on); });
    s.setPreserveTailsCallback ([this] (bool on) { setExperienceOption (processor.preserveTails, on); });
    s.setReduceMotionCallback ([this] (bool on) { setExperienceOption (processor.reduceMotion, on); });
    s.setResetSpaceCallback ([this] { processor.resetSpaceFromUi(); });
    s.setFavoriteStateCallback ([this] (ui::FenzoSpaceId id, bool favourite)
                                { processor.setSpaceFavorite (toPluginSpace (id), favourite); });
    s.setMacroEditCallbacks ([this] { processor.beginUiParameterEdit(); },
                             [this] { processor.endUiParameterEdit(); });
}

// exchange returns the old value, so clicking the same state twice in a row notifies the host only
// once.
void RFenzoAudioProcessorEditor::setExperienceOption (std::atomic<bool>& option, bool on)
{
    // The options travel in the host state: the host hears of a change once.
    if (option.exchange (on) != on)
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

void RFenzoAudioProcessorEditor::handleLibraryAction (const ui::FenzoLibraryContentRequest& request)
{
    using Action = ui::FenzoLibraryContentAction;

    switch (request.action)
    {
        case Action::download:
            // The false asks for a plain install, with no load afterwards.
            processor.downloadContentSpace (request.spaceId, request.packVersion, request.manifestSha256, false);
            break;

        case Action::downloadAndLoad:
        {
            // The id is cleared before the request, so a refused request leaves no id that an
            // installed status could match.
            library.pendingLoadRequestId.clear();
            juce::String requestId;
            // pendingLoad takes the request's result: a refused request leaves nothing waiting to
            // load.
            library.pendingLoad = processor.downloadContentSpace (request.spaceId, request.packVersion,
                                                                  request.manifestSha256, true, &requestId);
            library.pendingLoadRequestId = requestId;
            library.loadSuperseded = false;
            // A newer Download & Load replaces any earlier one: its id, its superseded flag and
            // its generation all start again.
            library.generationAtLoadRequest = library.selectionGeneration;
            break;
        }

        case Action::cancel:
            processor.cancelContentDownload();
            break;

        case Action::retry:
            // A Retry on a space card retries the download; one without a space is the library's
            // own Retry, which retryLibrary tracks until it is answered.
            if (request.spaceId.isNotEmpty())
                processor.retryContentDownload();
            else
                retryLibrary();
            break;

        case Action::repair:
            processor.repairContentSpace (request.spaceId, request.packVersion, request.manifestSha256);
            break;

        case Action::refresh:
            processor.refreshContentLibrary (true);
            break;

        // Actions not listed here are ignored.
        default:
            break;
    }
}

//==============================================================================
void RFenzoAudioProcessorEditor::pollProcessorState()
{
    if (surface == nullptr)
        return;

    // The library runs first, and its result counts as a change in the idle count below.
    const auto libraryChanged = refreshInstalledSpacePresentations();

    const auto* decay = processor.getParameterTree().getRawParameterValue ("RFENZO_DECAY");
    // If the decay parameter is not found, the envelope display uses 1.0.
    PolledValues polled { processor.getUiSnapshot(), processor.mixLocked.load(), processor.preserveTails.load(),
                          processor.reduceMotion.load(), decay != nullptr ? decay->load() : 1.0f,
                          processor.getFavoriteSpaces() };
    const auto& snapshot = polled.snapshot;
    auto& s = *surface;

    // A negative space index reaches the surface as 0.
    s.applyExternalSnapshot (juce::jmax (0, snapshot.displayedSpace), juce::jmax (0, snapshot.pendingSpace),
                             juce::jmax (0, snapshot.targetSpace), snapshot.transitionProgress,
                             snapshot.transitioning, snapshot.pending);
    s.setOutputLevels (snapshot.outputLevelLeft, snapshot.outputLevelRight);
    s.setExternalDisplayValues (snapshot.timeScale, snapshot.preDelayMs, snapshot.decaySeconds, snapshot.density,
                                snapshot.hfDecay, snapshot.lowCutHz, snapshot.highCutHz, snapshot.tailResponse);
    s.setCapturedResponseMode (snapshot.irResponse, snapshot.irEditsEnabled);
    s.setDownloadRequired (snapshot.downloadRequired);
    s.applyMixLockState (polled.mixLocked);
    s.applyPreserveTailsState (polled.preserveTails);
    s.applyReduceMotionState (polled.reduceMotion);
    s.setIrDecayEnvelopeDisplay (snapshot.irResponse, polled.decay);

    std::vector<ui::FenzoSpaceId> favourites;

    for (auto space : polled.favourites)
        favourites.push_back (juce::jmax (0, space));

    s.applyFavoriteSpaces (favourites);
    s.applyUtilityState (snapshot.comparisonSlot, snapshot.canUndo, snapshot.canRedo, snapshot.bypassed);

    // The meters count by what they draw: levels still falling below the meter's floor, or moving
    // by less than a step that shows, change nothing on screen.
    polled.meter = s.getMeterReading();
    // After the meter reading is taken the raw levels are zeroed, so that the comparison below
    // sees only what the meter draws.
    polled.snapshot.outputLevelLeft = polled.snapshot.outputLevelRight = 0.0f;

    // A retry in progress changes what the card shows by time alone: it counts as a change.
    if (libraryChanged || library.retryPending || lastPolled != polled)
        unchangedPolls = 0;
    else if (unchangedPolls < unchangedPollsBeforeIdle)
        ++unchangedPolls;

    // The first poll compares against an empty optional, so it always counts as a change.
    lastPolled = std::move (polled);
}

int RFenzoAudioProcessorEditor::getPollRateHz() const noexcept
{
    return unchangedPolls >= unchangedPollsBeforeIdle ? idlePollRateHz : pollRateHz;
}

void RFenzoAudioProcessorEditor::followPollRate()
{
    // The intervals are 1000 / 30 = 33 ms and 1000 / 10 = 100 ms. The timer restarts only when the
    // interval differs, since startTimer resets the countdown.
    if (const auto intervalMs = 1000 / getPollRateHz(); getTimerInterval() != intervalMs)
        startTimer (intervalMs);
}

void RFenzoAudioProcessorEditor::timerCallback()
{
    // The showing check runs every 15 polls: about every half second at the full rate and every
    // 1.5 s at the idle rate.
    if (++pollsSinceShowingCheck >= showingCheckPolls)
    {
        pollsSinceShowingCheck = 0;

        if (! isShowing())
            return rest();
    }

    // This is cheap once the indicator exists; until then, each tick tries again in case the
    // window has reached the screen.
    ensureUpdateIndicator();
    pollProcessorState();
    followPollRate();
}

void RFenzoAudioProcessorEditor::visibilityChanged()
{
    followShowing();
}

void RFenzoAudioProcessorEditor::parentHierarchyChanged()
{
    followShowing();
}

void RFenzoAudioProcessorEditor::followShowing()
{
    // Both calls are guarded by resting, so repeated visibility or hierarchy changes do nothing
    // extra.
    if (isShowing())
        wake();
    else
        rest();

    ensureUpdateIndicator();
}

void RFenzoAudioProcessorEditor::paintOverChildren (juce::Graphics&)
{
    // A host that shows its window again tells the editor nothing, but the display asks the
    // window to paint: a resting editor then looks whether it shows (never from inside paint).
    if (! resting || wakeRequested)
        return;

    // The flag allows only one queued check while the resting window keeps painting.
    wakeRequested = true;
    juce::MessageManager::callAsync ([editor = juce::Component::SafePointer<RFenzoAudioProcessorEditor> (this)]
    {
        // The SafePointer is null if the editor was deleted before the message arrived.
        if (editor == nullptr)
            return;

        editor->wakeRequested = false;

        if (editor->isShowing())
            editor->wake();
    });
}

void RFenzoAudioProcessorEditor::rest()
{
    // Calling rest a second time changes nothing.
    if (resting)
        return;

    resting = true;
    stopTimer();

    if (surface != nullptr)
        surface->setResting (true);

    if (updateIndicator != nullptr)
    {
        indicatorTimer (*updateIndicator).stopTimer();
        indicatorTimer (*updateIndicator).timerCallback();
    }
}

void RFenzoAudioProcessorEditor::wake()
{
    if (! resting)
        return;

    resting = false;
    // The next showing check comes a full showingCheckPolls after waking.
    pollsSinceShowingCheck = 0;

    if (surface != nullptr)
        surface->setResting (false);

    if (updateIndicator != nullptr)
    {
        indicatorTimer (*updateIndicator).startTimer (dvn::updates::Indicator::timerIntervalMs);
        indicatorTimer (*updateIndicator).timerCallback();
    }

    // Nothing the editor shows may be stale: everything it missed while resting comes at once.
    unchangedPolls = 0;
    pollProcessorState();
    // The poll always restarts at the full rate; followPollRate slows it again once polls stay
    // unchanged.
    startTimerHz (pollRateHz);
}

//==============================================================================
void RFenzoAudioProcessorEditor::ensureUpdateIndicator()
{
    // Without a showing editor there is no indicator, and so the update service runs no checks.
    if (updateIndicator != nullptr || ! isShowing())
        return;

    updateLookAndFeel = std::make_unique<UpdateLookAndFeel> (*this);
    updateIndicator = std::make_unique<dvn::updates::Indicator> (processor.getUpdateService());
    updateIndicator->setLookAndFeel (updateLookAndFeel.get());
    updateIndicator->setColour (juce::TextButton::textColourOffId, juce::Colour (0xffe8e3d8));
    addAndMakeVisible (*updateIndicator);

    if (surface != nullptr)
        surface->setBounds (getLocalBounds());

    updateIndicator->setBounds (indicatorBounds (getWidth(), getHeight()));
}

juce::Rectangle<int> RFenzoAudioProcessorEditor::indicatorBounds (int editorWidth, int editorHeight) noexcept
{
    // The scale follows the width alone, which is enough because the aspect ratio is fixed. At
    // 1200 x 800 the box is (550, 766, 160, 28); at 960 x 640, where s = 0.8, it is (440, 613,
    // 128, 22).
    const auto s = (float) editorWidth / (float) defaultWidth;
    return { juce::roundToInt (550.0f * s), editorHeight - juce::roundToInt (34.0f * s),
             juce::roundToInt (160.0f * s), juce::roundToInt (28.0f * s) };
}

// The surface fills the whole editor, and the indicator, once it exists, sits over it at the
// scaled bounds.
void RFenzoAudioProcessorEditor::resized()
{
    if (surface != nullptr)
        surface->setBounds (getLocalBounds());

    if (updateIndicator != nullptr)
        updateIndicator->setBounds (indicatorBounds (getWidth(), getHeight()));
}
} // namespace rfenzo
