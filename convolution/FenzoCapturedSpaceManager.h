#pragma once

#include "convolution/FenzoCapturedSpaceDescriptor.h"
#include "convolution/FenzoSignatureConvolution.h"
#include "convolution/FenzoTrueStereoConvolution.h"
#include "engine/FenzoTailEnvelope.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace rfenzo
{

/** The macros the processor hands the captured spaces every block: the signature half for the
    mono-to-stereo space, the true-stereo half for the four-route one. Plain data. */
struct FenzoCapturedSpaceParameters
{
    FenzoSignatureParameters signature;
    FenzoTrueStereoParameters trueStereo;
};

//==============================================================================
/** Plays the built-in captured spaces: one prepared convolution renderer per descriptor, all
    built in prepare, between which the audio thread switches by itself.

    A change of space is a 500 ms power-normalised crossfade (each slot weighted by the square
    root of its share of the summed gains), or, with natural transitions, a natural change: the
    old slot is fed silence and rings out under a FenzoTailEnvelope for up to 12 s, then fades over
    50 ms, while the new one fades in over 20 ms. Slots nobody hears are suspended and not
    rendered. While another kind of space is heard the processor suspends the whole family;
    making it audible again switches to the requested space at once.

    @code
    FenzoCapturedSpaceManager captured;
    captured.prepare (48000.0, 512, 4, macros);          // message thread, in prepareToPlay
    captured.selectPluginSpace (5, true);                // audio thread
    captured.setNaturalTransition (preserveTails);
    captured.setParameters (macros);
    captured.processBlock (inL, inR, outL, outR, n);
    @endcode

    Threading: prepare and shutdown run on the message thread while the audio thread does not
    render; setNaturalTransition may run on any thread; everything else belongs to the audio thread
    (reset also to the host thread while processing is stopped). The request flags, the natural
    option and the block counters are atomics, so selecting and suspending from prepareToPlay is
    safe. After prepare the manager never allocates, frees, locks or waits.
*/
class FenzoCapturedSpaceManager
{
public:
    /** The longest a ringing tail lasts once natural transitions are switched off. */
    static constexpr double tailsOffFadeSeconds = 0.05;

    /** One prepared captured space. Audio thread, except the block counter. */
    struct Slot
    {
        FenzoCapturedSpaceDescriptor descriptor;
        std::unique_ptr<FenzoSignatureConvolution> signature;     /**< kind 0 */
        std::unique_ptr<FenzoTrueStereoConvolution> trueStereo;   /**< kind 1 */
        juce::AudioBuffer<float> scratch;                         /**< the renderer's output, 2 x maximum block */
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain;
        float mixGain = 0.0f;                                     /**< the gain used in the last mix */
        bool shortRamp = false;                                   /**< ramp set to 20 ms for a natural change */
        bool audible = false;
        bool suspended = true;
        std::atomic<std::uint64_t> processedBlocks { 0 };

        /** Its renderer rested through its last block (always, without one). Audio thread. */
        bool isResting() const noexcept
        {
            return signature != nullptr ? signature->isResting() : trueStereo == nullptr || trueStereo->isResting();
        }
    };

    FenzoCapturedSpaceManager();
    ~FenzoCapturedSpaceManager();

    //==============================================================================
    /** Builds one slot per descriptor of capturedSpaceCatalog and selects the slot of
        selectedSpace (the first slot when none has it).

        Fails, leaving the manager shut down and silent, for a block below 1, a rate below 8000 Hz
        or not finite, no descriptors, a duplicate plug-in index, a descriptor without its routes,
        no or a second mono-to-stereo descriptor, an unknown kind, a renderer that fails or an
        allocation failure.
    */
    bool prepare (double sampleRate, int maximumBlockSize, std::int32_t selectedSpace,
                  const FenzoCapturedSpaceParameters& macros);

    /** prepare with explicit descriptors (their route bytes must outlive the manager). */
    bool prepare (double sampleRate, int maximumBlockSize, std::span<const FenzoCapturedSpaceDescriptor> descriptors,
                  std::int32_t selectedSpace, const FenzoCapturedSpaceParameters& macros);

    /** Frees every slot (ending the renderers' editor threads); afterwards the manager is silent. */
    void shutdown();

    //==============================================================================
    /** Stores the macros; the selected slot gets them at the next processBlock. */
    void setParameters (const FenzoCapturedSpaceParameters& macros) noexcept;
    void setParameters (const FenzoSignatureParameters& signature, const FenzoTrueStereoParameters& trueStereo) noexcept;

    /** Whether the next change of space lets the old one ring out. Switching it off while a tail
        rings makes that tail fade out within 50 ms from the next block. Any thread. */
    void setNaturalTransition (bool shouldPreserveTails) noexcept
    {
        naturalTransition.store (shouldPreserveTails, std::memory_order_relaxed);
    }

    /** Whether the host renders in real time; the renderers get it before each of their blocks.
        Off until set. Audio thread. */
    void setRealTimeRendering (bool isRealTime) noexcept   { realTimeRendering = isRealTime; }

    /** Requests a captured space; ignored unless a slot plays it. Not audible: the next selection
        switches at once. */
    void selectPluginSpace (std::int32_t space, bool audible) noexcept;

    /** As selectPluginSpace, by slot index. */
    void selectSlot (int slotIndex, bool audible) noexcept;

    /** The family gains or loses the stage. Becoming audible from inaudible, or being inaudible,
        makes the next selection switch at once. */
    void setCapturedFamilyAudible (bool audible) noexcept;

    //==============================================================================
    /** Renders n samples. A null right output asks for the mean of the mixed left and right on
        the left output. A null left output, n below 1 or above the prepared maximum, or an
        unprepared manager gives silence. */
    void processBlock (const float* inputLeft, const float* inputRight,
                       float* outputLeft, float* outputRight, int numSamples) noexcept;

    /** Silences and suspends every slot; output is silence until the family is made audible. */
    void suspendAll() noexcept;

    /** Resets every renderer and snaps to the selection without a transition. */
    void reset() noexcept;

    //==============================================================================
    /** A tail rings or a gain ramp runs. */
    bool isTransitioning() const noexcept;

    /** The current gain of the selected slot, 0..1; 0 without one. */
    float getTransitionProgress() const noexcept;

    /** The ringing slot's space, else the loudest other slot's space above 1e-5, else the selected
        slot's; -1 without slots. */
    std::int32_t getTransitionSourcePluginSpace() const noexcept;

    //==============================================================================
    bool isPrepared() const noexcept                            { return prepared.load(); }
    bool isFamilyAudible() const noexcept                       { return familyAudible.load(); }
    bool isFamilySuspended() const noexcept                     { return familySuspended.load(); }
    double getSampleRate() const noexcept                       { return sampleRate; }
    int getMaximumBlockSize() const noexcept                    { return maximumBlockSize; }
    int getNumSlots() const noexcept                            { return (int) slots.size(); }
    int getSelectedSlot() const noexcept                        { return selectedSlot; }
    int getTailSlot() const noexcept                            { return tailSlot; }
    std::int32_t getRequestedSpace() const noexcept             { return requestedSpace.load(); }
    const FenzoTailEnvelope& getTailEnvelope() const noexcept   { return tailEnvelope; }

    /** The slot playing a plug-in space, -1 or nullptr when none. */
    int findSlotForPluginSpace (std::int32_t space) const noexcept;
    const Slot* getSlotForPluginSpace (std::int32_t space) const noexcept;

    /** The plug-in space of a slot, -1 when none. */
    std::int32_t getSlotPluginSpaceIndex (int slotIndex) const noexcept;

    const Slot* getSlot (int slotIndex) const noexcept;

    /** The slot to select now: the requested space's, else the selected one, else slot 0; -1
        without slots. */
    int resolveSelectedSlot() const noexcept;

    /** A slot's true-stereo macros with its descriptor's wet gain applied (when that is finite and
        not negative and the macro is finite). */
    FenzoTrueStereoParameters trueStereoParametersFor (int slotIndex, const FenzoTrueStereoParameters& macros) const noexcept;

    /** Blocks a slot has rendered since prepare; 0 for no slot. Any thread. */
    std::uint64_t getProcessBlockCountForSlot (int slotIndex) const noexcept;
    std::uint64_t getProcessBlockCountForPluginSpace (std::int32_t space) const noexcept;

private:
    bool prepareSlots (std::span<const FenzoCapturedSpaceDescriptor> descriptors, const FenzoCapturedSpaceParameters& macros);
    bool prepareSlot (Slot& slot, const FenzoCapturedSpaceParameters& macros);
    void applyInitialSelection (std::int32_t selectedSpace);
    void updateSelection() noexcept;
    void setSlotTargets (int target, bool immediate) noexcept;
    void updateRenderingFlags() noexcept;
    void renderSlots (const float* inputLeft, const float* inputRight, int numSamples) noexcept;
    bool audibleSlotsRestAtSteadyGains() const noexcept;
    void mixCrossfade (int numSamples) noexcept;
    void mixNatural (int numSamples) noexcept;
    void endTailIfFinished() noexcept;
    void endTail() noexcept;
    void soundAtFullGain (Slot& slot) noexcept;
    void silenceSlot (Slot& slot) noexcept;
    void suspendRenderer (Slot& slot) noexcept;
    void setRampLength (Slot& slot, bool shortRampWanted) noexcept;
    bool isValidSlot (int slotIndex) const noexcept    { return slotIndex >= 0 && slotIndex < (int) slots.size(); }

    //==============================================================================
    std::vector<std::unique_ptr<Slot>> slots;
    juce::AudioBuffer<float> mixBuffer;
    double sampleRate = 0.0;
    int maximumBlockSize = 0;
    int crossfadeRampSamples = 0;
    int shortRampSamples = 0;

    std::atomic<std::int32_t> requestedSpace { -1 };
    std::atomic<bool> familyAudible { false };
    std::atomic<bool> immediatePending { true };
    std::atomic<bool> familySuspended { true };
    std::atomic<bool> prepared { false };

    int selectedSlot = -1;
    int tailSlot = -1;
    float tailScale = 0.0f;
    FenzoTailEnvelope tailEnvelope;
    std::atomic<bool> naturalTransition { false };
    bool blockNatural = false;    // the option as read at the start of this block
    bool realTimeRendering = false;
    bool wasAudible = false;
    FenzoCapturedSpaceParameters requestedMacros;

    JUCE_DECLARE_NON_COPYABLE (FenzoCapturedSpaceManager)
};

} // namespace rfenzo
