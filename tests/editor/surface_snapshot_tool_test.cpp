/*
 * Runs the surface snapshot tool as a separate process, once for each named state and size. Each
 * run must write a PNG of the requested size that is neither blank nor identical to the picture of
 * another state. runSnapshot starts the tool, collects its output and turns every failure into a
 * report for the assertion message. The second test passes an unknown state and a malformed size,
 * and expects exit code 2 with no file written.
 */
#include "tests/editor/SurfacePixels.h"

#include <gtest/gtest.h>

#include <set>

namespace rfenzo::ui
{
namespace
{

struct SnapshotRun
{
    juce::Image image;
    juce::String report;   // what went wrong, for the failure message
};

SnapshotRun runSnapshot (const juce::File& out, const juce::String& state, const juce::String& size)
{
    juce::ChildProcess tool;
    // RFENZO_SURFACE_SNAPSHOT_PATH is a string literal, which is why it can be joined directly to
    // the message text below.
    const juce::StringArray command { RFENZO_SURFACE_SNAPSHOT_PATH, out.getFullPathName(), "--size", size, "--state", state };

    if (! tool.start (command, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut))
        return { {}, "could not start " RFENZO_SURFACE_SNAPSHOT_PATH };

    const auto output = tool.readAllProcessOutput();   // returns once the tool has ended
    // Waits up to 120 seconds so that the exit code is final before it is read.
    tool.waitForProcessToFinish (120000);

    // A non-zero exit code is reported together with the tool's combined output.
    if (tool.getExitCode() != 0)
        return { {}, "exit code " + juce::String (tool.getExitCode()) + ": " + output };

    auto image = juce::ImageFileFormat::loadFrom (out);
    return { image, image.isValid() ? juce::String() : "no readable PNG at " + out.getFullPathName() };
}

// Enough distinct colours that the picture cannot be a flat fill or a blank frame.
int distinctColours (const juce::Image& image)
{
    std::set<juce::uint32> colours;
    // Sampling every seventh pixel keeps the count cheap: at 1200 x 800 it reads 172 by 115
    // points, 19,780 in all, against the threshold of 500.
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return (int) colours.size();
}

TEST (SurfaceSnapshotTool, WritesEveryStateAtTheSmallestDesignAndLargestSizes)
{
    testing::GuiScope gui;
    const juce::TemporaryFile folder;
    folder.getFile().createDirectory();

    const juce::StringArray states { "default", "transition", "downloads", "download-required", "bypassed", "empty-filter", "offline",
                                     "offline-retrying", "offline-failed-again", "repair-during-refresh",
                                     "repair-after-failed-recovery" };

    for (const juce::String size : { "1200x800", "2040x1360" })
    {
        std::vector<juce::Image> images;

        for (const auto& state : states)
        {
            const auto out = folder.getFile().getChildFile (state + "-" + size + ".png");
            const auto run = runSnapshot (out, state, size);
            const auto& image = run.image;
            ASSERT_TRUE (image.isValid()) << state << " at " << size << ": " << run.report;
            EXPECT_EQ (juce::String (image.getWidth()) + "x" + juce::String (image.getHeight()), size);
            EXPECT_GT (distinctColours (image), 500) << state << " at " << size << " looks blank";
            images.push_back (image);
        }

        // Every pair of states must differ somewhere; eleven states give 55 comparisons for each
        // size.
        for (size_t a = 0; a < images.size(); ++a)
            for (size_t b = a + 1; b < images.size(); ++b)
                EXPECT_TRUE (testing::firstDifference (images[a], images[b], images[a].getBounds()).has_value())
                    << states[(int) a] << " and " << states[(int) b] << " look the same at " << size;
    }

    folder.getFile().deleteRecursively();
}

TEST (SurfaceSnapshotTool, RefusesUnknownStatesAndSizes)
{
    testing::GuiScope gui;
    const juce::TemporaryFile out (".png");

    for (const auto& arguments : { juce::StringArray { "--state", "sideways" }, juce::StringArray { "--size", "12" } })
    {
        juce::ChildProcess tool;
        juce::StringArray command { RFENZO_SURFACE_SNAPSHOT_PATH, out.getFile().getFullPathName() };
        command.addArray (arguments);
        ASSERT_TRUE (tool.start (command, juce::ChildProcess::wantStdErr));
        tool.readAllProcessOutput();
        tool.waitForProcessToFinish (60000);
        EXPECT_EQ (tool.getExitCode(), 2u) << arguments.joinIntoString (" ");
        // The temporary file is only named, never created, so any file at this path would have
        // come from the tool.
        EXPECT_FALSE (out.getFile().existsAsFile());
    }
}

} // namespace
} // namespace rfenzo::ui
