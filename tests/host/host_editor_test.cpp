// rfenzo-host --editor-screenshot: the real bundle's own editor, opened through its VST3 view in a
// desktop window and captured from the display.
#include "tests/host/HostToolTest.h"
#include "tests/host/InfoReport.h"
#include "tests/processor/PublishedPack.h"

#include <juce_graphics/juce_graphics.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace rfenzo::test
{
namespace
{
namespace fs = std::filesystem;

/** An open editor starts the library and the update checks, which in the shipped bundle would
    reach the placeholder servers. These tests open a copy of the bundle without its content
    service program (the library then says downloads are not configured) in a home whose update
    settings have automatic checks off. */
class HostEditorTest : public HostToolTest
{
protected:
    void SetUp() override
    {
        HostToolTest::SetUp();
        bundleCopy = copyBundle (directory);

        const auto updates = directory / "home/.config/DVN/Updates/v1";
        fs::create_directories (updates);
        writeBytes (updates / "rfenzo.json", "{\"automatic\": false}");
    }

    /** The bundle, without its content service program, copied into folder. */
    static fs::path copyBundle (const fs::path& folder)
    {
        const auto copy = folder / "R-Fenzo.vst3";
        const fs::path shipped (bundle());
        fs::create_directories (copy / "Contents");

        for (const auto* part : { "x86_64-linux", "Resources" })
            fs::copy (shipped / "Contents" / part, copy / "Contents" / part, fs::copy_options::recursive);

        return copy;
    }

    juce::Image screenshot (const std::string& size, const std::string& name)
    {
        const auto png = path (name);
        const auto result = run ({ bundleCopy.string(), "--editor-screenshot", png.string(), "--size", size, "--wait-ms", "2500" });
        EXPECT_EQ (result.exitCode, 0) << result.errors;
        return juce::ImageFileFormat::loadFrom (juce::File (png.string()));
    }

    /** Each command line after the bundle is refused as a mistake: exit code 2 and a reason. */
    void expectRefused (const std::vector<std::vector<std::string>>& mistakes) const
    {
        for (const auto& mistake : mistakes)
        {
            auto arguments = mistake;
            arguments.insert (arguments.begin(), bundle());
            const auto result = run (arguments);
            EXPECT_EQ (result.exitCode, 2) << mistake.back() << ": " << result.errors;
            EXPECT_FALSE (result.errors.empty());
        }
    }

    fs::path bundleCopy;
};

int countColours (const juce::Image& image)
{
    std::set<juce::uint32> colours;

    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            colours.insert (image.getPixelAt (x, y).getARGB());

    return (int) colours.size();
}

juce::Colour at (const juce::Image& image, float x, float y)
{
    return image.getPixelAt (juce::roundToInt (x * (float) image.getWidth()), juce::roundToInt (y * (float) image.getHeight()));
}
} // namespace

TEST_F (HostEditorTest, TheWindowShowsTheSurfaceAtEverySizeItAllows)
{
    const struct { const char* asked; int width, height; } cases[] = {
        { "1200x800", 1200, 800 },
        { "960x640", 960, 640 },
        { "2040x1360", 2040, 1360 },
        { "600x600", 960, 640 },     // below the limits: the smallest size
        { "1500x1000", 1500, 1000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.asked);
        const auto image = screenshot (c.asked, std::string ("editor-") + c.asked + ".png");
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);

        // Not a blank window and not a generic parameter list: the surface's many shades, its dark
        // header and the parchment of the hero beside the artwork.
        EXPECT_GT (countColours (image), 2000);
        const auto header = at (image, 0.5f, 0.01f);
        EXPECT_LT (header.getBrightness(), 0.25f) << header.toString();
        const auto parchment = at (image, 0.85f, 0.41f);
        EXPECT_GT (parchment.getBrightness(), 0.7f) << parchment.toString();
        EXPECT_GT (parchment.getRed(), parchment.getBlue()) << "warm paper, " << parchment.toString();
    }
}

// Hosts hide a closed plug-in window without deleting its editor, or close its view and open a new
// one. The meter opens the editor in a real window and leaves it idle with the pointer elsewhere in
// the host; the user then works in it and the window hides with the pointer over it; it shows again
// with the pointer away; the same again with the editor closed and opened anew; then sound plays
// and stops. The plug-in's own threads that only the editor keeps busy (its timer thread) must
// sleep while it is hidden and work again once it shows; in every shown state the idle editor
// polls at its idle rate and its timer thread sleeps once a tick. A 30 Hz poll, or a timer thread
// that waits for each answer before it sleeps on, wakes those threads 35 times a second or more
// (before the editor rested, an open one woke them about 500 times a second); so does a poll kept
// at its full rate by meter levels that fall on below what the meter draws (38 a second). An editor
// shown again that still takes the pointer for over it lets the framework's desktop look for the
// pointer fifty times a second: about 200 more wake-ups a second for the process. Each shown state
// may add at most 100 wake-ups a second to the process.
TEST_F (HostEditorTest, AnIdleEditorRestsHiddenAndShownAgainReopenedAndAfterPlayback)
{
    const auto result = run ({ bundleCopy.string(), "--editor-idle-meter", "3" });
    ASSERT_EQ (result.exitCode, 0) << result.errors;

    const auto info = InfoReport::parse (result.output);
    const auto figure = [&info, &result] (const std::string& key)
    {
        EXPECT_EQ (info.items.count (key), 1u) << key << "\n" << result.output;
        return info.items.count (key) == 1 ? std::stod (info.items.at (key)) : -1.0;
    };
    const auto editorThreads = [&figure] (const std::string& phase)
    {
        return figure ("editor-only threads wake-ups per second " + phase);
    };

    EXPECT_LT (editorThreads ("hidden"), 10.0) << "the hidden editor rests\n" << result.output;

    for (const auto* phase : { "open", "shown again", "reopened", "after playback" })
    {
        SCOPED_TRACE (phase);
        const auto threads = editorThreads (phase);
        EXPECT_GT (threads, 5.0) << "the editor polls\n" << result.output;
        EXPECT_LT (threads, 30.0) << "the editor polls at its idle rate\n" << result.output;
        EXPECT_LT (figure (std::string ("added wake-ups per second ") + phase), 100.0) << result.output;
    }
}

// A window manager closes a plug-in's window by hiding the host's window and destroying the frame it
// put around it, while the keyboard focus leaves the editor. The framework then asks whether the
// focus is still its own, walking up from the focused window through windows being destroyed; the
// error of such a question went to the host's X error handler, and many hosts end the process there
// (before, the first close ended it: BadWindow on X_QueryTree from the plug-in's connection). So
// did reading the settings of a settings manager that had just gone (BadWindow on X_GetProperty).
// The host tool's handler ends the process too; all of it must pass, and the host's own bad
// request must still reach that handler.
TEST_F (HostEditorTest, ClosingTheEditorAsTheFocusLeavesItNeverEndsTheHost)
{
    const auto result = run ({ bundleCopy.string(), "--editor-close-under-focus", "30" });
    EXPECT_EQ (result.exitCode, 0) << result.errors;
    EXPECT_NE (result.output.find ("settings manager gone while read: survived\n"), std::string::npos) << result.output << result.errors;
    EXPECT_NE (result.output.find ("editor closes survived: 30 of 30\n"), std::string::npos) << result.output << result.errors;
    EXPECT_NE (result.output.find ("host's own bad request reached its handler: yes\n"), std::string::npos) << result.output;
}

// The plug-in's errors must be kept from the host's handler without touching it: the process has one
// X error handler, which other code (another plug-in, a graphics library, the host) sets and puts
// back on its own threads whenever it likes. The editor's trap swapped it around each request and put
// back what it had found; interleaved with such a neighbour's swaps, that left a handler its owner
// had retired installed for good (before: exit 1, "still installed: no", in each of 3 runs). Two
// copies of the bundle in one process, one trapping on the host's thread and the other on its own
// message thread as it reads the changing settings, each came to take the other's handler for the
// one before it and passed every error it did not trap on to it, round and round for ever (before:
// exit 1 in each of 3 runs; with the neighbour too, the first run hung and was killed, exit 137).
// Each case runs three times: each run is a process of its own, whose interleavings differ.
TEST_F (HostEditorTest, OtherCodeSettingTheProcessHandlerMeanwhileLeavesTheHostItsHandler)
{
    const auto second = copyBundle (path ("second"));
    const struct { const char* name; std::vector<std::string> companions; } cases[] = {
        { "a neighbour swapping the handler", { "--x-error-neighbour", RFENZO_X_ERROR_NEIGHBOUR_PATH } },
        { "a second copy of the bundle", { "--second-copy", second.string() } },
        { "both", { "--x-error-neighbour", RFENZO_X_ERROR_NEIGHBOUR_PATH, "--second-copy", second.string() } },
    };

    for (const auto& c : cases)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            SCOPED_TRACE (std::string (c.name) + ", run " + std::to_string (attempt));
            std::vector<std::string> arguments { bundleCopy.string(), "--editor-close-under-focus", "30" };
            arguments.insert (arguments.end(), c.companions.begin(), c.companions.end());
            const auto result = run (arguments);
            EXPECT_EQ (result.exitCode, 0) << result.output << result.errors;
            EXPECT_NE (result.output.find ("editor closes survived: 30 of 30\n"), std::string::npos) << result.output << result.errors;
            EXPECT_NE (result.output.find ("new settings manager watched: yes\n"), std::string::npos) << result.output;
            EXPECT_NE (result.output.find ("host's X error handler still installed: yes\n"), std::string::npos) << result.output;
            EXPECT_NE (result.output.find ("host's own bad request reached its handler: yes\n"), std::string::npos) << result.output;

            if (c.companions.front() == "--x-error-neighbour")
                EXPECT_NE (result.output.find ("x error neighbour swapped the handler "), std::string::npos) << result.output;
        }
    }
}

namespace
{
/** A copy of the bundle whose content service program is the test build of the service, which
    trusts the signing key the fixtures sign with: a script that starts it with the catalog's
    addresses from the environment (PublishedPack sets them), in a mount namespace of its own whose
    CA bundle also holds RFENZO_TEST_TRUSTED_CA's certificate, so that it fetches from the loopback
    server over HTTPS exactly as the shipped program fetches from its server. The program keeps its
    process id through each exec, as the plug-in sees it. */
fs::path withTestingService (const fs::path& copy)
{
    const auto helper = copy / "Contents/Helpers/RFenzoContentService";
    fs::create_directories (helper.parent_path());
    const std::string ownNamespace = ::geteuid() == 0 ? "" : " --map-root-user";
    writeBytes (helper, "#!/bin/sh\n"
                        "exec /usr/bin/unshare --mount" + ownNamespace + " -- /bin/sh -c "
                        "'mount --bind \"$0\" /etc/ssl/certs/ca-certificates.crt && exec \"$@\"' "
                        "\"$RFENZO_TEST_TRUSTED_CA\" \"" RFENZO_TESTING_SERVICE_PATH "\" \"$@\" "
                        "--testing-catalog-url \"$RFENZO_TEST_CATALOG_URL\" --testing-signature-url \"$RFENZO_TEST_SIGNATURE_URL\"\n");
    fs::permissions (helper, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return copy;
}

/** The system's CA bundle with the loopback server's certificate added, written to file. */
void writeTrustedCertificates (const fs::path& file, const juce::File& certificate)
{
    writeBytes (file, readBytes ("/etc/ssl/certs/ca-certificates.crt") + "\n" + certificate.loadFileAsString().toStdString());
}

/** Sends the signal to the process and waits until it has ended (its pidfd turns readable). The
    bound only ends a hang. */
bool endProcess (int processId, int signal)
{
    const auto pidfd = (int) ::syscall (SYS_pidfd_open, processId, 0);

    if (pidfd < 0)
        return false;

    pollfd ended { pidfd, POLLIN, 0 };
    const auto done = ::syscall (SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0 && ::poll (&ended, 1, 60000) == 1;
    ::close (pidfd);
    return done;
}

/** Whether this process's children can have a mount namespace of their own (as root, or in a user
    namespace of their own), which the testing service needs to trust the loopback server. */
bool childrenCanMountPrivately()
{
    static const bool can = std::system (::geteuid() == 0 ? "/usr/bin/unshare --mount true 2>/dev/null"
                                                            : "/usr/bin/unshare --mount --map-root-user true 2>/dev/null") == 0;
    return can;
}

/** The content service program's id that rfenzo-host --content-hold prints; 0 when it printed none. */
int heldServiceProgram (HostToolSession& host)
{
    const auto line = host.waitForLine ("content service pid: ");
    return line.has_value() ? std::atoi (line->c_str() + std::strlen ("content service pid: ")) : 0;
}
} // namespace

// Every path of the bundle that starts a child process or gives back what it held, run in
// rfenzo-host with an audit of refused closes preloaded (its log also takes the content service
// program's, which inherits the preload): nothing may close a number it does not own, in our code,
// in the framework compiled into the bundle or in the service. The framework's child process closed
// the pipe it read from twice (fclose of its stream, then close of the same number), and the
// framework starts one itself as the editor's first window opens, asking gsettings for the theme and
// the scale; in a host's process the second close takes whatever file another thread opened in
// between. Before: "close(11) refused" twice with the editor opened once (from R-Fenzo.so and from
// rfenzo-host), and once more per cycle with the editor.
// The content service gives back its descriptors where it ends before the plug-in (killed or
// crashed, which the plug-in sees and then starts it again), where it installs, refreshes and
// repairs from an HTTPS server, and where the plug-in is unloaded while it still downloads (it
// finishes the install alone and ends). A plug-in that closes the program's standard-error pipe
// once it sees the program end and again as it forgets it fails only the rows where the program
// ends first ("close(14) refused" from R-Fenzo.so); a service that closes its staged archive twice
// fails only the rows that install.
TEST_F (HostEditorTest, NoPathClosesADescriptorItDoesNotOwn)
{
    ASSERT_TRUE (fs::exists ("/usr/bin/gsettings"))
        << "the framework starts its child process only where gsettings is installed (Debian's libglib2.0-bin)";

    const auto log = path ("refused-closes.log");
    const auto trusted = path ("trusted-certificates.crt");
    const std::vector<std::string> audit { std::string ("LD_PRELOAD=") + RFENZO_CLOSE_AUDIT_PATH,
                                           "RFENZO_CLOSE_AUDIT_LOG=" + log.string(),
                                           "RFENZO_TEST_TRUSTED_CA=" + trusted.string() };

    // The audit sees a refused close at all: a program's own, made on purpose.
    const auto probe = "env " + audit[0] + " " + audit[1] + " python3 -c 'import os\ntry: os.close(999)\nexcept OSError: pass'";
    ASSERT_EQ (std::system (probe.c_str()), 0);
    ASSERT_NE (readBytes (log).find ("close(999) refused"), std::string::npos) << readBytes (log);
    fs::remove (log);

    // A crash of the program dumps no core into the working directory.
    const rlimit noCore { 0, 0 };
    ASSERT_EQ (::setrlimit (RLIMIT_CORE, &noCore), 0);

    const auto testingBundle = withTestingService (copyBundle (path ("testing")));
    const auto installed = directory / "home/.config/Quillory/R-Fenzo/Spaces/fixture.hall/1";
    const auto endService = [] (int signal)
    {
        return [signal] (HostToolSession& host, PublishedPack*)
        {
            const auto program = heldServiceProgram (host);
            ASSERT_GT (program, 0) << "a content service program runs";
            ASSERT_TRUE (endProcess (program, signal));
            host.writeLine ("go on");
        };
    };
    const auto unloadWhileDownloading = [] (HostToolSession& host, PublishedPack* pack)
    {
        ASSERT_GT (heldServiceProgram (host), 0) << "a content service program runs";
        ASSERT_TRUE (pack->waitForRequest (pack->archiveName, 60000)) << "the program downloads the pack";
        host.writeLine ("release");
        EXPECT_EQ (host.waitForLine ("content service programs at release: "), "content service programs at release: 1")
            << "the program still works after the plug-in is gone";
        pack->release (pack->archiveName);
    };

    LoopbackContentServer::Options https;
    https.tls = true;
    auto holdingTheArchive = https;
    holdingTheArchive.mode = "hold";
    holdingTheArchive.only = PackSpec().spaceId + "-v1.rfenzopack";

    const std::vector<std::string> restartedAndGone { "content service end seen: 1", "restarted: 1",
                                                      "content service programs after release: 0" };
    const struct
    {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<LoopbackContentServer::Options> serving = {};   // publishes a pack that --content-pack names
        std::function<void (HostToolSession&, PublishedPack*)> meanwhile = {};
        std::vector<std::string> expectedLines = {};
    } cases[] = {
        { "the editor opened once", { bundleCopy.string(), "--editor-screenshot", path ("editor.png").string() } },
        { "three load cycles with the editor", { bundle(), "--load-cycles", "3", "--editor" } },
        { "the content service program started and asked", { bundle(), "--content-library", "1" } },
        { "the program killed while the instance lives", { bundle(), "--content-library", "1", "--content-hold" },
          {}, endService (SIGKILL), restartedAndGone },
        { "the program crashing (SIGSEGV) under two instances", { bundle(), "--content-library", "2", "--content-hold" },
          {}, endService (SIGSEGV), restartedAndGone },
        { "the program aborting (SIGABRT)", { bundle(), "--content-library", "1", "--content-hold" },
          {}, endService (SIGABRT), restartedAndGone },
        { "an install, a refresh and a repair over HTTPS", { testingBundle.string(), "--content-library", "1" }, https, {},
          { "pack install: 4 Space Pack installed.", "pack refresh: 0 Space catalog is current.",
            "pack repair: 4 Space Pack installed.", "content service programs after release: 0" } },
        { "the plug-in unloaded while the program downloads", { testingBundle.string(), "--content-library", "1", "--content-hold" },
          holdingTheArchive, unloadWhileDownloading, { "content service programs after release: 0" } },
    };

    std::vector<std::string> leftOut;

    for (const auto& c : cases)
    {
        if (c.serving.has_value() && ! childrenCanMountPrivately())
        {
            leftOut.push_back (c.name);
            continue;
        }

        SCOPED_TRACE (c.name);
        std::unique_ptr<PublishedPack> pack;
        auto arguments = c.arguments;
        fs::remove_all (directory / "home/.config/Quillory");

        if (c.serving.has_value())
        {
            pack = std::make_unique<PublishedPack> (PackSpec(), *c.serving);
            writeTrustedCertificates (trusted, pack->getCertificateFile());
            arguments.insert (arguments.end(), { "--content-pack", (pack->spec.spaceId + ":1:" + pack->manifestSha256).toStdString() });
        }

        HostToolSession host (arguments, directory / "home", audit);

        if (c.meanwhile)
            c.meanwhile (host, pack.get());

        const auto result = host.finish();
        EXPECT_EQ (result.exitCode, 0) << result.output << result.errors;
        EXPECT_EQ (readBytes (log), "");
        fs::remove (log);

        for (const auto& line : c.expectedLines)
            EXPECT_NE (result.output.find (line + "\n"), std::string::npos) << line << "\n" << result.output;

        if (pack != nullptr)
            EXPECT_TRUE (fs::is_directory (installed)) << "the program installed the pack";
    }

    if (! leftOut.empty())
    {
        std::string rows;

        for (const auto& row : leftOut)
            rows += (rows.empty() ? "" : ", ") + row;

        GTEST_SKIP() << "the rows that install over HTTPS need a private mount namespace (root or unprivileged user"
                        " namespaces), which this machine does not give; not run: " << rows;
    }
}

TEST_F (HostEditorTest, EditorOptionsAreChecked)
{
    const std::vector<std::vector<std::string>> mistakes {
        { "--editor-screenshot" },
        { "--editor-screenshot", "a.png", "--size", "1200" },
        { "--editor-screenshot", "a.png", "--size", "0x640" },
        { "--editor-screenshot", "a.png", "--size", "1200x800x2" },
        { "--editor-screenshot", "a.png", "--wait-ms", "-1" },
        { "--info", "--size", "1200x800" },
        { "--info", "--wait-ms", "10" },
        { "--editor-idle-meter", "0" },
        { "--editor-idle-meter", "2", "--idle-meter", "2" },
        { "--editor-idle-meter", "2", "--info" },
        { "--editor-close-under-focus", "0" },
        { "--editor-close-under-focus", "1001" },
        { "--editor-close-under-focus", "3", "--info" },
        { "--editor-close-under-focus", "3", "--editor-idle-meter", "2" },
        { "--info", "--x-error-neighbour", "neighbour.so" },
        { "--info", "--second-copy", "second.vst3" },
        { "--editor-close-under-focus", "3", "--second-copy" },
        { "--editor-close-under-focus", "3", "--x-error-neighbour", "a.so", "--x-error-neighbour", "a.so" },
    };

    expectRefused (mistakes);
}

// The options that hold the content service program or install a pack through it.
TEST_F (HostEditorTest, ContentLibraryOptionsAreChecked)
{
    const auto digest = std::string (64, 'a');
    expectRefused ({
        { "--content-hold" },
        { "--info", "--content-hold" },
        { "--content-pack", "fixture.hall:1:" + digest },
        { "--content-library", "1", "--content-pack" },
        { "--content-library", "1", "--content-pack", "fixture.hall:1" },
        { "--content-library", "1", "--content-pack", "fixture.hall:0:" + digest },
        { "--content-library", "1", "--content-pack", "fixture.hall:1x:" + digest },
        { "--content-library", "1", "--content-pack", ":1:" + digest },
        { "--content-library", "1", "--content-pack", "fixture.hall:1:" + digest.substr (1) },
        { "--content-library", "1", "--content-pack", "fixture.hall:1:" + std::string (64, 'A') },
        { "--content-library", "1", "--content-pack", "fixture.hall:1:" + digest + ":2" },
        { "--content-library", "1", "--content-pack", "a:1:" + digest, "--content-pack", "a:1:" + digest },
    });
}
} // namespace rfenzo::test
