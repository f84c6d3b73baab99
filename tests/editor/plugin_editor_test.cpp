// The plug-in's editor window with a real processor: sizes, the update indicator, and the surface's
// controls driving the processor through real mouse events on the virtual display.
#include "editor/PluginEditor.h"
#include "tests/editor/SurfaceTestSupport.h"
#include "tests/processor/InstalledPackHome.h"
#include "tests/support/ThreadNames.h"
#include "updates/MakerWebServerTesting.h"

#include <algorithm>
#include <set>

using namespace rfenzo;
using namespace rfenzo::test;

namespace
{
constexpr double editorRate = 48000.0;
constexpr int editorBlockSize = 512;

/** Counts what the processor tells its host about state outside the parameters. */
struct HostDisplayLog final : juce::AudioProcessorListener
{
    int nonParameterChanges = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        nonParameterChanges += details.nonParameterStateChanged ? 1 : 0;
    }
};

std::string describe (const std::multiset<std::string>& names)
{
    std::string text;

    for (const auto& name : names)
        text += "'" + name + "' ";

    return text;
}

class PluginEditorTest : public ::testing::Test
{
protected:
    PluginEditorTest()
    {
        // The update checks of these editors never reach a real web server.
        dvn::updates::test::setMakerWebServer ("127.0.0.1:9");
        rig->prepareToPlay (editorRate, editorBlockSize);
    }

    ~PluginEditorTest() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        editor.reset();
        pump (20);
        dvn::updates::test::setMakerWebServer ({});
    }

    RFenzoAudioProcessorEditor& openEditor()
    {
        editor.reset (dynamic_cast<RFenzoAudioProcessorEditor*> (rig->createEditor()));
        EXPECT_NE (editor, nullptr) << "the processor's editor is the plug-in's own";
        return *editor;
    }

    /** Puts the editor into a window on the display, where real clicks reach it. */
    void showOnDesktop()
    {
        pointer = putOnDesktop (*editor);
    }

    ui::FenzoUiPrototype& surface()                { return editor->getSurface(); }
    juce::TextButton& button (const char* name)    { return Probe::button (surface(), name); }

    /** Processes noise until the processor shows this space sounding with no change under way. */
    bool processUntilSounding (FenzoPluginSpace space)
    {
        return eventually ([&]
        {
            auto block = stereoNoise (editorBlockSize, 3, 0.25f);
            rig.process (block, editorBlockSize);
            const auto snapshot = rig->getUiSnapshot();
            return snapshot.displayedSpace == space && ! snapshot.transitioning && ! snapshot.pending;
        });
    }

    /** The wet output of a fixed noise burst followed by silence, from a cleared state. */
    StereoSignal responseToBurst()
    {
        rig->reset();
        auto signal = stereoNoise (editorBlockSize * 16, 7, 0.25f);

        for (size_t i = editorBlockSize; i < signal.size(); ++i)
            signal.left[i] = signal.right[i] = 0.0f;

        rig.process (signal, editorBlockSize);
        return signal;
    }

    ScopedHome home;
    ProcessorRig rig;
    std::unique_ptr<RFenzoAudioProcessorEditor> editor;
    std::unique_ptr<DesktopPointer> pointer;
};
} // namespace

//==============================================================================
TEST_F (PluginEditorTest, OpensAt1200By800AndKeepsItsAspectWithinItsLimits)
{
    EXPECT_TRUE (rig->hasEditor());
    auto& e = openEditor();
    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 1200, 800));
    EXPECT_TRUE (e.isResizable());
    EXPECT_EQ (surface().getBounds(), e.getLocalBounds());
    EXPECT_TRUE (surface().isExternalControlMode());

    const struct { juce::Rectangle<int> asked, given; } cases[] = {
        { { 0, 0, 960, 640 },   { 0, 0, 960, 640 } },
        { { 0, 0, 2040, 1360 }, { 0, 0, 2040, 1360 } },
        { { 0, 0, 400, 300 },   { 0, 0, 960, 640 } },
        { { 0, 0, 4000, 3000 }, { 0, 0, 2040, 1360 } },
        { { 0, 0, 1500, 800 },  { 0, 0, 1500, 1000 } },
    };

    for (const auto& c : cases)
    {
        e.setBoundsConstrained (c.asked);
        EXPECT_EQ (e.getBounds(), c.given) << c.asked.toString();
        EXPECT_EQ (surface().getBounds(), e.getLocalBounds());
    }

    // Every macro slider is bound to its parameter.
    for (int i = 0; i < 10; ++i)
    {
        rig.setParameter (RFenzoAudioProcessorEditor::sliderParameterIds[(size_t) i], 0.25f);
        pump (10);
        EXPECT_NEAR (Probe::slider (surface(), i).getValue(), 0.25, 1.0e-6) << RFenzoAudioProcessorEditor::sliderParameterIds[(size_t) i];
    }
}

TEST_F (PluginEditorTest, TheUpdateIndicatorComesWithTheFirstShowingOnlyAndSitsInTheFooter)
{
    auto& e = openEditor();
    pump (100);
    e.ensureUpdateIndicator();
    EXPECT_EQ (e.getUpdateIndicator(), nullptr) << "a hidden editor has none";

    showOnDesktop();
    ASSERT_TRUE (pumpUntil ([&] { return e.getUpdateIndicator() != nullptr; }));
    auto* first = e.getUpdateIndicator();

    e.setVisible (false);
    e.setVisible (true);
    e.ensureUpdateIndicator();
    pump (100);
    EXPECT_EQ (e.getUpdateIndicator(), first);

    const auto indicators = std::count_if (e.getChildren().begin(), e.getChildren().end(),
                                           [] (auto* c) { return dynamic_cast<dvn::updates::Indicator*> (c) != nullptr; });
    EXPECT_EQ (indicators, 1);

    const struct { int width, height; juce::Rectangle<int> bounds; } cases[] = {
        { 1200, 800,  { 550, 766, 160, 28 } },   // x 550..710, y 766..794
        { 2040, 1360, { 935, 1302, 272, 48 } },  // x 935..1207, y 1302..1350
        { 960, 640,   { 440, 613, 128, 22 } },
    };

    for (const auto& c : cases)
    {
        e.setSize (c.width, c.height);
        EXPECT_EQ (first->getBounds(), c.bounds) << c.width << " x " << c.height;
        EXPECT_TRUE (first->isVisible());
    }
}

TEST_F (PluginEditorTest, AClickOnACardSelectsThatSpaceAndTheSoundFollows)
{
    openEditor();
    showOnDesktop();
    ASSERT_TRUE (processUntilSounding (0));
    const auto cathedral = responseToBurst();

    pointer->click (Probe::card (surface(), 4));
    EXPECT_EQ (rig->getSelectedSpace(), 4);
    ASSERT_TRUE (processUntilSounding (4));
    const auto building = responseToBurst();

    double difference = 0.0;

    for (size_t i = 0; i < cathedral.size(); ++i)
        difference += std::abs (cathedral.left[i] - building.left[i]);

    EXPECT_GT (difference / (double) cathedral.size(), 1.0e-4) << "another space sounds otherwise";

    EXPECT_TRUE (pumpUntil ([&] { return surface().displayedSpaceForVisual() == 4; })) << "the poll shows what sounds";
}

TEST_F (PluginEditorTest, ASliderDragIsOneUndoStepAndTheHeaderButtonsReachTheProcessor)
{
    openEditor();
    showOnDesktop();
    const auto before = rig.getParameter ("RFENZO_DECAY");

    pointer->drag (Probe::slider (surface(), 2), 0, -60);
    const auto dragged = rig.getParameter ("RFENZO_DECAY");
    EXPECT_GT (dragged, before + 0.01f);
    EXPECT_TRUE (rig->canUndo());
    // Each click below acts on what the editor's poll last showed: wait for the poll to show it.
    ASSERT_TRUE (pumpUntil ([&] { return button ("UNDO").isEnabled(); })) << "the poll enables UNDO";

    pointer->click (button ("UNDO"));
    EXPECT_NEAR (rig.getParameter ("RFENZO_DECAY"), before, 1.0e-6);
    EXPECT_FALSE (rig->canUndo()) << "the whole drag was one step";
    ASSERT_TRUE (pumpUntil ([&] { return button ("REDO").isEnabled(); }));

    pointer->click (button ("REDO"));
    EXPECT_NEAR (rig.getParameter ("RFENZO_DECAY"), dragged, 1.0e-6);
    ASSERT_TRUE (pumpUntil ([&] { return ! button ("REDO").isEnabled(); }));

    pointer->click (button ("B"));
    EXPECT_EQ (rig->getActiveComparisonSlot(), 1);
    ASSERT_TRUE (pumpUntil ([&] { return button ("B").getToggleState(); }));
    pointer->click (button ("A"));
    EXPECT_EQ (rig->getActiveComparisonSlot(), 0);
    ASSERT_TRUE (pumpUntil ([&] { return button ("A").getToggleState(); }));

    pointer->click (button ("BYPASS"));
    EXPECT_GE (rig.getParameter ("RFENZO_BYPASS"), 0.5f);
    ASSERT_TRUE (pumpUntil ([&] { return button ("BYPASS").getToggleState(); }));
    EXPECT_TRUE (rig->getUiSnapshot().bypassed);
    pointer->click (button ("BYPASS"));
    EXPECT_LT (rig.getParameter ("RFENZO_BYPASS"), 0.5f);

    pointer->click (Probe::favoriteButton (surface(), 3));
    EXPECT_EQ (rig->getFavoriteSpaces(), std::vector<FenzoPluginSpace> { 3 });
    EXPECT_TRUE (pumpUntil ([&] { return Probe::favoriteFlags (surface())[3]; }));
}

// Hosts hide a closed plug-in window without deleting the editor: hidden, it polls nothing; shown
// again, it shows everything that changed meanwhile at once, before its poll's first tick.
TEST_F (PluginEditorTest, AHiddenEditorRestsAndShowsEverythingThatChangedOnceShownAgain)
{
    auto& e = openEditor();
    showOnDesktop();
    ASSERT_TRUE (pumpUntil ([&] { return e.getUpdateIndicator() != nullptr; }));
    EXPECT_FALSE (e.isResting());

    e.setVisible (false);
    EXPECT_TRUE (e.isResting());
    EXPECT_TRUE (surface().isResting()) << "the surface rests with it";

    // Meanwhile the processor changes: a favourite, the comparison slot and bypass.
    rig->setSpaceFavorite (3, true);
    rig->selectComparisonSlotFromUi (1);
    rig.setParameter ("RFENZO_BYPASS", 1.0f);
    pump (300);
    EXPECT_FALSE (Probe::favoriteFlags (surface())[3]) << "a resting editor polls nothing";
    EXPECT_FALSE (button ("B").getToggleState());

    e.setVisible (true);
    EXPECT_FALSE (e.isResting());
    EXPECT_TRUE (Probe::favoriteFlags (surface())[3]) << "nothing stale once shown";
    EXPECT_TRUE (button ("B").getToggleState());
    EXPECT_TRUE (button ("BYPASS").getToggleState());
}

// An idle editor slows its poll so that it costs the host little; whatever the poll finds changed
// that shows brings back the full rate at once, and so does showing the editor again. After sound,
// the levels the processor reports fall on far below the meter's floor for half a minute: the
// meters draw nothing new, and the poll slows.
TEST_F (PluginEditorTest, AnIdleEditorPollsSlowerAndAnyChangeThatShowsBringsBackTheFullRate)
{
    auto& e = openEditor();
    showOnDesktop();
    ASSERT_TRUE (pumpUntil ([&] { return e.getUpdateIndicator() != nullptr; }));

    // A block of silence; processing puts the output in its place.
    const auto processSilence = [&]
    {
        StereoSignal silence (editorBlockSize);
        rig.process (silence, editorBlockSize);
    };
    const auto pollUntilIdle = [&]
    {
        for (int poll = 0; poll < 4 * RFenzoAudioProcessorEditor::unchangedPollsBeforeIdle; ++poll)
        {
            processSilence();
            e.pollProcessorState();

            if (e.getPollRateHz() == RFenzoAudioProcessorEditor::idlePollRateHz)
                return true;
        }

        return false;
    };

    EXPECT_EQ (e.getPollRateHz(), RFenzoAudioProcessorEditor::pollRateHz);
    ASSERT_TRUE (pollUntilIdle()) << "an editor with nothing moving never slowed down";

    const std::vector<std::pair<const char*, std::function<void()>>> changes {
        { "a parameter the host moves", [&] { rig.setParameter ("RFENZO_DECAY", 0.8f); } },
        { "bypass", [&] { rig.setParameter ("RFENZO_BYPASS", 1.0f); } },
        { "bypass released", [&] { rig.setParameter ("RFENZO_BYPASS", 0.0f); } },
        { "a favourite", [&] { rig->setSpaceFavorite (3, true); } },
        { "the comparison slot", [&] { rig->selectComparisonSlotFromUi (1); } },
        { "another space", [&] { rig->selectSpaceFromUi (2); } },
        { "sound, which moves the meters", [&] { auto noise = stereoNoise (editorBlockSize, 5, 0.5f); rig.process (noise, editorBlockSize); } },
    };

    for (const auto& [name, change] : changes)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (pollUntilIdle());
        change();
        e.pollProcessorState();
        EXPECT_EQ (e.getPollRateHz(), RFenzoAudioProcessorEditor::pollRateHz);
    }

    e.setVisible (false);
    e.setVisible (true);
    EXPECT_EQ (e.getPollRateHz(), RFenzoAudioProcessorEditor::pollRateHz) << "shown again, it polls at the full rate";

    auto sound = stereoNoise (editorBlockSize, 9, 0.5f);
    rig.process (sound, editorBlockSize);
    e.pollProcessorState();
    ASSERT_TRUE (surface().getMeterReading().sounding);

    for (int block = 0; block < 60 * (int) editorRate / editorBlockSize && surface().getMeterReading().sounding; ++block)
    {
        processSilence();
        e.pollProcessorState();
    }

    ASSERT_FALSE (surface().getMeterReading().sounding) << "the meters never fell to their floor within a minute";
    EXPECT_TRUE (pollUntilIdle()) << "levels falling on below the meter's floor kept the full rate";
    const auto levels = rig->getUiSnapshot();
    EXPECT_GT (juce::jmax (levels.outputLevelLeft, levels.outputLevelRight), 0.0f) << "the levels still fall";
}

TEST_F (PluginEditorTest, MixLockTellsTheHostOncePerChange)
{
    HostDisplayLog host;
    rig->addListener (&host);
    openEditor();
    showOnDesktop();

    pointer->click (button ("MIX LOCK"));
    EXPECT_TRUE (rig->mixLocked.load());
    EXPECT_EQ (host.nonParameterChanges, 1);

    // A surface that still shows the lock open asks to lock it again: nothing changes for the host.
    surface().applyMixLockState (false);
    pointer->click (button ("MIX LOCK"));
    EXPECT_TRUE (rig->mixLocked.load());
    EXPECT_EQ (host.nonParameterChanges, 1);

    ASSERT_TRUE (pumpUntil ([&] { return button ("MIX LOCK").getToggleState(); })) << "the poll shows the lock closed";
    pointer->click (button ("MIX LOCK"));
    EXPECT_FALSE (rig->mixLocked.load());
    EXPECT_EQ (host.nonParameterChanges, 2);

    editor.reset();
    rig->removeListener (&host);
}

TEST_F (PluginEditorTest, ClosingAndReopeningTwentyTimesLeavesNoThreadOrWindow)
{
    // The first editor makes the processor's update service, whose thread starts when the
    // indicator first reports it showing (every 500 ms) and lives as long as the processor.
    openEditor();
    showOnDesktop();
    ASSERT_TRUE (pumpUntil ([&] { return rig->getUpdateService().hasStarted(); }));
    editor.reset();
    pump (100);

    const auto threads = threadNames();
    const auto windows = juce::Desktop::getInstance().getNumComponents();

    for (int i = 0; i < 20; ++i)
    {
        openEditor();
        showOnDesktop();
        ASSERT_TRUE (pumpUntil ([&] { return editor->getUpdateIndicator() != nullptr; }));
        editor->setSize (i % 2 == 0 ? 2040 : 960, i % 2 == 0 ? 1360 : 640);
        pump (40);
        editor.reset();
        pump (20);
    }

    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windows);
    // None beyond those before (one that was ending as they were read may be gone since).
    EXPECT_TRUE (eventually ([&] { const auto now = threadNames(); return std::includes (threads.begin(), threads.end(), now.begin(), now.end()); }))
        << describe (threadNames()) << "now, " << describe (threads) << "before";
}
