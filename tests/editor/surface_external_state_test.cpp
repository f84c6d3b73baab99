/*
 * Drives the surface the way a processor would, through its external setters, and checks what it
 * repaints, what its buttons and knobs show and what value text it formats; the last group runs
 * the stand-alone timer instead. The ExternalState fixture enters external control mode and clears
 * the recorded repaints, so each test starts from an empty list. takeRepaints empties the list as
 * it reads it, so each check sees only the areas requested since the previous check. An empty Area
 * marks a whole-surface repaint and a rectangle a partial one.
 */
#include "tests/editor/SurfaceTestSupport.h"

using namespace rfenzo::test;

namespace
{
using Area = std::optional<juce::Rectangle<int>>;

// One-character suffix built from its code point and appended to the readouts of controls 0 and 4.
const juce::String times = juce::String::charToString (juce::juce_wchar (0x00d7));

class ExternalState  : public SurfaceTest
{
protected:
    ExternalState()
    {
        // Switching mode can itself request repaints; clearing afterwards keeps them out of every
        // test's first check.
        surface().setExternalControlMode (true);
        surface().repaints.clear();
    }

    /** The repaints asked for since the last call. */
    std::vector<Area> takeRepaints()
    {
        // Copies the list before clearing it, so the caller gets what was recorded and the next
        // call starts empty.
        auto taken = surface().repaints;
        surface().repaints.clear();
        return taken;
    }

    void setSlider (int index, double value)
    {
        // dontSendNotification moves the knob without listener callbacks, so no edit is reported
        // and only the displayed value changes.
        Probe::slider (surface(), index).setValue (value, juce::dontSendNotification);
    }
};

using SurfaceRepaints = ExternalState;
using ValueTexts = ExternalState;
using StandaloneTimer = SurfaceTest;
} // namespace

//==============================================================================
TEST_F (SurfaceRepaints, ASnapshotRepaintsOnlyWhatItChanged)
{
    auto& s = surface();

    // The ids differ from the defaults, so the whole surface is repainted.
    s.applyExternalSnapshot (1, 2, 2, 0.25f, true, true);
    EXPECT_EQ (takeRepaints(), std::vector<Area> { Area() }) << "new ids: the whole surface";

    s.applyExternalSnapshot (1, 2, 2, 0.25f, true, true);
    EXPECT_TRUE (takeRepaints().empty()) << "the same snapshot twice repaints nothing";

    // A progress change of 0.00005 is under the repaint threshold; 0.001 at the next call is over
    // it.
    s.applyExternalSnapshot (1, 2, 2, 0.25005f, true, true);
    EXPECT_TRUE (takeRepaints().empty()) << "a step of 0.00005 repaints nothing";

    s.applyExternalSnapshot (1, 2, 2, 0.251f, true, true);
    // At 1200 x 800 (scale 1) the bottom strip is the last 40 pixels: y 760, height 40.
    const std::vector<Area> threeAreas { Probe::headerArea (s), Probe::heroArea (s), juce::Rectangle<int> (0, 760, 1200, 40) };
    EXPECT_EQ (takeRepaints(), threeAreas) << "a progress step: header, hero and the bottom strip";

    s.applyExternalSnapshot (1, 2, 2, 7.0f, true, true);
    // 7.0 is stored as 1.0, so the following 1.0 is no change.
    EXPECT_EQ (takeRepaints(), threeAreas) << "the progress is clamped to 1 and stored";
    s.applyExternalSnapshot (1, 2, 2, 1.0f, true, true);
    EXPECT_TRUE (takeRepaints().empty());

    s.applyExternalSnapshot (1, 2, 2, 1.0f, false, true);
    EXPECT_EQ (takeRepaints(), std::vector<Area> { Area() }) << "a flag changed";

    s.setSize (2040, 1360);
    // Discards the repaints caused by the resize.
    takeRepaints();
    s.applyExternalSnapshot (1, 2, 2, 0.5f, false, true);
    const auto strip = takeRepaints().back();
    // At 2040 x 1360 the scale is 1.7, so the strip is 40 x 1.7 = 68 pixels high and starts at
    // 1360 - 68 = 1292.
    EXPECT_EQ (strip, Area (juce::Rectangle<int> (0, 1292, 2040, 68))) << "the strip follows the scale";
}

TEST_F (SurfaceRepaints, TheMeterRepaintsOnlyForVisibleSteps)
{
    auto& s = surface();
    const std::vector<Area> meter { Probe::wetMeterArea (s) };

    s.setOutputLevels (0.0f, 0.0f);
    EXPECT_EQ (takeRepaints(), meter) << "the first levels";
    // Zero input reads as the -60 dB floor.
    EXPECT_FLOAT_EQ (Probe::outputDbLeft (s), -60.0f);
    EXPECT_FLOAT_EQ (Probe::outputDbRight (s), -60.0f);

    s.setOutputLevels (1.5f, 0.5f);
    EXPECT_EQ (takeRepaints(), meter);
    EXPECT_FLOAT_EQ (Probe::outputDbLeft (s), 0.0f) << "a level above 1 counts as 1";

    s.setOutputLevels (0.98f, 0.5f);   // -0.18 dB: within 0.25 dB, but the louder channel's tenth moves
    EXPECT_EQ (takeRepaints(), meter);
    s.setOutputLevels (0.985f, 0.5f);  // -0.13 dB: from -0.2 to -0.1
    EXPECT_EQ (takeRepaints(), meter);

    // Steps of 0.0001 on both channels stay inside the same tenth and under 0.25 dB.
    s.setOutputLevels (0.9851f, 0.5001f);
    EXPECT_TRUE (takeRepaints().empty()) << "a tiny step draws nothing";

    // From -59.9 dB to silence: once, then never again while silent.
    s.setOutputLevels (std::pow (10.0f, -59.9f / 20.0f), 0.0f);
    takeRepaints();
    s.setOutputLevels (0.0f, 0.0f);
    EXPECT_EQ (takeRepaints(), meter);
    s.setOutputLevels (0.0f, 0.0f);
    s.setOutputLevels (1.0e-7f, 0.0f);
    EXPECT_TRUE (takeRepaints().empty());
    // Repeated silence keeps the stored levels valid even though nothing is redrawn.
    EXPECT_TRUE (Probe::levelsValid (s));

    // At the floor the bars are empty and the readout says -60.0 dB: a level falling on below it
    // draws nothing new until it falls silent, when the readout says -inf dB.
    s.setOutputLevels (1.0e-4f, 0.0f);
    EXPECT_EQ (takeRepaints(), meter) << "sound at the floor";
    EXPECT_TRUE (s.getMeterReading().sounding);
    // -100 dB is still sounding and still below the floor, so nothing changes on screen.
    s.setOutputLevels (1.0e-5f, 0.0f);
    EXPECT_TRUE (takeRepaints().empty());
    s.setOutputLevels (1.0e-7f, 0.0f);
    EXPECT_EQ (takeRepaints(), meter) << "silence below the floor";
    EXPECT_FALSE (s.getMeterReading().sounding);
}

TEST_F (SurfaceRepaints, SlowDriftsAccumulateUntilTheyShow)
{
    auto& s = surface();
    const auto decibels = [] (float db) { return std::pow (10.0f, db / 20.0f); };

    // The quieter channel drifts down 0.02 dB per update: drawn once it is 0.25 dB away.
    s.setOutputLevels (decibels (-6.0f), decibels (-12.0f));
    takeRepaints();
    std::vector<int> drawnAt;

    for (int step = 1; step <= 20; ++step)
    {
        // The quieter channel is compared with its last drawn value: step 12 is 0.24 dB away, step
        // 13 is 0.26 dB and crosses the 0.25 dB mark.
        s.setOutputLevels (decibels (-6.0f), decibels (-12.0f - 0.02f * (float) step));

        if (! takeRepaints().empty())
            drawnAt.push_back (step);
    }

    EXPECT_EQ (drawnAt, std::vector<int> { 13 });
    EXPECT_NEAR (Probe::outputDbRight (s), -12.26f, 0.001f) << "the stored value is the one drawn";

    // The louder channel is drawn at every new tenth of a decibel.
    drawnAt.clear();

    for (int step = 1; step <= 20; ++step)
    {
        // The louder channel is drawn when its nearest tenth changes: step 2 gives -6.044 (still
        // -6.0), step 3 gives -6.064 (-6.1), step 8 -6.164 (-6.2), step 13 -6.264 (-6.3), step 18
        // -6.364 (-6.4).
        s.setOutputLevels (decibels (-6.004f - 0.02f * (float) step), decibels (-12.26f));

        if (! takeRepaints().empty())
            drawnAt.push_back (step);
    }

    EXPECT_EQ (drawnAt, (std::vector<int> { 3, 8, 13, 18 }));
}

TEST_F (SurfaceRepaints, StateSettersRepaintOnlyOnAChange)
{
    auto& s = surface();
    const auto once = std::vector<Area> { Area() };

    // Each setter runs twice: the first call must request exactly one repaint, the identical
    // second call none.
    const std::pair<const char*, std::function<void()>> setters[] = {
        { "display values", [&s] { s.setExternalDisplayValues (1.0f, 12.0f, 2.0f, 0.5f, 1.0f, 80.0f, 0.0f, false); } },
        { "captured mode", [&s] { s.setCapturedResponseMode (true, false); } },
        { "download required", [&s] { s.setDownloadRequired (true); } },
        { "reduce motion", [&s] { s.applyReduceMotionState (true); } },
        { "decay envelope", [&s] { s.setIrDecayEnvelopeDisplay (true, 0.4f); } },
        { "missing space", [&s] { s.setMissingSpacePresentation (7); } },
        { "mix lock", [&s] { s.applyMixLockState (true); } },
    };

    for (const auto& [name, set] : setters)
    {
        set();
        EXPECT_EQ (takeRepaints().size(), 1u) << name << ": the first time";
        set();
        EXPECT_TRUE (takeRepaints().empty()) << name << ": the same again";
    }

    // Stored for the menu but not drawn, so no repaint.
    s.applyPreserveTailsState (true);
    EXPECT_TRUE (takeRepaints().empty()) << "preserve tails is shown only in the menu";
    EXPECT_TRUE (Probe::preserveTails (s));

    // Only the last argument differs from the earlier display values, and that alone triggers a
    // repaint.
    s.setExternalDisplayValues (1.0f, 12.0f, 2.0f, 0.5f, 1.0f, 80.0f, 0.0f, true);
    EXPECT_EQ (takeRepaints().size(), 1u) << "the tail flag counts as a change";
}

//==============================================================================
TEST_F (ExternalState, ComparisonUndoAndBypassFollowTheProcessorWithoutCallingBack)
{
    CallbackLog log;
    log.connect (surface());
    auto& s = surface();

    // Arguments are slot, undo available, redo available, bypassed: slot 1 turns B on and A off.
    s.applyUtilityState (1, true, false, false);
    EXPECT_FALSE (button ("A").getToggleState());
    EXPECT_TRUE (button ("B").getToggleState());
    EXPECT_TRUE (button ("UNDO").isEnabled());
    EXPECT_FALSE (button ("REDO").isEnabled());
    EXPECT_TRUE (log.comparisonSlots.empty()) << "no A/B callback from a state update";
    // Counts whole-surface repaints only; partial areas may also be in the list.
    EXPECT_EQ (std::count (s.repaints.begin(), s.repaints.end(), Area()), 1) << "one whole repaint";

    s.applyUtilityState (1, true, false, true);
    EXPECT_TRUE (button ("BYPASS").getToggleState());
    EXPECT_EQ (button ("BYPASS").getDescription(), "Bypass is active. Click to return to processed audio.");
    EXPECT_EQ (button ("BYPASS").getTooltip(), "Bypass is active. Click to return to processed audio.");
    EXPECT_TRUE (log.bypasses.empty());

    takeRepaints();
    // Repeating the same utility state requests no repaint.
    s.applyUtilityState (1, true, false, true);
    EXPECT_TRUE (takeRepaints().empty());

    // Slot 5 matches neither A nor B, and bypass off restores the processed-audio text.
    s.applyUtilityState (5, false, true, false);
    EXPECT_FALSE (button ("A").getToggleState() || button ("B").getToggleState()) << "an unknown slot leaves both off";
    EXPECT_EQ (button ("BYPASS").getDescription(), "Processed audio is active. Click to bypass the plug-in.");
}

TEST_F (ExternalState, ACapturedSpaceWithoutEditsFixesItsShapingControls)
{
    auto& s = surface();
    // With the second flag false, the first five knobs become fixed.
    s.setCapturedResponseMode (true, false);

    const char* names[] = { "Time Scale", "Pre-delay", "Decay", "Density", "HF Decay",
                            "Motion", "Width", "Mix", "Low Cut", "High Cut" };

    for (int i = 0; i < 10; ++i)
    {
        auto& slider = Probe::slider (s, i);
        const auto fixed = i < 5;
        EXPECT_EQ (slider.isEnabled(), ! fixed) << names[i];
        // Fixed knobs are dimmed to 0.36 alpha; the tolerance is one 8-bit alpha step.
        EXPECT_NEAR (slider.getAlpha(), fixed ? 0.36f : 1.0f, 1.0f / 255.0f) << names[i];
        EXPECT_EQ (slider.getDescription(), juce::String (names[i]) + (fixed ? " is fixed for this space."
                                                                             : " control for the selected space."));
    }

    EXPECT_EQ (Probe::slider (s, 1).getTooltip(),
               "Additional delay before the space response; preserves its authored initial reflections.")
        << "tooltips stay";

    // Leaving captured mode re-enables the knobs and gives decay its 0.5 double-click return
    // again.
    s.setCapturedResponseMode (false, false);
    EXPECT_TRUE (Probe::slider (s, 0).isEnabled());
    EXPECT_EQ (Probe::slider (s, 0).getDescription(), "Time Scale control for the selected space.");
    EXPECT_EQ (Probe::slider (s, 2).getDoubleClickReturnValue(), 0.5);

    // Turning the envelope display on replaces decay's description and tooltip with the envelope
    // text; turning it off gives the plain tooltip.
    s.setIrDecayEnvelopeDisplay (true, 1.4f);
    const juce::String envelope ("IR decay envelope amount, not measured duration. 100% preserves the original decay; "
                                 "lower values shorten the tail without extending the recording.");
    EXPECT_EQ (Probe::slider (s, 2).getDescription(), envelope);
    EXPECT_EQ (Probe::slider (s, 2).getTooltip(), envelope);
    s.setIrDecayEnvelopeDisplay (false, 1.0f);
    EXPECT_EQ (Probe::slider (s, 2).getTooltip(), "Adjust the decay of the response.");
}

TEST_F (ExternalState, VisualQueriesFollowTheProcessorOrTheStandaloneModel)
{
    auto& s = surface();
    s.applyExternalSnapshot (1, 3, 4, 0.6f, true, true);

    EXPECT_EQ (s.displayedSpaceForVisual(), 3) << "the space last asked for";
    EXPECT_EQ (s.pendingSpaceForVisual(), 4);
    EXPECT_TRUE (s.hasPendingForVisual());
    EXPECT_TRUE (s.isTransitioningForVisual());
    EXPECT_FLOAT_EQ (s.transitionProgressForVisual(), 0.6f);

    // Space 8 is only remembered here; it replaces the displayed space once a download is
    // required.
    s.setMissingSpacePresentation (8);
    EXPECT_EQ (s.displayedSpaceForVisual(), 3) << "the missing card shows only while its download is required";
    s.setDownloadRequired (true);
    EXPECT_EQ (s.displayedSpaceForVisual(), 8);

    s.applyReduceMotionState (true);
    EXPECT_FLOAT_EQ (s.transitionProgressForVisual(), 1.0f) << "reduced motion draws every transition complete";

    // Back in stand-alone mode the visual queries read the model: the first request becomes the
    // displayed target and the second waits as pending.
    s.setExternalControlMode (false);
    auto& model = Probe::model (s);
    model.requestSpace (2);
    model.requestSpace (5);
    EXPECT_EQ (s.displayedSpaceForVisual(), 2);
    EXPECT_EQ (s.pendingSpaceForVisual(), 5);
    EXPECT_TRUE (s.hasPendingForVisual());
    EXPECT_TRUE (s.isTransitioningForVisual());
}

//==============================================================================
TEST_F (ValueTexts, ResolvedValuesAreShownInTheirUnits)
{
    auto& s = surface();
    setSlider (5, 0.333);
    setSlider (2, 0.5);
    // With no display values received, control 0 shows its slider's 0.5 as 50%.
    EXPECT_EQ (s.macroValueText (0), "50%") << "without display values: the slider's percentage";

    // Resolved values in control order 0 to 4, then low cut, high cut and the tail flag; motion,
    // width and mix still come from their sliders.
    s.setExternalDisplayValues (1.254f, 12.34f, 2.405f, 0.724f, 0.8f, 19.6f, 0.0f, false);

    // Ratios get two decimals and the suffix, pre-delay one decimal in ms, decay two decimals in s
    // (2.405f is stored just under 2.405, so it shows 2.40), low cut 19.6 rounds to 20 Hz, and a
    // high cut of 0 reads OFF.
    const std::pair<int, juce::String> cases[] = {
        { 0, "1.25" + times }, { 1, "12.3 ms" }, { 2, "2.40 s" }, { 3, "72%" }, { 4, "0.80" + times },
        { 5, "33%" }, { 6, "75%" }, { 7, "100%" }, { 8, "20 Hz" }, { 9, "OFF" },
    };

    for (const auto& [index, text] : cases)
        EXPECT_EQ (s.macroValueText (index), text) << "control " << index;

    // Negative values are raised to 0, density 3 is shown as 100%, a low cut of 0 reads OFF, and
    // 18000.4 Hz drops its fraction.
    s.setExternalDisplayValues (-1.0f, -5.0f, 1.0f, 3.0f, 1.0f, 0.0f, 18000.4f, false);
    EXPECT_EQ (s.macroValueText (0), "0.00" + times) << "negative values are raised to 0";
    EXPECT_EQ (s.macroValueText (3), "100%") << "density is clamped to 1";
    EXPECT_EQ (s.macroValueText (8), "OFF");
    EXPECT_EQ (s.macroValueText (9), "18000 Hz");
    // An index past the last knob gives 0%.
    EXPECT_EQ (s.macroValueText (10), "0%");
}

TEST_F (ValueTexts, AnImpulseResponseDecayReadsAsEnvelopeAmount)
{
    auto& s = surface();
    s.setExternalDisplayValues (1.0f, 0.0f, 3.0f, 0.5f, 1.0f, 0.0f, 0.0f, true);

    // ORIGINAL starts between 0.998 and 0.9995: 0.998 still rounds to 100% but does not count as
    // the original decay.
    const std::pair<float, const char*> cases[] = { { 0.9995f, "ORIGINAL" }, { 1.0f, "ORIGINAL" }, { 0.5f, "50%" },
                                                    { 0.998f, "100%" }, { 0.0f, "0%" } };

    for (const auto& [amount, text] : cases)
    {
        s.setIrDecayEnvelopeDisplay (true, amount);
        EXPECT_EQ (s.macroValueText (2), text) << "amount " << amount;
    }

    s.setIrDecayEnvelopeDisplay (false, 0.5f);
    // With the envelope off, decay goes back to seconds from the display values.
    EXPECT_EQ (s.macroValueText (2), "3.00 s");
}

TEST_F (ValueTexts, WhileTheSavedSpaceIsMissingUnresolvedValuesAreReplaced)
{
    auto& s = surface();
    s.setExternalDisplayValues (1.5f, 30.0f, 2.0f, 0.25f, 0.5f, 100.0f, 0.0f, false);
    s.setDownloadRequired (true);
    setSlider (1, 0.5);
    setSlider (2, 0.9995);
    setSlider (3, 0.6);

    // Time scale and HF decay read "--" while the space is missing; pre-delay, decay and density
    // follow their sliders (0.5 pre-delay gives 60.0 ms), and the cuts still use the display
    // values.
    const std::pair<int, juce::String> cases[] = {
        { 0, "--" }, { 4, "--" }, { 1, "60.0 ms" }, { 2, "ORIGINAL" }, { 3, "60%" }, { 8, "100 Hz" }, { 9, "OFF" },
    };

    for (const auto& [index, text] : cases)
        EXPECT_EQ (s.macroValueText (index), text) << "control " << index;

    setSlider (2, 0.4);
    // Below the ORIGINAL threshold decay reads as a percentage, 0.4 giving 40%.
    EXPECT_EQ (s.macroValueText (2), "40%");

    // In the stand-alone mode the model's values are the ones shown.
    s.setExternalControlMode (false);
    Probe::model (s).setMacroValue (1, 0.25f);
    // The model's 0.25 gives 30.0 ms, half of the 60.0 ms shown for 0.5.
    EXPECT_EQ (s.macroValueText (1), "30.0 ms");
    EXPECT_EQ (s.macroValueText (0), "--");
    EXPECT_EQ (s.macroValueText (7), "100%");
}

//==============================================================================
TEST_F (StandaloneTimer, TicksAnimateTheModelInHalfASecondAndSyncTheKnobs)
{
    auto& s = surface();
    auto& model = Probe::model (s);
    s.repaints.clear();

    // An idle tick requests no repaint.
    Probe::timerTick (s);
    EXPECT_TRUE (s.repaints.empty()) << "idle: nothing happens";

    s.selectSpace (2);
    // Space 2 starts a transition and 4 is queued behind it.
    s.selectSpace (4);
    model.setMacroValue (6, 0.2f);

    for (int tick = 1; tick < 15; ++tick)
        Probe::timerTick (s);

    EXPECT_EQ (model.displayedSpace, 0) << "14 ticks: not yet";
    Probe::timerTick (s);
    // One transition takes 15 ticks: at 30 ticks per second that is half a second.
    EXPECT_EQ (model.displayedSpace, 2) << "15 ticks at 30 Hz: half a second";
    EXPECT_EQ (model.targetSpace, 4) << "the queued request follows";
    // A tick also copies model values into the knobs, here width 0.2, read as 020 in its
    // description.
    EXPECT_NEAR (Probe::slider (s, 6).getValue(), 0.2, 1.0e-6);
    EXPECT_EQ (Probe::slider (s, 6).getDescription(), "WIDTH macro. Current value 020.");

    s.applyReduceMotionState (true);
    Probe::timerTick (s);
    // With reduced motion the queued transition to 4 finishes on a single tick and leaves the
    // model idle.
    EXPECT_EQ (model.displayedSpace, 4) << "reduced motion: complete on the next tick";
    EXPECT_TRUE (model.isIdle());

    s.setExternalControlMode (true);
    Probe::slider (s, 6).setValue (0.9, juce::dontSendNotification);
    s.syncFromModel();
    // In external mode syncFromModel leaves the knob at 0.9 instead of copying the model's 0.2.
    EXPECT_NEAR (Probe::slider (s, 6).getValue(), 0.9, 1.0e-6) << "external mode: the model is not shown";
}
