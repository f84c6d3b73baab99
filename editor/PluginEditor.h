#pragma once

#include "editor/FenzoInstalledArtworkCache.h"
#include "editor/FenzoUiPrototype.h"
#include "editor/UpdateLookAndFeel.h"
#include "processor/PluginProcessor.h"
#include "updates/Indicator.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace rfenzo
{
/** The plug-in's editor window: the space browser surface, wired to the processor.

    Every control of the surface reaches a processor operation through the surface's callbacks; the
    ten macro sliders are attached to their parameters. A timer keeps the surface in step with the
    processor (library cards, the UI snapshot, experience options, favourites, A/B and history): 30
    times a second while anything it shows moves, 10 times a second once a second has passed with
    nothing changed, so that an idle editor costs its host little (each tick wakes two threads)
    and a change still shows within a tenth of a second, then at the full rate.

    An editor that is not showing rests: hosts hide a closed plug-in window (or the user minimises
    it) without deleting the editor. Its poll then stops, and with it everything it would repaint;
    the surface drops its tooltip window and the update indicator its checks. The poll looks a few
    times a second whether the editor still shows; a visibility change, or the first paint once
    the window shows again, wakes it with a fresh poll.
    The update indicator, and with it the update service's checks, is made only once the window is
    on screen. Nothing of the editor survives it: the next editor reads everything from the processor
    again.

    Message thread only; the editor never touches audio data.
*/
class RFenzoAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                         private juce::Timer
{
public:
    using UpdateLookAndFeel = rfenzo::UpdateLookAndFeel;

    static constexpr int defaultWidth = 1200, defaultHeight = 800;
    static constexpr int minimumWidth = 960, minimumHeight = 640;
    static constexpr int maximumWidth = 2040, maximumHeight = 1360;
    static constexpr int pollRateHz = 30;
    static constexpr int idlePollRateHz = 10;
    /** After this many polls in a row that found nothing changed, the poll slows to its idle rate. */
    static constexpr int unchangedPollsBeforeIdle = 30;
    /** Every this many polls the editor looks whether it still shows (a look asks the display). */
    static constexpr int showingCheckPolls = 15;

    /** Parameter of macro slider i, i = 0..9: the parameters without bypass, in order. */
    static constexpr std::array<const char*, 10> sliderParameterIds {
        "RFENZO_SCALE", "RFENZO_DISTANCE", "RFENZO_DECAY", "RFENZO_DENSITY", "RFENZO_TONE",
        "RFENZO_MOTION", "RFENZO_WIDTH", "RFENZO_MIX", "RFENZO_LOW_CUT", "RFENZO_HIGH_CUT"
    };

    explicit RFenzoAudioProcessorEditor (RFenzoAudioProcessor&);
    ~RFenzoAudioProcessorEditor() override;

    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paintOverChildren (juce::Graphics&) override;

    /** Whether the editor rests: not showing, its poll and timers stopped. */
    bool isResting() const noexcept   { return resting; }

    //==============================================================================
    /** Brings the surface in step with the processor; does nothing without a surface. Each poll
        counts towards the idle rate unless it found something changed. */
    void pollProcessorState();

    /** The rate the poll runs at while the editor shows: pollRateHz, or idlePollRateHz after
        unchangedPollsBeforeIdle polls that found nothing changed. */
    int getPollRateHz() const noexcept;

    /** Builds the library cards when their sources changed, makes the start-up library request,
        asks for a catalog rescan after each installation and selects a Download & Load pack once
        it is installed. True when the cards' sources changed. */
    bool refreshInstalledSpacePresentations();

    /** Where the library cards read the content service's state: the processor's content client
        unless replaced (an empty source restores it). */
    using ContentSnapshotSource = std::function<FenzoContentClientSnapshot()>;
    void setContentSnapshotSource (ContentSnapshotSource source);

    /** The pictures of installed packs this editor has decoded. */
    const ui::FenzoInstalledArtworkCache& getArtworkCache() const noexcept   { return artworkCache; }

    /** Makes the update indicator once the editor is showing on screen; never a second one. */
    void ensureUpdateIndicator();

    ui::FenzoUiPrototype& getSurface() noexcept                    { return *surface; }
    dvn::updates::Indicator* getUpdateIndicator() noexcept         { return updateIndicator.get(); }

    /** Where the indicator sits for an editor of this size. */
    static juce::Rectangle<int> indicatorBounds (int editorWidth, int editorHeight) noexcept;

private:
    void timerCallback() override;
    void followPollRate();
    void followShowing();
    void rest();
    void wake();
    void connectSurfaceCallbacks();
    void handleLibraryAction (const ui::FenzoLibraryContentRequest&);
    void setExperienceOption (std::atomic<bool>& option, bool on);
    void selectPendingDownloadAndLoad (const FenzoInstalledSpaceCatalogSnapshot&, const FenzoSpaceContentStatus&);
    void retryLibrary();
    void followLibraryRetry (const FenzoSpaceContentStatus&, const juce::String& statusKey);

    /** Change detection, start-up library requests and the pending Download & Load. */
    struct LibraryBookkeeping
    {
        juce::int64 lastSnapshotId = -1;
        juce::String lastMissingKey, lastStatusKey, lastInstalledKey;
        bool libraryStartPending = true;
        int libraryStartAttempts = 0;
        juce::uint32 nextAttemptTimeMs = 0;
        bool pendingLoad = false, loadSuperseded = false;
        juce::String pendingLoadRequestId;
        juce::uint64 selectionGeneration = 0, generationAtLoadRequest = 0;
        juce::String lastLoadedRequestId;

        // The user's Retry of the library: it runs from the click until the service's answer
        // shows (its refresh was seen working and ended, or the status changed) and at least a
        // moment has passed, so that the card can show it.
        bool retryPending = false, retrySawBusy = false;
        juce::String retryStatusKey, lastRetryKey;
        juce::uint32 retrySentMs = 0;
        std::optional<juce::Time> lastRetry;
    };

    RFenzoAudioProcessor& processor;
    std::unique_ptr<ui::FenzoUiPrototype> surface;
    std::unique_ptr<UpdateLookAndFeel> updateLookAndFeel;
    std::unique_ptr<dvn::updates::Indicator> updateIndicator;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 10> sliderAttachments;
    LibraryBookkeeping library;
    ui::FenzoInstalledArtworkCache artworkCache;
    ContentSnapshotSource contentSnapshotSource;
    bool resting = false, wakeRequested = false;
    int pollsSinceShowingCheck = 0;

    /** What the last poll read of the processor, to tell whether the next one finds a change. The
        output levels count as what the meter draws of them. */
    struct PolledValues
    {
        RFenzoAudioProcessor::UiSnapshot snapshot;   // its output levels zero once read
        bool mixLocked = false, preserveTails = false, reduceMotion = false;
        float decay = 0.0f;
        std::vector<FenzoPluginSpace> favourites;
        ui::FenzoUiPrototype::MeterReading meter;

        bool operator== (const PolledValues&) const = default;
    };

    std::optional<PolledValues> lastPolled;
    int unchangedPolls = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RFenzoAudioProcessorEditor)
};
} // namespace rfenzo
