/*
 * Runs the plug-in's audio processor. It keeps atomic pointers to the parameters and a catalog
 * snapshot of installed spaces that the audio thread reads without locking. It sends space
 * requests to the algorithmic worker, the captured family or the installed family under stateLock.
 * A start token keeps the output bypassed until an installed renderer is adopted: the generation
 * sits in the upper 32 bits and the space plus one in the lower 32. Each block clears faulty input
 * and may rest on silence; otherwise it runs the start hold, the kind router, the output stage and
 * the meters, then publishes the editor's snapshot.
 */
#include "processor/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "processor/FenzoPrivateBase.h"
#include "library/FenzoContentRoot.h"

#include <bit>
#include <cmath>

namespace rfenzo
{
namespace
{
// These are positions in parameterIds. Positions 0 to 6 are the macros and 7 is the mix, followed
// by low cut, high cut and bypass, in the order of the authored array in applyAuthoredParameters.
constexpr int lowCutIndex = 8;
constexpr int highCutIndex = 9;
constexpr int bypassIndex = 10;

// A missing or non-finite value always reads as the one an algorithmic space starts from.
constexpr std::array<float, 7> macroReadDefaults { 0.5f, 0.0f, 0.5f, 0.6f, 0.5f, 0.0f, 0.75f };

// +120 dB above full scale: no real signal reaches it, so a sample beyond it is as faulty as a NaN.
// Below it nothing can overflow a float anywhere in the spaces (a convolution's spectra, a late
// field's loops) or the mix.
constexpr float inputSampleLimit = 1.0e6f;

/** Clears samples that are not finite or beyond the input limit (the comparison is false for NaN). */
void clearFaultySamples (float* samples, int numSamples) noexcept
{
    // Infinity and a magnitude such as 2e6 become 0. A sample of exactly 1e6 or -1e6 is kept,
    // because the test is inclusive.
    for (int i = 0; i < numSamples; ++i)
        samples[i] = std::abs (samples[i]) <= inputSampleLimit ? samples[i] : 0.0f;
}

/** True when every sample is +0, the silence hosts send: nothing to clear, and a block may rest. */
bool holdsOnlyPositiveZeros (const float* samples, int numSamples) noexcept
{
    // OR-ing the bit patterns gives 0 only when every sample is +0.0. A -0.0 sets the sign bit, so
    // such a block counts as not silent and is cleared of faults. An empty block returns true.
    std::uint32_t bits = 0;

    for (int i = 0; i < numSamples; ++i)
        bits |= std::bit_cast<std::uint32_t> (samples[i]);

    return bits == 0;
}

// A token of 0 means no hold. For example, generation 3 naming space 7 is (3 << 32) + 8. While the
// token is being issued, its lower half is still 0.
constexpr std::uint64_t tokenGeneration (std::uint64_t token) noexcept   { return token >> 32; }
constexpr std::uint64_t tokenSpacePlusOne (std::uint64_t token) noexcept { return token & 0xffffffffu; }
constexpr bool isTokenBeingIssued (std::uint64_t token) noexcept         { return token != 0 && tokenSpacePlusOne (token) == 0; }

// The framework's parameter tree copies the parameter values into its ValueTree on a timer of its
// own (10 Hz, backing off to 2 Hz), and any running timer wakes the framework's timer thread ten
// times a second. This plug-in reads that tree only through copyState, which copies the values
// itself, so the timer stays off. The tree derives from Timer privately.
void stopParameterTreeTimer (juce::AudioProcessorValueTreeState& tree) noexcept
{
    // Reaches the Timer base that the tree inherits privately, so stopTimer can be called from
    // outside.
    privateBase<juce::Timer> (tree).stopTimer();
}
} // namespace

//==============================================================================
RFenzoAudioProcessor::RFenzoAudioProcessor()
    : RFenzoAudioProcessor (std::function<void()>())
{
}

// The scan callback is passed on to the catalog unchanged; the default constructor passes an empty
// function.
RFenzoAudioProcessor::RFenzoAudioProcessor (std::function<void()> duringEachCatalogScan)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "RFENZO_STATE", createParameters())
{
    // A pointer stays null when the tree holds no parameter with that ID, and readParameter and
    // readRestKey then fall back to a fixed value.
    for (std::size_t i = 0; i < parameterIds.size(); ++i)
        parameterValues[i] = parameters.getRawParameterValue (parameterIds[i]);

    // This is the parameter at bypassIndex, which getBypassParameter hands to the host.
    bypassParameter = parameters.getParameter (parameterIds[bypassIndex]);
    // Called right after the tree is built, so the timer does no more than its first start before
    // it is stopped.
    stopParameterTreeTimer (parameters);

    for (auto& level : outputLevels)
        level = 0.0f;

    // The audio thread always finds a snapshot, empty until the first scan has been adopted.
    const auto empty = std::make_shared<const FenzoInstalledSpaceCatalogSnapshot>();
    // Keeping the shared pointer here keeps alive the object that audioCatalog refers to by raw
    // pointer.
    keptCatalogSnapshots.push_back (empty);
    publishedCatalog.store (empty);
    audioCatalog.store (empty.get());

    // The catalog thread only asks for an update (and tells an offline preparation that a scan is
    // done); adopting a snapshot happens on the message or host thread.
    catalog = std::make_unique<FenzoInstalledSpaceCatalog> (getFenzoContentRoot(), makeCompiledTrustedContentKeys(),
                                                            JucePlugin_VersionString, FenzoSpacePackLimits {},
                                                            [this] { catalogScanned.signal(); triggerAsyncUpdate(); },
                                                            std::move (duringEachCatalogScan));
    // Scanning starts during construction, so a first scan may already be running when
    // prepareToPlay reads the catalog.
    catalog->startBackgroundScanning();

    // Runs last, once the parameter pointers, the empty snapshot and the catalog exist.
    resetComparisonAndHistoryFromCurrentState();
}

RFenzoAudioProcessor::~RFenzoAudioProcessor()
{
    // The catalog thread is joined before pending async updates are cancelled, because its
    // callback can post another update until it stops. The worker and both families are stopped
    // after that.
    updateService.reset();
    catalog->stopAndJoin();
    cancelPendingUpdate();
    worker.stopAndJoin();
    capturedSpaces.shutdown();
    installedSpaces.shutdown();
}

const juce::String RFenzoAudioProcessor::getName() const
{
    return "R-Fenzo";
}

double RFenzoAudioProcessor::getTailLengthSeconds() const
{
    return tailLengthSeconds;
}

juce::AudioProcessorParameter* RFenzoAudioProcessor::getBypassParameter() const
{
    return bypassParameter;
}

juce::AudioProcessorEditor* RFenzoAudioProcessor::createEditor()
{
    return new RFenzoAudioProcessorEditor (*this);
}

// Only mono or stereo output is accepted, and the input must match it. Mono in with stereo out is
// refused.
bool RFenzoAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
float RFenzoAudioProcessor::readParameter (int parameterIndex, float fallback) const noexcept
{
    // A missing parameter or a non-finite value yields the fallback. A finite value is clamped to
    // 0..1, so 1.3 reads as 1 and -0.2 reads as 0.
    const auto* value = parameterValues[static_cast<std::size_t> (parameterIndex)];

    if (value == nullptr)
        return fallback;

    const auto v = value->load (std::memory_order_relaxed);
    return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : fallback;
}

FenzoResponseParameters RFenzoAudioProcessor::readParameters() const noexcept
{
    FenzoResponseParameters p;
    p.scale = readParameter (0, macroReadDefaults[0]);
    p.distance = readParameter (1, macroReadDefaults[1]);
    p.decay = readParameter (2, macroReadDefaults[2]);
    p.density = readParameter (3, macroReadDefaults[3]);
    p.tone = readParameter (4, macroReadDefaults[4]);
    p.motion = readParameter (5, macroReadDefaults[5]);
    p.width = readParameter (6, macroReadDefaults[6]);
    // The macros are passed as absolute values, not relative to an authored setting.
    p.authoredRelativeMacros = false;
    return p;
}

FenzoSignatureParameters RFenzoAudioProcessor::readSignatureParameters() const noexcept
{
    const auto p = readParameters();
    return { p.scale, p.distance, p.decay, p.density, p.tone, p.motion, p.width, false };
}

FenzoTrueStereoParameters RFenzoAudioProcessor::readTrueStereoParameters (FenzoPluginSpace space) const noexcept
{
    const auto p = readParameters();
    const auto* descriptor = findCapturedSpaceByPluginIndex (space);
    // A space without a captured descriptor, such as an algorithmic or installed one, is treated
    // as authored at width 0.75.
    const auto authoredWidth = descriptor != nullptr ? descriptor->authoredWidth : 0.75f;

    FenzoTrueStereoParameters t;
    t.wetGain = 1.0f;
    // The width is taken as a ratio to the authored width and limited to 0..2. For example, 0.75
    // over 0.5 gives 1.5, and 1.0 over 0.4 gives 2.5, which is clamped to 2. The 0.001 floor
    // prevents division by zero.
    t.widthRatio = juce::jlimit (0.0f, 2.0f, p.width / juce::jmax (authoredWidth, 0.001f));
    t.motion = p.motion;
    t.timeScale = p.scale;
    t.onset = p.distance;
    t.decay = p.decay;
    t.pulseActivity = p.density;
    t.hfDecay = p.tone;
    t.authoredRelativeMacros = false;
    return t;
}

FenzoCapturedSpaceParameters RFenzoAudioProcessor::readCapturedSpaceParameters (FenzoPluginSpace space) const noexcept
{
    return { readSignatureParameters(), readTrueStereoParameters (space) };
}

FenzoOutputStage::Targets RFenzoAudioProcessor::readOutputTargets() const noexcept
{
    FenzoOutputStage::Targets targets;
    // When a parameter is missing, the output falls back to fully wet, with low cut open at 0 and
    // high cut open at 1.
    targets.mix = readParameter (7, 1.0f);
    targets.lowCut = readParameter (lowCutIndex, 0.0f);
    targets.highCut = readParameter (highCutIndex, 1.0f);

    const auto token = startToken.load();
    const auto bypassed = readParameter (bypassIndex, 0.0f) >= 0.5f;
    // Bypass is forced while a start token is being issued or an installed space still needs its
    // pack, whatever the bypass parameter says. Otherwise the parameter counts as on from 0.5 up.
    targets.bypass = (isTokenBeingIssued (token) || downloadRequired.load() || bypassed) ? 1.0f : 0.0f;
    return targets;
}

//==============================================================================
int RFenzoAudioProcessor::installedSpaceCount() const noexcept
{
    // The acquire load makes the manifests of a snapshot published from another thread visible
    // here. A null snapshot counts as no installed spaces.
    const auto* snapshot = audioCatalog.load (std::memory_order_acquire);
    return snapshot != nullptr ? static_cast<int> (snapshot->manifests.size()) : 0;
}

const FenzoSpacePackManifest* RFenzoAudioProcessor::installedManifestForPluginIndex (FenzoPluginSpace value) const noexcept
{
    const auto* snapshot = audioCatalog.load (std::memory_order_acquire);

    if (snapshot == nullptr)
        return nullptr;

    // A negative index means the value does not name an installed space the snapshot holds, and
    // the result is then null.
    const auto catalogIndex = pluginspace::catalogIndexOf (value, static_cast<int> (snapshot->manifests.size()));
    return catalogIndex >= 0 ? &snapshot->manifests[(std::size_t) catalogIndex] : nullptr;
}

int RFenzoAudioProcessor::pluginSpaceCount() const noexcept
{
    // Built-in spaces take the indices below firstInstalled, and each installed space adds one
    // after them.
    return pluginspace::firstInstalled + installedSpaceCount();
}

bool RFenzoAudioProcessor::isInstalledSpaceIndex (FenzoPluginSpace value) const noexcept
{
    return pluginspace::isInstalled (value, installedSpaceCount());
}

int RFenzoAudioProcessor::catalogIndexFromPluginIndex (FenzoPluginSpace value) const noexcept
{
    return pluginspace::catalogIndexOf (value, installedSpaceCount());
}

FenzoPluginSpace RFenzoAudioProcessor::pluginIndexFromCatalogIndex (int catalogIndex) const noexcept
{
    return pluginspace::fromCatalogIndex (catalogIndex, installedSpaceCount());
}

FenzoPluginSpace RFenzoAudioProcessor::indexFromPluginSpace (FenzoPluginSpace value) const noexcept
{
    return pluginspace::indexFrom (value, installedSpaceCount());
}

FenzoPluginSpace RFenzoAudioProcessor::pluginSpaceFromIndex (FenzoPluginSpace value) const noexcept
{
    return pluginspace::fromIndex (value, installedSpaceCount());
}

FenzoResponseSpace RFenzoAudioProcessor::responseSpaceFromPlugin (FenzoPluginSpace value) noexcept
{
    return pluginspace::toResponseSpace (value);
}

FenzoPluginSpace RFenzoAudioProcessor::pluginSpaceFromResponse (FenzoResponseSpace space) noexcept
{
    return pluginspace::fromResponseSpace (space);
}

juce::String RFenzoAudioProcessor::stableSpaceIdForIndex (FenzoPluginSpace value) const
{
    // An installed space is identified by its manifest's spaceId. Any other value is first mapped
    // to a built-in space and uses that space's fixed ID.
    if (const auto* manifest = installedManifestForPluginIndex (value))
        return manifest->spaceId;

    return pluginspace::builtInStableId (pluginSpaceFromIndex (value));
}

//==============================================================================
std::uint64_t RFenzoAudioProcessor::issueStartToken() noexcept
{
    // The lower half stays 0 until the request has reached the runtime: "being issued".
    const auto generation = static_cast<std::uint64_t> (startGeneration.fetch_add (1) + 1);
    // Generation 4, for example, gives a token of 4 << 32. Its lower half stays 0 until
    // requestSpaceInternal fills it in with compare_exchange.
    const auto token = generation << 32;
    startToken.store (token);
    // Set together with the token, so readOutputTargets bypasses from this moment until the
    // request is known to be complete.
    downloadRequired = true;
    return token;
}

void RFenzoAudioProcessor::requestSpace (FenzoPluginSpace value)
{
    requestSpaceInternal (value, false);
}

void RFenzoAudioProcessor::requestSpaceInternal (FenzoPluginSpace value, bool holdUntilReady)
{
    // This lock serializes requests with prepareToPlay and releaseResources, which replace the
    // state these requests read.
    const std::lock_guard lock (stateLock);

    const auto installedCount = installedSpaceCount();
    const auto space = pluginspace::indexFrom (value, installedCount);
    const auto isInstalled = pluginspace::isInstalled (space, installedCount);
    const auto isPrepared = prepared.load();
    std::uint64_t issuedToken = 0;

    // Before preparation no hold is kept. Once prepared, a new token is issued on request or when
    // an installed space replaces a hold still pending. A built-in space clears the hold. An
    // installed space with no pending hold leaves the token at 0.
    if (! isPrepared)
        startToken = 0;
    else if (holdUntilReady || (isInstalled && startToken.load() != 0))
        issuedToken = issueStartToken();
    else if (! isInstalled)
        startToken = 0;

    // Any request that issues no token also ends a forced bypass left by an earlier one.
    if (issuedToken == 0)
        downloadRequired = false;

    // The previous selection is kept, so an unchanged algorithmic space is not rebuilt below.
    const auto previous = selectedSpace.exchange (space);
    pendingSpace = space;

    if (! isPrepared)
        return;

    if (isInstalled)
    {
        // Drops any queued algorithmic build, since the output no longer moves toward it.
        worker.cancelPending();
        installedSpaces.setParameters (readSignatureParameters());
        // The catalog index is the plug-in index minus firstInstalled. For example, firstInstalled
        // + 2 requests catalog entry 2.
        installedSpaces.requestCatalogIndex (space - pluginspace::firstInstalled);

        if (issuedToken != 0)
        {
            auto expected = issuedToken;

            // Fills in the lower half with the space plus one, but only if no newer request
            // replaced the token meanwhile. For example, (4 << 32) for space 7 becomes (4 << 32) +
            // 8. Clearing downloadRequired then lifts the forced bypass while runStartHold waits
            // for the renderer.
            if (startToken.compare_exchange_strong (expected, issuedToken + static_cast<std::uint64_t> (space) + 1))
                downloadRequired = false;
        }

        return;
    }

    if (pluginspace::isCaptured (space))
    {
        // The captured spaces are switched on the audio thread; only an algorithmic build is dropped.
        worker.cancelPending();
        return;
    }

    // Bit 2 of transitionFlags marks a target the output is still moving toward. In that case the
    // target counts as heard, and otherwise the current response space does.
    const auto heard = (transitionFlags.load() & 2u) != 0 ? targetSpace.load() : responseSpace.load();

    // A build is queued only when the selection changed or the heard space differs. Reselecting
    // the algorithmic space already playing therefore starts nothing.
    if (space != previous || space != heard)
        worker.request (pluginspace::toResponseSpace (space), readParameters());
}

void RFenzoAudioProcessor::selectSpaceFromUi (FenzoPluginSpace value)
{
    // The state is captured before anything changes, so commitUiEdit receives the state from
    // before the edit.
    const auto before = captureUiState();

    {
        // The user's choice ends any wait for a restored pack.
        const std::lock_guard lock (historyLock);
        // The wait for a restored pack is cleared in both places, the restored tree and the active
        // comparison slot, under historyLock.
        restoredTree.reset();
        slotReceiptTrees[(std::size_t) activeComparisonSlot.load()].reset();
    }

    requestSpaceInternal (value, false);
    // Runs after the request, because it reads the new selectedSpace to choose the authored
    // values.
    applyAuthoredParameters();
    commitUiEdit (before);
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void RFenzoAudioProcessor::applyAuthoredParameters()
{
    const auto space = selectedSpace.load();
    // A captured space starts at full decay, and every other space starts at half.
    const auto decay = pluginspace::isCaptured (space) ? 1.0f : 0.5f;

    // Time Scale, Pre-delay, Decay, Density, HF Decay, Motion, Width, Mix, Low Cut, High Cut.
    std::array<float, 10> authored { 0.5f, 0.0f, decay, 0.6f, 0.5f, 0.0f, 0.75f, 0.35f, 0.0f, 1.0f };

    // An installed space takes its values from the manifest. Pre-delay always resets to 0 and
    // decay to 1.
    if (const auto* manifest = installedManifestForPluginIndex (space))
        authored = { manifest->timeScale, 0.0f, 1.0f, manifest->pulseActivity, manifest->hfDecay, manifest->motion,
                     manifest->width, manifest->mix, manifest->lowCut, manifest->highCut };

    for (std::size_t i = 0; i < authored.size(); ++i)
    {
        // When the mix is locked, the user's mix survives a space change.
        if (i == 7 && mixLocked.load())
            continue;

        if (auto* parameter = parameters.getParameter (parameterIds[i]))
        {
            // Each value is set inside its own gesture, so the host records it as a complete edit.
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (authored[i]);
            parameter->endChangeGesture();
        }
    }
}

//==============================================================================
void RFenzoAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Outside stateLock: the editor's poll and a restore on the message thread take it meanwhile.
    prepared = false;
    readFirstCatalogScanBeforeOfflineRender();

    const std::lock_guard lock (stateLock);

    // Disarming the rest first means the first block after preparation renders the full frame.
    restArmed = false;
    // The worker is joined before the handoff is reconfigured, so no build is running against the
    // old rate or block size.
    worker.stopAndJoin();
    // Adopts any newer catalog scan before the installed count is read below.
    pollInstalledSpaceCatalog();

    const auto installedCount = installedSpaceCount();
    // Blocks are limited to 1..maximumPieceSamples. A host reporting 0, for example, prepares for
    // blocks of 1.
    preparedBlockSize = juce::jlimit (1, maximumPieceSamples, maximumExpectedSamplesPerBlock);
    // A selection that no longer fits the range allowed here is clamped to its nearest end.
    const auto space = juce::jlimit (0, installedCount + pluginspace::plate, selectedSpace.load());
    preparedSampleRate = sampleRate;
    router.endTransitions();

    const auto responseParameters = readParameters();
    const auto initialResponse = pluginspace::toResponseSpace (space);
    // If the handoff fails to prepare, configureInitial is skipped and the response side counts as
    // not ready.
    const auto responseReady = handoff.prepare (sampleRate, static_cast<std::uint64_t> (preparedBlockSize))
                            && handoff.configureInitial (initialResponse, responseParameters);

    // When the selection is not captured, the captured family is prepared with abandonedBuilding.
    const auto capturedSpace = pluginspace::isCaptured (space) ? space : pluginspace::abandonedBuilding;
    const auto capturedReady = capturedSpaces.prepare (sampleRate, preparedBlockSize, capturedSpace,
                                                       readCapturedSpaceParameters (capturedSpace));

    installedSpaces.setParameters (readSignatureParameters());
    const auto installedReady = installedSpaces.prepare (sampleRate, preparedBlockSize, publishedCatalog.load(),
                                                         pluginspace::catalogIndexOf (space, installedCount));

    // armAfterPrepare makes the first block's runStartHold re-arm the hold for the prepared space
    // instead of trusting an old token.
    startToken = 0;
    armAfterPrepare = true;

    // An installed request that has already failed bypasses the output from the first block on.
    if (pluginspace::isInstalled (space, installedCount) && installedSpaces.hasRequestFailed())
        downloadRequired = true;

    // The worker starts only when all three families are ready. The result becomes prepared at the
    // end, so a partial preparation plays through unprocessed.
    const auto started = responseReady && capturedReady && installedReady && worker.start();

    // Sized here so the audio thread never resizes it. It starts cleared, which lets rests skip
    // clearing it.
    dryBuffer.setSize (2, preparedBlockSize);
    dryBuffer.clear();
    dryBufferSilent = true;
    handoff.setParameters (responseParameters);

    outputStage.prepare (sampleRate, preparedBlockSize, readOutputTargets());
    router.prepare (sampleRate, preparedBlockSize, space);
    router.prepareKindState (space, installedCount);

    jumpRamps = false;
    // This is the meter's release per sample. Over meterReleaseSeconds' worth of samples, the
    // level falls by a factor of e. jmax keeps a sample rate of 0 from dividing by zero.
    meterReleaseBase = static_cast<float> (std::exp (-1.0 / (juce::jmax (sampleRate, 1.0) * meterReleaseSeconds)));
    clearMeters();
    // Every displayed, pending and target space restarts at the prepared space, with no transition
    // flagged.
    displayedSpace = space;
    pendingSpace = space;
    targetSpace = space;
    responseSpace = static_cast<FenzoPluginSpace> (initialResponse);
    transitionFlags = 0;

    // Published last, so the audio thread and publishUiSnapshot only see a prepared state once
    // everything above is in place.
    prepared = started;
    publishUiSnapshot();
}

void RFenzoAudioProcessor::releaseResources()
{
    const std::lock_guard lock (stateLock);

    // Cleared first, so a block arriving meanwhile only clears faults from its input and passes it
    // through.
    prepared = false;
    restArmed = false;
    worker.stopAndJoin();
    capturedSpaces.shutdown();
    installedSpaces.shutdown();
    router.endTransitions();
    transitionFlags = 0;
    transitionProgress = 0.0f;
    clearMeters();
    outputStage.reset();
}

void RFenzoAudioProcessor::reset()
{
    const auto space = selectedSpace.load();
    const auto installedCount = installedSpaceCount();
    restArmed = false;

    // Only a prepared handoff holds renderers that can be reset.
    if (prepared.load())
        handoff.reset();

    // The router resets to the current selection and parameters, so the next block resumes there
    // without a tail.
    router.reset (space, installedCount, readSignatureParameters());
    outputStage.reset();
    clearMeters();
    publishUiSnapshot();
}

void RFenzoAudioProcessor::clearMeters() noexcept
{
    meterState = {};

    for (auto& level : outputLevels)
        level = 0.0f;
}

float RFenzoAudioProcessor::getOutputLevel (int channel) const noexcept
{
    // Only channels 0 and 1 are metered; any other channel reads 0.
    return channel == 0 || channel == 1 ? outputLevels[static_cast<std::size_t> (channel)].load() : 0.0f;
}

//==============================================================================
bool RFenzoAudioProcessor::runStartHold (FenzoPluginSpace space) noexcept
{
    // Returns true while the installed output must stay held.
    const auto installedCount = installedSpaceCount();
    const auto isInstalled = pluginspace::isInstalled (space, installedCount);
    const auto token = startToken.load();
    // For example, a token of (5 << 32) + 8 names space 7.
    const auto tokenNamesSpace = tokenSpacePlusOne (token) == static_cast<std::uint64_t> (space) + 1;

    // The hold is armed on the first block after preparation, or when a newly completed token
    // names this space. It is not re-armed while a wait is already running.
    if (armAfterPrepare.load() || (token != 0 && tokenNamesSpace && ! awaitingInstalledStart))
    {
        armAfterPrepare = false;
        awaitingInstalledStart = isInstalled;

        if (isInstalled)
            router.armInstalledStart();
    }

    if (! awaitingInstalledStart)
        return false;

    const auto issuing = isTokenBeingIssued (token);

    // A built-in space that is not in the middle of being issued needs no hold, so the wait ends.
    if (! isInstalled && ! issuing)
    {
        awaitingInstalledStart = false;
        return false;
    }

    // Adoption is tried only once the token is complete for this space, or there is none, and no
    // pack is missing.
    if (! issuing && (token == 0 || tokenNamesSpace) && ! downloadRequired.load())
    {
        const auto offline = isNonRealtime();
        // Offline there is time to wait up to offlineStartWaitMilliseconds. Live, the renderer is
        // only adopted if it is already built.
        const auto adopted = offline ? installedSpaces.adoptRequestedForOfflineStart (offlineStartWaitMilliseconds)
                                     : installedSpaces.tryAdoptRequestedForStart();

        // The hold is released only when the selection is still this space and the adopted
        // renderer is its catalog entry.
        if (adopted && selectedSpace.load() == space
            && installedSpaces.getActiveCatalogIndex() == space - pluginspace::firstInstalled)
        {
            auto expected = token;
            // The token is cleared only if no new request replaced it meanwhile.
            startToken.compare_exchange_strong (expected, 0);
            awaitingInstalledStart = false;
            return false;
        }

        // Offline there is no later block to wait for; a failed build will not arrive either.
        if ((offline || installedSpaces.hasRequestFailed()) && selectedSpace.load() == space && startToken.load() == token)
        {
            // jumpRamps makes the next block's setTargets move without a ramp, so the forced
            // bypass takes effect at once.
            downloadRequired = true;
            jumpRamps = true;
        }
    }

    return true;
}

void RFenzoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();

    // Blocks that fit the prepared size, and every block before preparation, go straight through.
    if (numSamples <= preparedBlockSize || ! prepared.load())
    {
        processPreparedBlock (buffer);
        return;
    }

    // Some hosts send more than they prepared for. Each piece of the prepared size is then a block
    // of its own, so every decision, ramp and meter moves at the samples it would if the host had
    // sent that piece itself. A view of at most two channels refers to the host's samples without
    // allocating.
    const auto channels = juce::jmin (buffer.getNumChannels(), juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels()));
    auto everyPieceRested = true;

    // A 1000-sample block at a prepared size of 256 runs as pieces of 256, 256, 256 and 232.
    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), channels, start,
                                        juce::jmin (preparedBlockSize, numSamples - start));
        processPreparedBlock (piece);
        // The whole block counts as rested only if every piece rested.
        everyPieceRested = everyPieceRested && lastBlockRested;
    }

    lastBlockRested = everyPieceRested;
}

void RFenzoAudioProcessor::processPreparedBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    // Both counts are bounded by the channels the host actually sent.
    const auto ins = juce::jmin (buffer.getNumChannels(), getTotalNumInputChannels());
    const auto outs = juce::jmin (buffer.getNumChannels(), getTotalNumOutputChannels());
    const auto numSamples = buffer.getNumSamples();

    auto inputSilent = true;

    for (int channel = 0; channel < ins; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);

        // Silent channels are left untouched. Only a channel with signal is scanned for faulty
        // samples.
        if (! holdsOnlyPositiveZeros (samples, numSamples))
        {
            inputSilent = false;
            clearFaultySamples (samples, numSamples);
        }
    }

    // Outputs with no matching input would otherwise keep whatever the host left in them.
    for (int channel = ins; channel < outs; ++channel)
        buffer.clear (channel, 0, numSamples);

    // A block counts as rested only where a branch below sets this flag.
    lastBlockRested = false;

    // Before preparation, or with nothing to write, the cleaned input passes through as output.
    if (! prepared.load() || numSamples == 0 || outs == 0)
        return;

    // Read before anything else of the block, so that a change made while it runs shows next time.
    const auto key = readRestKey (ins, outs);

    // A block rests only when its input is silent, the previous block found everything at rest,
    // the key is unchanged since then and no hold, ramp jump or pending space is waiting.
    if (inputSilent && restArmed && restKeysMatch (key, lastBlockKey) && canRestNow())
    {
        // The outputs already hold the +0 input, which is what an asleep algorithmic engine would
        // write. The meters still receive zero peaks so they keep falling.
        if (pluginspace::isAlgorithmic (key.space))
        {
            updateMeters ({}, numSamples);
            lastBlockRested = true;
        }
        else
        {
            // A convolution renderer still runs, so it is asked whether its wet output stays
            // silent.
            restThroughConvolution (buffer, outs);
        }

        return;
    }

    // Both modes render a convolution's long partitions exactly; live playback counts the late ones.
    const auto realTime = ! isNonRealtime();
    capturedSpaces.setRealTimeRendering (realTime);
    installedSpaces.setRealTimeRendering (realTime);

    const auto space = selectedSpace.load();
    // Runs before the context is filled, so installedHeld reflects this block's adoption attempt.
    const auto installedHeld = runStartHold (space);

    FenzoKindRouter::BlockContext context;
    context.selectedSpace = space;
    context.installedCount = installedSpaceCount();
    context.preserveTails = preserveTails.load();
    context.installedHeld = installedHeld;
    context.response = readParameters();
    context.signature = readSignatureParameters();
    context.trueStereo = readTrueStereoParameters (space);

    // If the router reports a request that cannot be met, the output is bypassed from this block
    // on.
    if (router.beginBlock (context))
        downloadRequired = true;

    // The exchange consumes a ramp jump, so only this block jumps.
    outputStage.setTargets (readOutputTargets(), jumpRamps.exchange (false));

    const auto stereo = outs >= 2;
    auto* outLeft = buffer.getWritePointer (0);
    auto* outRight = stereo ? buffer.getWritePointer (1) : nullptr;
    auto* dryLeft = dryBuffer.getWritePointer (0);
    auto* dryRight = dryBuffer.getWritePointer (1);
    std::array<float, 2> peaks {};
    // The dry buffer is about to hold real input, so a later rest must clear it again.
    dryBufferSilent = false;

    if (ins > 0)
        juce::FloatVectorOperations::copy (dryLeft, buffer.getReadPointer (0), numSamples);
    else
        juce::FloatVectorOperations::clear (dryLeft, numSamples);

    // With one input channel, the left input is duplicated to the right. With none, both sides are
    // silent.
    juce::FloatVectorOperations::copy (dryRight, ins > 1 ? buffer.getReadPointer (1) : dryLeft, numSamples);
    // The outputs start as the dry signal before the router renders into them.
    juce::FloatVectorOperations::copy (outLeft, dryLeft, numSamples);

    if (stereo)
        juce::FloatVectorOperations::copy (outRight, dryRight, numSamples);

    router.renderPiece (dryLeft, dryRight, outLeft, outRight, numSamples);
    finishPiece (outLeft, outRight, dryLeft, dryRight, numSamples, peaks);

    router.endBlock (context);

    updateMeters (peaks, numSamples);
    publishUiSnapshot();

    // The next block may rest only if this block's input was silent and nothing is left moving.
    restArmed = inputSilent && leftEverythingAtRest();
    // Stored for the next block's restKeysMatch.
    lastBlockKey = key;
}

void RFenzoAudioProcessor::restThroughConvolution (juce::AudioBuffer<float>& buffer, int outs) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto stereo = outs >= 2;
    auto* outLeft = buffer.getWritePointer (0);
    auto* outRight = stereo ? buffer.getWritePointer (1) : nullptr;

    // The dry input is +0 throughout; the block's outputs already hold it.
    if (! dryBufferSilent)
    {
        dryBuffer.clear();
        dryBufferSilent = true;
    }

    const auto* dryLeft = dryBuffer.getReadPointer (0);
    const auto* dryRight = dryBuffer.getReadPointer (1);
    std::array<float, 2> peaks {};
    router.renderPiece (dryLeft, dryRight, outLeft, outRight, numSamples);
    // Checked after rendering, so a tail that is still sounding is detected in this block.
    const auto silent = router.isWetPieceSilent (numSamples, stereo);

    // Not expected of a resting renderer, but then the block is finished as the full frame would.
    if (! silent)
        finishPiece (outLeft, outRight, dryLeft, dryRight, numSamples, peaks);

    updateMeters (peaks, numSamples);
    // Re-evaluated on every resting block, so a renderer waking up ends the rest.
    restArmed = leftEverythingAtRest();

    // While everything still rests, what the editor is shown has not moved.
    if (! silent || ! restArmed)
        publishUiSnapshot();

    // Reports a rest only when the wet output stayed silent.
    lastBlockRested = silent;
}

void RFenzoAudioProcessor::finishPiece (float* left, float* right, const float* dryLeft, const float* dryRight,
                                        int numSamples, std::array<float, 2>& peaks) noexcept
{
    // The router sums the families first, and the output stage then mixes in the dry signal. The
    // peaks are measured on the final output.
    router.sumPiece (left, right, numSamples);
    outputStage.processPiece (left, right, dryLeft, dryRight, numSamples);

    for (int i = 0; i < numSamples; ++i)
        peaks[0] = juce::jmax (peaks[0], std::abs (left[i]));

    // A mono output meters its single channel on both sides.
    if (right == nullptr)
        peaks[1] = peaks[0];
    else
        for (int i = 0; i < numSamples; ++i)
            peaks[1] = juce::jmax (peaks[1], std::abs (right[i]));
}

void RFenzoAudioProcessor::updateMeters (std::array<float, 2> peaks, int numSamples) noexcept
{
    // Fallen to zero and fed silence, the meters stay at zero.
    if (meterState[0] == 0.0f && meterState[1] == 0.0f && peaks[0] == 0.0f && peaks[1] == 0.0f)
        return;

    // The release over n samples is base raised to n. For example, a base of 0.9999 over 512
    // samples gives about 0.95. A base of 0 drops the level at once.
    const auto decay = meterReleaseBase > 0.0f ? std::pow (meterReleaseBase, static_cast<float> (numSamples)) : 0.0f;

    for (std::size_t channel = 0; channel < meterState.size(); ++channel)
    {
        // Each meter holds its new peak or its decayed level, whichever is higher, within 0..1.
        meterState[channel] = juce::jlimit (0.0f, 1.0f, juce::jmax (meterState[channel] * decay, peaks[channel]));

        // The shared level is written only when it changes.
        if (outputLevels[channel].load (std::memory_order_relaxed) != meterState[channel])
            outputLevels[channel] = meterState[channel];
    }
}

//==============================================================================
// When a block may rest: an idle instance (silent input, an algorithmic space asleep, nothing
// moving) would otherwise run the whole frame every block only to write the silence it was given,
// touching every renderer, buffer and stage on its way. A resting block touches the parameters, a
// few flags and the meters.
RFenzoAudioProcessor::RestKey RFenzoAudioProcessor::readRestKey (int inputs, int outputs) const noexcept
{
    RestKey key;

    // The raw parameter values are compared, not the clamped ones readParameter would return. A
    // missing parameter reads as 0 in both keys.
    for (std::size_t i = 0; i < parameterValues.size(); ++i)
        key.parameters[i] = parameterValues[i] != nullptr ? parameterValues[i]->load (std::memory_order_relaxed) : 0.0f;

    key.catalog = audioCatalog.load (std::memory_order_acquire);
    key.space = selectedSpace.load();
    key.inputs = inputs;
    key.outputs = outputs;
    key.preserveTails = preserveTails.load();
    key.downloadRequired = downloadRequired.load();
    key.nonRealtime = isNonRealtime();
    return key;
}

bool RFenzoAudioProcessor::restKeysMatch (const RestKey& a, const RestKey& b) noexcept
{
    // Bit for bit: a parameter set to the value it had still reads the same, a NaN never does.
    for (std::size_t i = 0; i < a.parameters.size(); ++i)
        if (std::bit_cast<std::uint32_t> (a.parameters[i]) != std::bit_cast<std::uint32_t> (b.parameters[i]))
            return false;

    // A new catalog snapshot, a change of space, channel count, tail mode, pack state or offline
    // mode each cancels the rest.
    return a.catalog == b.catalog && a.space == b.space && a.inputs == b.inputs && a.outputs == b.outputs
        && a.preserveTails == b.preserveTails && a.downloadRequired == b.downloadRequired
        && a.nonRealtime == b.nonRealtime;
}

bool RFenzoAudioProcessor::canRestNow() const noexcept
{
    // A start hold, a ramp jump or a published space all change what the next block does.
    return startToken.load() == 0 && ! armAfterPrepare.load() && ! jumpRamps.load() && ! handoff.hasPendingSpace();
}

bool RFenzoAudioProcessor::leftEverythingAtRest() const noexcept
{
    // An installed start still being waited for, or an output stage with sound left, keeps the
    // block running.
    if (awaitingInstalledStart || ! canRestNow() || ! outputStage.isRestingOnSilence())
        return false;

    const auto space = selectedSpace.load();

    // A captured or installed space rests once its renderer does, alone in play.
    if (! pluginspace::isAlgorithmic (space))
        return router.isRestingOnConvolution (space, installedSpaceCount());

    // An algorithmic space rests only when the handoff is idle and already plays the selected
    // space.
    if (! router.isRestingOnAlgorithmic() || handoff.getTransitionState() != FenzoResponseSlotHandoff::TransitionState::idle
        || handoff.getActiveSpace() != pluginspace::toResponseSpace (space))
        return false;

    // Asleep, the engine answers silent input with silence and stays asleep.
    const auto* engine = handoff.getRendererAddress (handoff.getActiveSlot());
    // With no renderer in the active slot, the block cannot rest.
    return engine != nullptr && engine->isAsleep();
}

//==============================================================================
void RFenzoAudioProcessor::publishUiSnapshot() noexcept
{
    // Until preparation and the handoff's configuration, the previous snapshot stays.
    if (! prepared.load() || ! handoff.isConfigured())
        return;

    const auto selected = selectedSpace.load();
    const auto installedCount = installedSpaceCount();
    const auto selectedIsInstalled = pluginspace::isInstalled (selected, installedCount);
    const auto active = static_cast<FenzoPluginSpace> (handoff.getActiveSpace());
    // Kept up to date here, so requestSpaceInternal can compare against the space actually heard.
    responseSpace = active;

    auto progress = handoff.getTransitionProgress();
    auto transitioning = handoff.isTransitioning();
    FenzoPluginSpace shown = active;

    // Captured side.
    const auto& capturedGain = router.getCapturedKindGain();
    const auto capturedLevel = capturedGain.getCurrentValue();

    // Once the captured gain settles at full, the captured family is shown, including any
    // transition within it.
    if (! capturedGain.isSmoothing())
    {
        if (capturedLevel >= 0.999f)
        {
            progress = 1.0f;
            shown = FenzoKindRouter::currentCapturedSpace (capturedSpaces);

            if (capturedSpaces.isTransitioning())
            {
                shown = capturedSpaces.getTransitionSourcePluginSpace();
                progress = capturedSpaces.getTransitionProgress();
                transitioning = true;
            }
        }
    }
    else
    {
        // While the captured gain moves, progress follows it toward captured or away from it.
        const auto toCaptured = pluginspace::isCaptured (selected);
        shown = toCaptured ? active : FenzoKindRouter::currentCapturedSpace (capturedSpaces);
        transitioning = true;
        progress = toCaptured ? capturedLevel : 1.0f - capturedLevel;
    }

    // Installed side.
    const auto& installedGain = router.getInstalledKindGain();
    const auto installedLevel = installedGain.getCurrentValue();
    const auto activeIndex = installedSpaces.getActiveCatalogIndex();
    const auto activeInstalled = pluginspace::fromCatalogIndex (activeIndex, installedCount);
    std::uint32_t flags = 0;

    // Bit 1 marks a transition. Bit 2 marks an installed selection not yet active, whose target
    // requestSpaceInternal treats as heard.
    const auto pendingCheck = [&]
    {
        flags = transitioning ? 1u : 0u;

        if (selectedIsInstalled && activeIndex != selected - pluginspace::firstInstalled)
        {
            targetSpace = selected;
            flags |= 2u;
        }
    };

    if (! installedGain.isSmoothing())
    {
        // With the installed gain settled at full and a renderer active, the installed space is
        // shown, and its outgoing space during a transition within the family.
        if (installedLevel >= 0.999f && activeIndex >= 0)
        {
            shown = activeInstalled;
            progress = 1.0f;

            if (installedSpaces.isTransitioning())
            {
                shown = pluginspace::fromCatalogIndex (installedSpaces.getOutgoingCatalogIndex(), installedCount);
                progress = installedSpaces.getTransitionProgress();
                transitioning = true;
            }
        }

        flags = transitioning ? 1u : 0u;

        if (selected >= pluginspace::firstInstalled)
            pendingCheck();
    }
    else
    {
        // While the installed gain moves, progress counts toward the installed side only when the
        // selection is installed.
        progress = 1.0f - installedLevel;

        if (selected >= pluginspace::firstInstalled)
        {
            transitioning = true;

            if (selectedIsInstalled)
                progress = installedLevel;
            else
                shown = activeInstalled;

            pendingCheck();
        }
        else
        {
            flags = 1u;
            shown = activeInstalled;
        }
    }

    // A natural kind change shows the incoming kind. Its progress is the lower of the kind's
    // fade-in and any transition within that kind.
    if (router.isNaturalKindChange())
    {
        const auto kind = router.getCurrentKind();
        progress = router.getKindFadeIn (kind).getCurrentValue();

        if (kind == FenzoSpaceKind::algorithmic)
        {
            shown = active;

            if (handoff.isTransitioning())
                progress = juce::jmin (progress, handoff.getTransitionProgress());
        }
        else if (kind == FenzoSpaceKind::captured)
        {
            shown = FenzoKindRouter::currentCapturedSpace (capturedSpaces);
            progress = juce::jmin (progress, capturedSpaces.getTransitionProgress());
        }
        else
        {
            shown = activeInstalled;

            if (installedSpaces.isTransitioning())
                progress = juce::jmin (progress, installedSpaces.getTransitionProgress());
        }

        // Bit 2 survives, and bit 1 is recomputed from the progress, with 0.999 counting as
        // finished.
        flags = (flags & 2u) | (progress < 0.999f ? 1u : 0u);
    }

    // A space pending in the handoff becomes the target only when the selection is neither
    // captured nor an installed space that exists.
    if (handoff.hasPendingSpace() && ! pluginspace::isCaptured (selected)
        && (selected < pluginspace::firstInstalled || ! selectedIsInstalled))
    {
        targetSpace = static_cast<FenzoPluginSpace> (handoff.getPendingSpace());
        flags |= 2u;
    }

    // All three are written together at the end, so the editor never reads a half-updated snapshot
    // from one call.
    displayedSpace = shown;
    transitionProgress = progress;
    transitionFlags = flags;
}

} // namespace rfenzo

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The framework calls this to create each instance and takes ownership of the returned
    // processor.
    return new rfenzo::RFenzoAudioProcessor();
}
