#pragma once

#include "convolution/FenzoCapturedSpaceManager.h"
#include "convolution/FenzoInstalledSpaceRuntime.h"
#include "engine/FenzoResponseSlotHandoff.h"
#include "engine/FenzoResponseSpaceWorker.h"
#include "engine/ResponseProfileValidation.h"
#include "library/FenzoContentClient.h"
#include "library/FenzoInstalledSpaceCatalog.h"
#include "processor/FenzoContentLibraryAccess.h"
#include "processor/FenzoKindRouter.h"
#include "processor/FenzoOutputStage.h"
#include "processor/FenzoPluginSpaces.h"
#include "processor/FenzoStateChunk.h"
#include "updates/UpdateService.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace rfenzo
{

/** The plug-in's audio processor: one object per plug-in instance.

    A block longer than the prepared block size (1..2048) is worked through in pieces of that size,
    each exactly as if the host had sent it as a block of its own. Every block passes through the
    same frame: in each input channel that is not wholly +0, samples that are not finite or lie
    beyond +-1e6 (+120 dB) are cleared; the block goes to the selected kind of space (algorithmic
    spaces 0..3 through the response hand-off, captured spaces 4 and 5, installed spaces from 6 on),
    the kinds are summed with ramped kind gains, then low cut, high cut, an equal-power wet/dry mix
    and the bypass crossfade follow, each ramped, and the output meters are updated. Until all
    three renderer families prepared (at 8 kHz, say, the algorithmic engines refuse) every block
    leaves as it came, those faulty samples cleared.

    An idle instance rests: once a block of silent input (every sample +0) has left the selected
    space at rest - an algorithmic engine asleep, or a captured or installed space's renderer
    resting alone in play - with every ramp, filter and change between spaces at rest, the following
    silent blocks skip the frame, as long as no parameter, selection, option or publication
    changed: they move the meters and, in a captured or installed space, let that space's family
    render, so that its resting renderer keeps its time. Their output is the silence they came
    with, as the full path would have written it.

    Threading:
    - audio thread: processBlock. It never allocates, frees or takes a lock, and reads the
      selection, the options and the parameters through atomics. A convolution space's block that
      needs a long partition its worker is still computing computes that partition itself; it
      waits only for a job left unfinished a whole largest partition past its deadline, before
      overwriting that job's input (see FenzoPartitionedConvolution). Rendering offline only, the
      first block of a restored installed space waits up to 30 s for that space's renderer.
    - host or message thread: construction, prepareToPlay, releaseResources and the space requests,
      serialised by stateLock (never taken on the audio thread). Rendering offline, prepareToPlay
      first waits up to 30 s for the catalog's first scan without holding stateLock. reset takes no
      lock; the host calls it while processing is stopped.
    - any thread: the value texts and parsing, the parameter readers and the index functions.
*/
class RFenzoAudioProcessor final : public juce::AudioProcessor,
                                   public juce::VST3ClientExtensions,
                                   private juce::AsyncUpdater
{
public:
    static constexpr int maximumPieceSamples = 2048;
    static constexpr int macroCount = 8;
    static constexpr double tailLengthSeconds = 60.0;
    static constexpr double meterReleaseSeconds = 0.35;
    static constexpr int offlineStartWaitMilliseconds = 30000;

    /** The parameter ids in creation order: eight macros, low cut, high cut, bypass. */
    static constexpr std::array<const char*, 11> parameterIds {
        "RFENZO_SCALE", "RFENZO_DISTANCE", "RFENZO_DECAY", "RFENZO_DENSITY", "RFENZO_TONE",
        "RFENZO_MOTION", "RFENZO_WIDTH", "RFENZO_MIX", "RFENZO_LOW_CUT", "RFENZO_HIGH_CUT", "RFENZO_BYPASS"
    };

    RFenzoAudioProcessor();

    /** As the default, with duringEachCatalogScan run inside each scan of the installed catalog,
        after each installed version it has read: a test holds a scan in the middle of its work
        there to see what goes on meanwhile. */
    explicit RFenzoAudioProcessor (std::function<void()> duringEachCatalogScan);

    ~RFenzoAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override  { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override                             { return 1; }
    int getCurrentProgram() override                          { return 0; }
    void setCurrentProgram (int) override                     {}
    const juce::String getProgramName (int) override          { return "R-Fenzo Factory"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** The text of macro 0..7 for a normalised value: percent, milliseconds, or the factor or
        seconds the value means in the selected space. Any thread; allocates. */
    juce::String formatMacroValue (int macroIndex, float value) const;

    /** The normalised value a typed text stands for in macro 0..7. Any thread; allocates. */
    float parseMacroValue (int macroIndex, const juce::String& text) const;

    //==============================================================================
    /** 6 + the number of installed spaces. Any thread. */
    int pluginSpaceCount() const noexcept;

    bool isInstalledSpaceIndex (FenzoPluginSpace value) const noexcept;
    int catalogIndexFromPluginIndex (FenzoPluginSpace value) const noexcept;
    FenzoPluginSpace pluginIndexFromCatalogIndex (int catalogIndex) const noexcept;

    /** value when it names an installed or captured space or 1..3, otherwise the cathedral. */
    FenzoPluginSpace indexFromPluginSpace (FenzoPluginSpace value) const noexcept;

    /** value clamped to the selectable range first, then reduced as indexFromPluginSpace does. */
    FenzoPluginSpace pluginSpaceFromIndex (FenzoPluginSpace value) const noexcept;

    static FenzoResponseSpace responseSpaceFromPlugin (FenzoPluginSpace value) noexcept;
    static FenzoPluginSpace pluginSpaceFromResponse (FenzoResponseSpace space) noexcept;

    /** The id that names a space in saved states and favourites. Any thread. */
    juce::String stableSpaceIdForIndex (FenzoPluginSpace value) const;

    /** Selects a space and hands it to its renderer family. Host or message thread. */
    void requestSpace (FenzoPluginSpace value);

    /** The editor's choice of a space: selects it and applies the space's authored settings.
        Message thread. */
    void selectSpaceFromUi (FenzoPluginSpace value);

    /** Sets every macro, the cuts and (unless the mix is locked) the mix to the values the selected
        space was authored with, each as one host gesture. Message thread. */
    void applyAuthoredParameters();

    FenzoPluginSpace getSelectedSpace() const noexcept        { return selectedSpace.load(); }

    /** The installed pack's manifest of a valid installed index, else null. Any thread; the
        manifest lives as long as the processor. */
    const FenzoSpacePackManifest* installedManifestForPluginIndex (FenzoPluginSpace value) const noexcept;

    /** The parameter records of a captured space (the true-stereo half for that space). Any thread. */
    FenzoCapturedSpaceParameters readCapturedSpaceParameters (FenzoPluginSpace space) const noexcept;

    //==============================================================================
    /** Adopts the catalog's newest snapshot, hands it to the installed runtime and reads a state
        that waits for a missing pack again. True when a new snapshot was adopted. Message thread. */
    bool pollInstalledSpaceCatalog();

    /** The snapshot in force for the message thread. */
    std::shared_ptr<const FenzoInstalledSpaceCatalogSnapshot> getInstalledSpaceCatalogSnapshot() const;

    /** Asks the catalog to scan the content folder again. Any thread. */
    void requestInstalledSpaceCatalogRefresh();

    //==============================================================================
    /*  The editor's door to the content library. Every plug-in instance of the process shares one
        content client and one content service program, started from the bundle's
        "Contents/Helpers/RFenzoContentService" when first needed. Without that program every
        request returns false and the snapshot says "Library downloads are not configured.".
        Message thread.
    */

    /** The content service's status and remote catalog as the client last heard them. */
    FenzoContentClientSnapshot getContentClientSnapshot();

    /** force: starts the program again when it is not reachable, else asks for a catalog refresh.
        Not forced (the editor's automatic poll): at most one refresh per plug-in instance; while
        the program is not reachable it only asks for a snapshot and returns false. */
    bool refreshContentLibrary (bool force);

    /** Asks the service to download and install a pack. On success requestId (when given)
        receives the request's id, which the status snapshot repeats while the work runs. */
    bool downloadContentSpace (const juce::String& spaceId, std::uint32_t packVersion, const juce::String& manifestSha256,
                               bool loadAfterInstall, juce::String* requestId = nullptr);

    bool cancelContentDownload();

    /** Retries the last request, or starts the program again when it is not reachable. */
    bool retryContentDownload();

    /** Installs a pack again from the remote catalog. */
    bool repairContentSpace (const juce::String& spaceId, std::uint32_t packVersion, const juce::String& manifestSha256);

    /** The update check of this instance, made on the first call: product "rfenzo", this build's
        version, architecture and plug-in format. Message thread. */
    dvn::updates::Service& getUpdateService();

    /** Answers a host's queryInterface for IFenzoContentLibrary. */
    int32_t queryIAudioProcessor (const Steinberg::TUID queriedIid, void** object) override;

    //==============================================================================
    /** The macros for an algorithmic space, each clamped 0..1 (a missing or non-finite value
        reads as its default). Any thread. */
    FenzoResponseParameters readParameters() const noexcept;

    /** The same seven values for a signature convolution. Any thread. */
    FenzoSignatureParameters readSignatureParameters() const noexcept;

    /** The macros of a true-stereo space, the width relative to the space's authored width. */
    FenzoTrueStereoParameters readTrueStereoParameters (FenzoPluginSpace space) const noexcept;

    //==============================================================================
    /** One complete user-visible setting: what an undo step or an A/B slot brings back. */
    struct UiState
    {
        std::array<float, 10> parameters {};   /**< eight macros, low cut, high cut; each 0..1 */
        FenzoPluginSpace space = 0;
        int comparisonSlot = 0;                /**< 1 when slot B is active */
        bool bypassed = false;
        bool restorable = true;                /**< false when captured while the selected pack was missing */
    };

    /** One A/B slot. */
    struct ComparisonState
    {
        std::array<float, 10> parameters {};
        FenzoPluginSpace space = 0;
        bool valid = false;
    };

    /** What the editor shows about a restored installed space that is not installed here. */
    struct MissingInstalledSpaceInfo
    {
        juce::String spaceId, title, shortTitle, descriptors;
        std::uint32_t packVersion = 0;
        juce::String manifestSha256, responseSetSha256;
    };

    static constexpr std::size_t maximumUndoSteps = 64;

    /** What the editor shows of the processor, assembled on the editor's thread. A snapshot may
        combine values of two neighbouring blocks. */
    struct UiSnapshot
    {
        FenzoPluginSpace displayedSpace = 0;   /**< sounding; during a change the space being left */
        FenzoPluginSpace pendingSpace = 0;     /**< the last requested space */
        FenzoPluginSpace targetSpace = 0;      /**< where a pending change leads */
        float transitionProgress = 0.0f;       /**< 0..1 */
        float outputLevelLeft = 0.0f, outputLevelRight = 0.0f;
        float timeScale = 1.0f;                /**< multiplier */
        float preDelayMs = 0.0f;
        float decaySeconds = 0.0f;
        float density = 0.0f;
        float hfDecay = 1.0f;                  /**< factor */
        float lowCutHz = 0.0f;                 /**< 0 when off */
        float highCutHz = 0.0f;                /**< 0 when off */
        bool tailResponse = false;             /**< the decay is shown as a tail length */
        bool transitioning = false;
        bool pending = false;
        bool irResponse = false;               /**< the pending space is a convolution space */
        bool irEditsEnabled = false;
        int comparisonSlot = 0;                /**< 1 when slot B is active */
        bool canUndo = false, canRedo = false;
        bool bypassed = false;
        bool downloadRequired = false;

        bool operator== (const UiSnapshot&) const = default;
    };

    /** Any thread; never waits. */
    UiSnapshot getUiSnapshot() const;

    /** Stores what getUiSnapshot reads of the renderers. Audio thread, at the end of every
        prepared block; also at the end of prepareToPlay and reset. Only stores atomics. */
    void publishUiSnapshot() noexcept;

    /** The present setting. Any thread. */
    UiState captureUiState() const;

    /** Spaces, slots or bypass differ, or a value by more than 1e-6; restorable is not compared. */
    static bool uiStatesDiffer (const UiState& a, const UiState& b) noexcept;

    /** The editor's history: each operation captures the state before it, changes things, then
        commits, so one operation is one undo step. Message thread. */
    void commitUiEdit (const UiState& before);
    void beginUiParameterEdit();
    void endUiParameterEdit();
    bool undoUiEdit();
    bool redoUiEdit();

    /** 0 selects slot A, anything above 0 slot B. Message thread. */
    void selectComparisonSlotFromUi (int slot);
    void setBypassedFromUi (bool shouldBeBypassed);

    /** Back to the selected space's authored settings; refused while its pack is missing. */
    void resetSpaceFromUi();

    /** Marks or unmarks a space as favourite; tells the host when that changed. Message thread. */
    void setSpaceFavorite (FenzoPluginSpace space, bool favourite);
    std::vector<FenzoPluginSpace> getFavoriteSpaces() const;

    /** Both slots take the present setting; the history starts empty. */
    void resetComparisonAndHistoryFromCurrentState();

    bool canUndo() const noexcept                             { return undoAvailable.load(); }
    bool canRedo() const noexcept                             { return redoAvailable.load(); }
    int getActiveComparisonSlot() const noexcept              { return activeComparisonSlot.load(); }

    //==============================================================================
    /** Reads a host state chunk; fromHost is false when a saved state that waits for a missing
        pack is read again after a catalog change. A chunk that fails any check changes nothing. */
    void restoreStateInformation (const void* data, int sizeInBytes, bool fromHost);

    /** Present while a restored state waits for its installed space. Message thread. */
    std::optional<MissingInstalledSpaceInfo> getMissingInstalledSpaceInfo() const;

    //==============================================================================
    /** Experience options the editor reads and writes. preserveTails is "Preserve reverb tails
        when changing spaces". */
    std::atomic<bool> mixLocked { false };
    std::atomic<bool> reduceMotion { false };
    std::atomic<bool> preserveTails { false };

    /** True after a successful prepareToPlay, until releaseResources. */
    bool isPreparedToProcess() const noexcept                 { return prepared.load(); }

    /** The parameter tree the editor attaches its sliders to. Message thread. */
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }

    /** The selected installed space cannot sound; the output is the dry input meanwhile. */
    bool isDownloadRequired() const noexcept                  { return downloadRequired.load(); }

    int getPreparedBlockSize() const noexcept                 { return preparedBlockSize; }

    /** Meter level of output channel 0 or 1, 0..1. Any thread. */
    float getOutputLevel (int channel) const noexcept;

    /** The routing between kinds, for inspection. Audio thread, or while not processing. */
    const FenzoKindRouter& getKindRouter() const noexcept     { return router; }

    /** True when the last block rested (see the class notes), each of its pieces when it was
        longer than prepared. For inspection; audio thread, or while not processing. */
    bool didLastBlockRest() const noexcept                    { return lastBlockRested; }

    /** True while an offline preparation waits for the catalog's first scan. For inspection; any
        thread. */
    bool isWaitingForFirstCatalogScan() const noexcept        { return waitingForFirstScan.load(); }

private:
    //==============================================================================
    void handleAsyncUpdate() override;
    int installedSpaceCount() const noexcept;

    /** Rendering offline, a restored state that waits for its installed pack is read against the
        catalog's first scan before any block, waiting for that scan up to the offline time-out:
        there is no later block in which the message thread could bring the pack in. Host thread,
        without stateLock, so the message thread's poll and restores go on meanwhile. */
    void readFirstCatalogScanBeforeOfflineRender();

    juce::AudioProcessorValueTreeState::ParameterLayout createParameters();
    float readParameter (int parameterIndex, float fallback) const noexcept;

    void requestSpaceInternal (FenzoPluginSpace value, bool holdUntilReady);
    std::uint64_t issueStartToken() noexcept;
    bool runStartHold (FenzoPluginSpace space) noexcept;
    FenzoOutputStage::Targets readOutputTargets() const noexcept;

    void setParameterAsGesture (std::size_t parameterIndex, float value);
    void applyUiState (const UiState& state);
    bool stepThroughHistory (bool backwards);
    void applyComparisonState (const ComparisonState& state);

    void writeExperienceState (juce::ValueTree& tree) const;
    void restoreExperienceState (const juce::ValueTree& tree);
    void writeComparisonSlots (juce::ValueTree& tree) const;
    void writeComparisonSpaceSnapshot (juce::ValueTree& tree, const juce::String& prefix, FenzoPluginSpace space) const;
    void writeSelectedSpace (juce::ValueTree& tree, FenzoPluginSpace space) const;
    FenzoPluginSpace findSavedSpace (const juce::ValueTree& tree, const juce::String& idKey, const juce::String& receiptPrefix) const;
    void clearMeters() noexcept;
    void updateMeters (std::array<float, 2> peaks, int numSamples) noexcept;

    /** Everything a block reads from outside the renderers that can change between two blocks at
        rest: when it matches the last block's, a silent block that follows one at rest rests too. */
    struct RestKey
    {
        std::array<float, 11> parameters {};   /**< raw values, compared bit for bit */
        const FenzoInstalledSpaceCatalogSnapshot* catalog = nullptr;
        FenzoPluginSpace space = 0;
        int inputs = 0, outputs = 0;
        bool preserveTails = false, downloadRequired = false, nonRealtime = false;
    };

    RestKey readRestKey (int inputs, int outputs) const noexcept;
    static bool restKeysMatch (const RestKey& a, const RestKey& b) noexcept;

    /** True when nothing is pending that the next block would have to take up. */
    bool canRestNow() const noexcept;

    /** At the end of a full block: whether the renderers, the routing and the output stage rest,
        so that a following silent block would leave each as it is and write silence. */
    bool leftEverythingAtRest() const noexcept;

    /** A block of at most the prepared size through the frame (see the class notes). Audio thread. */
    void processPreparedBlock (juce::AudioBuffer<float>& buffer) noexcept;

    /** A silent block at rest in a captured or installed space: only that space's family renders,
        so its renderer rests through the block and keeps its time; a block it leaves silent is the
        +0 the full frame would write, any other is finished through the kind sum and the output
        stage. Meters, and the editor's snapshot when anything moved. Audio thread. */
    void restThroughConvolution (juce::AudioBuffer<float>& buffer, int outs) noexcept;

    /** A rendered piece through the kind sum and the output stage, its peaks added to `peaks`
        (without a right channel, the left's stand for both). Audio thread. */
    void finishPiece (float* left, float* right, const float* dryLeft, const float* dryRight, int numSamples,
                      std::array<float, 2>& peaks) noexcept;

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    std::array<std::atomic<float>*, 11> parameterValues {};
    juce::AudioProcessorParameter* bypassParameter = nullptr;

    std::recursive_mutex stateLock;

    FenzoResponseSlotHandoff handoff;
    FenzoResponseSpaceWorker worker { handoff };
    FenzoCapturedSpaceManager capturedSpaces;

    // Catalog snapshots: every one published stays alive until the processor is destroyed, so the
    // audio thread and the index functions read the newest through a plain pointer.
    using CatalogSnapshot = std::shared_ptr<const FenzoInstalledSpaceCatalogSnapshot>;
    FenzoSharedSnapshot<const FenzoInstalledSpaceCatalogSnapshot> publishedCatalog;
    std::vector<CatalogSnapshot> keptCatalogSnapshots;
    std::atomic<const FenzoInstalledSpaceCatalogSnapshot*> audioCatalog { nullptr };

    FenzoInstalledSpaceRuntime installedSpaces;
    FenzoKindRouter router { handoff, worker, capturedSpaces, installedSpaces };
    FenzoOutputStage outputStage;
    juce::AudioBuffer<float> dryBuffer;
    bool dryBufferSilent = true;                    // every sample +0, as resting blocks need it

    double preparedSampleRate = 48000.0;
    int preparedBlockSize = 1;
    std::atomic<bool> prepared { false };
    std::atomic<FenzoPluginSpace> selectedSpace { pluginspace::cathedral };
    std::atomic<bool> downloadRequired { false };

    // Start hold: a restored installed space stays silent until its renderer is in place.
    std::atomic<std::uint64_t> startToken { 0 };
    std::atomic<std::uint32_t> startGeneration { 0 };
    std::atomic<bool> armAfterPrepare { false };
    bool awaitingInstalledStart = false;
    std::atomic<bool> jumpRamps { true };

    // Edit history, A/B slots and favourites, guarded by historyLock. It is taken alone or inside
    // stateLock, never the other way round, and never while parameters are set or a space is requested.
    mutable std::mutex historyLock;
    std::vector<UiState> undoStack, redoStack;
    std::optional<UiState> gestureStart;
    std::array<ComparisonState, 2> comparisonSlots;
    std::array<std::optional<juce::ValueTree>, 2> slotReceiptTrees;
    std::optional<juce::ValueTree> restoredTree;
    juce::StringArray favourites;
    std::atomic<int> activeComparisonSlot { 0 };
    std::atomic<bool> undoAvailable { false }, redoAvailable { false };

    // Audio thread, and the calls made while it is not processing (which end any rest).
    RestKey lastBlockKey;
    bool restArmed = false;
    bool lastBlockRested = false;

    std::array<float, 2> meterState {};
    float meterReleaseBase = 0.0f;
    std::array<std::atomic<float>, 2> outputLevels {};

    // Published at the end of each block for the editor.
    std::atomic<FenzoPluginSpace> displayedSpace { pluginspace::cathedral };
    std::atomic<FenzoPluginSpace> responseSpace { pluginspace::cathedral };
    std::atomic<FenzoPluginSpace> pendingSpace { pluginspace::cathedral };
    std::atomic<FenzoPluginSpace> targetSpace { pluginspace::cathedral };
    std::atomic<float> transitionProgress { 0.0f };
    std::atomic<std::uint32_t> transitionFlags { 0 };

    juce::WaitableEvent catalogScanned { true };     // set by the catalog thread after each scan
    std::atomic<bool> waitingForFirstScan { false };
    std::unique_ptr<FenzoInstalledSpaceCatalog> catalog;

    // The process's content client, taken on first use. Message thread.
    std::shared_ptr<FenzoContentClient> contentClient;
    std::atomic<bool> catalogRefreshSent { false };
    FenzoContentClient* useContentClient();
    FenzoContentLibraryAccess contentLibraryAccess { *this };

    // Made by the editor's first request; destroyed first when the processor goes.
    std::unique_ptr<dvn::updates::Service> updateService;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RFenzoAudioProcessor)
};

} // namespace rfenzo
