/*
 * Takes state pushed from outside the editor, clamps each input and stores it. The inputs are the
 * transition snapshot, output meter levels, resolved control readouts, response mode, utility
 * buttons and the missing space. A repaint is requested only when what is drawn would change. The
 * ...ForVisual getters choose between that pushed state and the local model by
 * externalControlMode, and macroValueText formats each readout from the same choice. Without
 * external control, timer ticks step the model's transition and copy its values into the sliders.
 */
#include "editor/FenzoUiPrototype.h"

#include <cmath>

namespace rfenzo::ui
{

namespace
{
    // The names follow the MacroIndex order below, which also indexes macroSliders.
    const char* const controlNames[FenzoUiPrototype::numMacros] = {
        "Time Scale", "Pre-delay", "Decay", "Density", "HF Decay",
        "Motion", "Width", "Mix", "Low Cut", "High Cut"
    };

    enum MacroIndex { timeScale, preDelay, decay, density, hfDecay, motion, width, mix, lowCut, highCut };

    constexpr float floorDecibels = FenzoUiPrototype::MeterReading::floorDb;
    constexpr float silentLevel = 1.0e-6f;   // -120 dBFS

    /** A level clamped to 0..1 (non-finite counts as 0). */
    float clampLevel (float level) noexcept
    {
        return std::isfinite (level) ? juce::jlimit (0.0f, 1.0f, level) : 0.0f;
    }

    /** 20 log10 (level) within -60..0; silence is the floor. */
    float toDecibels (float level) noexcept
    {
        // For example, level 0.5 gives about -6.02 dB, and level 0.0001 gives -80 dB, which is
        // clamped up to the floor.
        return level <= silentLevel ? floorDecibels : juce::jlimit (floorDecibels, 0.0f, 20.0f * std::log10 (level));
    }

    float notBelowZero (float value) noexcept
    {
        return std::isfinite (value) ? juce::jmax (0.0f, value) : 0.0f;
    }

    juce::String percentText (float value)
    {
        // For example, 0.42 gives "42%".
        return juce::String (juce::roundToInt (value * 100.0f)) + "%";
    }

    juce::String factorText (float value)
    {
        // For example, 1.5 gives "1.50" followed by a multiplication sign.
        return juce::String (value, 2) + juce::String::charToString (juce::juce_wchar (0x00d7));
    }

    juce::String cutText (float hz)
    {
        // Zero or below reads OFF, and 1234.6 Hz reads "1235 Hz".
        return hz <= 0.0f ? juce::String ("OFF") : juce::String (juce::roundToInt (hz)) + " Hz";
    }
} // namespace

//==============================================================================
void FenzoUiPrototype::applyExternalSnapshot (FenzoSpaceId displayed, FenzoSpaceId pending, FenzoSpaceId target,
                                              float progress, bool transitioning, bool hasPending)
{
    // A non-finite progress counts as 0.
    progress = std::isfinite (progress) ? juce::jlimit (0.0f, 1.0f, progress) : 0.0f;

    const auto changed = displayed != externalDisplayedSpace || pending != externalPendingSpace
                      || target != externalTargetSpace || transitioning != externalTransitioning
                      || hasPending != externalPending;
    // Steps smaller than 0.0001 are stored but draw nothing.
    const auto progressMoved = std::abs (progress - externalProgress) > 1.0e-4f;

    // All fields are stored even when no repaint follows, so the next comparison is against the
    // latest snapshot.
    externalDisplayedSpace = displayed;
    externalPendingSpace = pending;
    externalTargetSpace = target;
    externalProgress = progress;
    externalTransitioning = transitioning;
    externalPending = hasPending;

    if (! changed && ! progressMoved)
        return;

    // Before layout has given the header and hero a size, a partial repaint has no area to cover,
    // so the whole surface repaints.
    if (changed || headerArea.isEmpty() || heroArea.isEmpty())
    {
        requestRepaint();
        return;
    }

    // A mere progress step only moves the header, the hero's badge and the footer.
    const auto s = uiScale();
    // Below scale 0.8 the footer strip stays 32 px. At scale 1 it is 40 px.
    const auto stripHeight = s < 0.8f ? 32 : juce::roundToInt (40.0f * s);
    requestRepaintArea (headerArea);
    requestRepaintArea (heroArea);
    requestRepaintArea ({ 0, getHeight() - stripHeight, getWidth(), stripHeight });
}

void FenzoUiPrototype::setOutputLevels (float left, float right)
{
    left = clampLevel (left);
    right = clampLevel (right);
    // sounding is true once either raw level rises above -120 dBFS, even when both readings sit on
    // the -60 floor.
    const MeterReading next { toDecibels (left), toDecibels (right), juce::jmax (left, right) > silentLevel };
    const auto newLoudest = juce::jmax (next.leftDb, next.rightDb);
    const auto drawnLoudest = juce::jmax (meterReading.leftDb, meterReading.rightDb);

    // Small moves are dropped. From -6.02 to -6.04 dB both loudest values round to -60 tenths and
    // each channel moves 0.02 dB, so nothing repaints and the old reading stays.
    const auto shows = ! levelsValid
                    || next.sounding != meterReading.sounding
                    || juce::roundToInt (newLoudest * 10.0f) != juce::roundToInt (drawnLoudest * 10.0f)
                    || std::abs (next.leftDb - meterReading.leftDb) > 0.25f
                    || std::abs (next.rightDb - meterReading.rightDb) > 0.25f
                    // Falling to the floor always reaches the meter, however small the last step.
                    || (newLoudest <= floorDecibels && drawnLoudest > floorDecibels);

    if (! shows)
        return;

    meterReading = next;
    levelsValid = true;

    if (! wetMeterArea.isEmpty())
        requestRepaintArea (wetMeterArea);
}

void FenzoUiPrototype::setExternalDisplayValues (float timeScale, float preDelayMs, float decaySeconds, float densityValue,
                                                 float hfDecayValue, float lowCutHz, float highCutHz, bool tailResponse)
{
    // Negative or non-finite inputs become 0. Density is also capped at 1.
    timeScale = notBelowZero (timeScale);
    preDelayMs = notBelowZero (preDelayMs);
    decaySeconds = notBelowZero (decaySeconds);
    densityValue = std::isfinite (densityValue) ? juce::jlimit (0.0f, 1.0f, densityValue) : 0.0f;
    hfDecayValue = notBelowZero (hfDecayValue);
    lowCutHz = notBelowZero (lowCutHz);
    highCutHz = notBelowZero (highCutHz);

    // The first call always counts as a change, so the readouts switch from percentages to
    // resolved units.
    const auto changed = ! displayValuesValid
        || timeScale != displayTimeScale || preDelayMs != displayPreDelayMs || decaySeconds != displayDecaySeconds
        || densityValue != displayDensity || hfDecayValue != displayHfDecay || lowCutHz != displayLowCutHz
        || highCutHz != displayHighCutHz || tailResponse != displayTailResponse;

    displayTimeScale = timeScale;
    displayPreDelayMs = preDelayMs;
    displayDecaySeconds = decaySeconds;
    displayDensity = densityValue;
    displayHfDecay = hfDecayValue;
    displayLowCutHz = lowCutHz;
    displayHighCutHz = highCutHz;
    displayTailResponse = tailResponse;
    displayValuesValid = true;

    if (changed)
        requestRepaint();
}

void FenzoUiPrototype::setCapturedResponseMode (bool isIrResponse, bool editsEnabled)
{
    if (isIrResponse == irResponse && editsEnabled == irEditsEnabled)
        return;

    irResponse = isIrResponse;
    irEditsEnabled = editsEnabled;
    // A double-click returns decay to 1.0 for a captured response, which reads ORIGINAL, and to
    // 0.5 otherwise.
    macroSliders[decay].setDoubleClickReturnValue (true, irResponse ? 1.0 : 0.5);

    // A captured response whose shaping cannot be edited keeps its first five controls fixed.
    const auto shapingLocked = irResponse && ! irEditsEnabled;

    for (int i = 0; i < numMacros; ++i)
    {
        // i <= hfDecay covers time scale, pre-delay, decay, density and HF decay.
        const auto fixed = shapingLocked && i <= hfDecay;
        auto& slider = macroSliders[(size_t) i];
        slider.setEnabled (! fixed);
        slider.setAlpha (fixed ? 0.36f : 1.0f);
        slider.setDescription (juce::String (controlNames[i])
                               + (fixed ? " is fixed for this space." : " control for the selected space."));
    }

    requestRepaint();
}

void FenzoUiPrototype::setDownloadRequired (bool required)
{
    if (required == downloadRequired)
        return;

    downloadRequired = required;
    requestRepaint();
}

void FenzoUiPrototype::applyMixLockState (bool locked)
{
    if (mixLockButton.getToggleState() == locked)
        return;

    mixLockButton.setToggleState (locked, juce::dontSendNotification);
    requestRepaint();
}

void FenzoUiPrototype::applyPreserveTailsState (bool preserve)
{
    // Stores the flag only. No repaint is requested here.
    preserveTails = preserve;
}

void FenzoUiPrototype::applyReduceMotionState (bool reduce)
{
    if (reduce == reduceMotion)
        return;

    reduceMotion = reduce;
    requestRepaint();
}

void FenzoUiPrototype::setIrDecayEnvelopeDisplay (bool enabled, float amount)
{
    // A non-finite amount counts as 1, the full original decay.
    amount = std::isfinite (amount) ? juce::jlimit (0.0f, 1.0f, amount) : 1.0f;

    if (enabled == irDecayEnvelope && amount == irDecayAmount)
        return;

    irDecayEnvelope = enabled;
    irDecayAmount = amount;

    const juce::String description (enabled ? "IR decay envelope amount, not measured duration. 100% preserves the "
                                              "original decay; lower values shorten the tail without extending the "
                                              "recording."
                                            : "Adjust the decay of the response.");
    macroSliders[decay].setDescription (description);
    macroSliders[decay].setTooltip (description);
    requestRepaint();
}

void FenzoUiPrototype::applyUtilityState (int comparisonSlot, bool canUndo, bool canRedo, bool bypassed)
{
    const auto bypassChanged = bypassButton.getToggleState() != bypassed;

    // A slot other than 0 or 1 turns both comparison buttons off.
    if (comparisonAButton.getToggleState() == (comparisonSlot == 0)
        && comparisonBButton.getToggleState() == (comparisonSlot == 1)
        && undoButton.isEnabled() == canUndo && redoButton.isEnabled() == canRedo && ! bypassChanged)
        return;

    comparisonAButton.setToggleState (comparisonSlot == 0, juce::dontSendNotification);
    comparisonBButton.setToggleState (comparisonSlot == 1, juce::dontSendNotification);
    undoButton.setEnabled (canUndo);
    redoButton.setEnabled (canRedo);

    // The bypass texts change only on a real toggle, not on every call.
    if (bypassChanged)
    {
        bypassButton.setToggleState (bypassed, juce::dontSendNotification);
        const juce::String description (bypassed ? "Bypass is active. Click to return to processed audio."
                                                 : "Processed audio is active. Click to bypass the plug-in.");
        bypassButton.setDescription (description);
        bypassButton.setTooltip (description);
    }

    requestRepaint();
}

void FenzoUiPrototype::setMissingSpacePresentation (std::optional<FenzoSpaceId> id)
{
    if (id == missingSpace)
        return;

    missingSpace = id;
    requestRepaint();
}

//==============================================================================
juce::String FenzoUiPrototype::macroValueText (int index) const
{
    const auto inRange = index >= 0 && index < numMacros;
    // Out-of-range indices read 0 in external mode. In local mode the index goes to the model as
    // is.
    const auto v = externalControlMode ? (inRange ? (float) macroSliders[(size_t) index].getValue() : 0.0f)
                                       : model.getMacroValue (index);
    const auto defaultText = percentText (v);
    auto text = defaultText;

    if (externalControlMode && displayValuesValid)
    {
        switch (index)
        {
            case timeScale: text = factorText (displayTimeScale); break;
            // For example, 12.345 ms reads "12.3 ms".
            case preDelay:  text = juce::String (displayPreDelayMs, 1) + " ms"; break;
            case decay:
                if (irDecayEnvelope)
                    text = irDecayAmount >= 0.999f ? juce::String ("ORIGINAL") : percentText (irDecayAmount);
                else
                    text = juce::String (displayDecaySeconds, 2) + " s";
                break;
            case density:   text = percentText (displayDensity); break;
            case hfDecay:   text = factorText (displayHfDecay); break;
            case lowCut:    text = cutText (displayLowCutHz); break;
            case highCut:   text = cutText (displayHighCutHz); break;
            default:        break;
        }
    }

    // Without the saved space nothing is resolved: show what the controls hold.
    if (downloadRequired)
    {
        switch (index)
        {
            case timeScale:
            case hfDecay:  text = "--"; break;
            case density:  text = defaultText; break;
            case decay:    text = v >= 0.999f ? juce::String ("ORIGINAL") : defaultText; break;
            case preDelay: text = juce::String (v * 120.0f, 1) + " ms"; break;
            default:       break;
        }
    }

    return text;
}

//==============================================================================
bool FenzoUiPrototype::hasPendingForVisual() const noexcept
{
    return externalControlMode ? externalPending : model.hasQueuedRequest;
}

FenzoSpaceId FenzoUiPrototype::pendingSpaceForVisual() const noexcept
{
    return externalControlMode ? externalTargetSpace : model.queuedSpace;
}

FenzoSpaceId FenzoUiPrototype::displayedSpaceForVisual() const noexcept
{
    if (! externalControlMode)
        return model.targetSpace;

    // While the saved space must be downloaded, the missing space is shown in place of the pending
    // one.
    return downloadRequired && missingSpace.has_value() ? *missingSpace : externalPendingSpace;
}

bool FenzoUiPrototype::isTransitioningForVisual() const noexcept
{
    return externalControlMode ? externalTransitioning : ! model.isIdle();
}

float FenzoUiPrototype::transitionProgressForVisual() const noexcept
{
    // With reduced motion every transition draws as already complete.
    if (reduceMotion)
        return 1.0f;

    return externalControlMode ? externalProgress : model.transitionProgress;
}

//==============================================================================
void FenzoUiPrototype::timerCallback()
{
    stepStandaloneTransition();
}

void FenzoUiPrototype::stepStandaloneTransition()
{
    // External control or an idle model leaves the tick with nothing to do.
    if (externalControlMode || model.isIdle())
        return;

    // 30 ticks a second: a 0.5 s transition, or one that completes at once with reduced motion.
    model.stepTransition (reduceMotion ? 2.0f : 1.0f / 15.0f);
    syncFromModel();
}

void FenzoUiPrototype::syncFromModel()
{
    if (externalControlMode)
        return;

    for (int i = 0; i < numMacros; ++i)
    {
        auto& slider = macroSliders[(size_t) i];
        // dontSendNotification keeps these model-driven updates from being reported as user edits.
        slider.setValue (model.getMacroValue (i), juce::dontSendNotification);
        slider.setDescription (sliderValueDescription (i));
    }

    requestRepaint();
}

} // namespace rfenzo::ui
