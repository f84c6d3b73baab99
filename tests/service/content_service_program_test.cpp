// The shipped content service program run as a real process: its exit codes, and that nothing
// below its content root is touched when the command line is refused. The user's application-data
// directory is moved into a fixture directory through the environment of the child alone.
#include "library/FenzoBoundedIpc.h"
#include "library/FenzoContentIpcProtocol.h"
#include "service/FenzoContentServiceProgram.h"
#include "tests/support/Eventually.h"
#include "tests/service/ServiceProgramProcess.h"
#include "tests/support/InvalidUtf8.h"
#include "tests/support/fixtures/FixtureDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rfenzo
{
namespace
{
const juce::String token = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr int exitTimeoutMs = test::hangLimitMilliseconds;   // only ends a hang
// Writing waits while the program drains its end; a loaded machine can starve it for seconds, so
// this only guards against a hang.
constexpr int writeTimeoutMs = 60000;

/** A home directory for the program and a channel created by a real client end. */
class ProgramRig
{
public:
    ProgramRig()
    {
        home.getChildFile ("config").createDirectory();
        EXPECT_TRUE (client.open (getPipe()));
    }

    juce::File getPipe() const              { return scratch.getChildFile ("pipe"); }
    juce::File getHome() const              { return home.getDirectory(); }

    std::unique_ptr<test::ServiceProgramProcess> start (const juce::StringArray& arguments) const
    {
        juce::StringPairArray environment;
        environment.set ("HOME", getHome().getFullPathName());
        environment.set ("XDG_CONFIG_HOME", getHome().getChildFile ("config").getFullPathName());
        auto process = std::make_unique<test::ServiceProgramProcess> (juce::File (RFENZO_SERVICE_PATH), arguments, environment);
        EXPECT_TRUE (process->hasStarted());
        return process;
    }

    /** Every file and directory below the home directory, beside the empty "config". */
    juce::StringArray listHome() const
    {
        juce::StringArray names;

        for (const auto& entry : getHome().findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, true))
            names.add (entry.getRelativePathFrom (getHome()));

        names.removeString ("config");
        return names;
    }

    test::FixtureDirectory home { "rfenzo-program-home" };
    test::FixtureDirectory scratch { "rfenzo-program-pipe" };
    FenzoBoundedIpc client { FenzoBoundedIpc::Role::client };
};

struct ExitCase
{
    const char* description;
    std::function<juce::StringArray (const juce::String& pipe)> makeArguments;
    std::function<void (const juce::File& pipe)> prepareChannel;
    int expectedExitCode;

    friend void PrintTo (const ExitCase& c, std::ostream* os)   { *os << c.description; }
};

class ProgramExitCodes : public ::testing::TestWithParam<ExitCase> {};

TEST_P (ProgramExitCodes, EndTheProgramBeforeItTouchesTheContentRoot)
{
    const auto& testCase = GetParam();
    ProgramRig rig;
    testCase.prepareChannel (rig.getPipe());

    const auto process = rig.start (testCase.makeArguments (rig.getPipe().getFullPathName()));
    EXPECT_EQ (process->waitForExit (exitTimeoutMs), std::optional<int> (testCase.expectedExitCode));
    EXPECT_EQ (process->getOutput(), juce::String()) << "the program writes nothing to its output";
    EXPECT_EQ (rig.listHome(), juce::StringArray()) << "nothing appears below the content root's parent";
}

const auto keepChannel = [] (const juce::File&) {};

INSTANTIATE_TEST_SUITE_P (CommandLines, ProgramExitCodes, ::testing::Values (
    ExitCase { "token of 31 characters", [] (const juce::String& pipe) { return juce::StringArray { "--pipe", pipe, "--token", token.substring (0, 31) }; }, keepChannel, 2 },
    ExitCase { "empty pipe value", [] (const juce::String&) { return juce::StringArray { "--pipe", "", "--token", token }; }, keepChannel, 2 },
    ExitCase { "no arguments", [] (const juce::String&) { return juce::StringArray(); }, keepChannel, 2 },
    ExitCase { "token before pipe", [] (const juce::String& pipe) { return juce::StringArray { "--token", token, "--pipe", pipe }; }, keepChannel, 4 },
    ExitCase { "repeated pipe", [] (const juce::String& pipe) { return juce::StringArray { "--pipe", pipe, "--pipe", pipe, "--token", token }; }, keepChannel, 4 },
    ExitCase { "one extra trailing argument", [] (const juce::String& pipe) { return juce::StringArray { "--pipe", pipe, "--token", token, "--verbose" }; }, keepChannel, 4 },
    ExitCase { "pipe directory missing", [] (const juce::String& pipe) { return juce::StringArray { "--pipe", pipe + "-elsewhere", "--token", token }; }, keepChannel, 3 },
    ExitCase { "pipe directory open to others", [] (const juce::String& pipe) { return juce::StringArray { "--pipe", pipe, "--token", token }; },
               [] (const juce::File& pipe) { ::chmod (pipe.getFullPathName().toRawUTF8(), 0755); }, 3 },
    ExitCase { "pipe value is a file", [] (const juce::String& pipe) { return juce::StringArray { "--pipe", pipe + "/client-to-service", "--token", token }; }, keepChannel, 3 }),
    [] (const ::testing::TestParamInfo<ExitCase>& info)
    {
        return juce::String (info.param.description).replaceCharacter (' ', '_').toStdString();
    });

//==============================================================================
TEST (ContentServiceProgram, EndsWithZeroOnceThePlugInRemovesTheChannel)
{
    ProgramRig rig;
    const auto process = rig.start ({ "--pipe", rig.getPipe().getFullPathName(), "--token", token });

    juce::MemoryBlock message;
    FenzoContentClientSnapshot snapshot;
    ASSERT_TRUE (rig.client.readMessage (message, exitTimeoutMs)) << "the program answers once it runs";
    EXPECT_TRUE (parseFenzoContentSnapshotMessage (message, snapshot, token));

    rig.client.close();
    EXPECT_EQ (process->waitForExit (exitTimeoutMs), std::optional<int> (0));
}

TEST (ContentServiceProgram, EndsWithZeroOnceThePlugInsEndsClose)
{
    // As after a crash of the plug-in: its ends of the FIFOs close, its directory stays behind.
    test::FixtureDirectory scratch { "rfenzo-program-pipe" };
    const auto pipe = scratch.getChildFile ("pipe");
    const auto pathOf = [&pipe] (const char* name) { return pipe.getChildFile (name).getFullPathName().toStdString(); };
    ASSERT_EQ (::mkdir (pipe.getFullPathName().toRawUTF8(), 0700), 0);
    ASSERT_EQ (::mkfifo (pathOf (FenzoBoundedIpc::clientToServiceName).c_str(), 0600), 0);
    ASSERT_EQ (::mkfifo (pathOf (FenzoBoundedIpc::serviceToClientName).c_str(), 0600), 0);
    const int toService = ::open (pathOf (FenzoBoundedIpc::clientToServiceName).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const int fromService = ::open (pathOf (FenzoBoundedIpc::serviceToClientName).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE (toService, 0);
    ASSERT_GE (fromService, 0);
    // Room for minutes of the program's snapshots (a few hundred bytes every 100 ms) once nobody
    // reads them: a full FIFO, which would end the program's writes in about 30 s, ends nothing here.
    ASSERT_GE (::fcntl (fromService, F_SETPIPE_SZ, 1 << 20), 1 << 20) << "the FIFO keeps its default size";

    ProgramRig rig;
    const auto process = rig.start ({ "--pipe", pipe.getFullPathName(), "--token", token });

    // The first snapshot shows the program runs and has opened its ends.
    pollfd ready { fromService, POLLIN, 0 };
    ASSERT_EQ (::poll (&ready, 1, exitTimeoutMs), 1) << "the program answers once it runs";

    // The program sees the ends close within one read of its channel and ends at once; the bound
    // leaves the busiest machine a hundred times that, and fails a program that missed the closed
    // ends and ended only on some far longer wait of its own.
    ::close (toService);
    ::close (fromService);
    const auto closed = juce::Time::getMillisecondCounterHiRes();

    EXPECT_EQ (process->waitForExit (exitTimeoutMs), std::optional<int> (0)) << "a closed peer is a channel gone";
    const auto endedMs = juce::Time::getMillisecondCounterHiRes() - closed;
    RecordProperty ("endedAfterMilliseconds", (int) endedMs);
    EXPECT_LT (endedMs, 20000.0) << "the program ended only that long after the plug-in's ends closed";
    EXPECT_TRUE (pipe.isDirectory()) << "the program never removes the plug-in's channel";
}

TEST (ContentServiceProgram, FramesThatAreNotUtf8AreIgnoredBeforeTheTokenIsChecked)
{
    ProgramRig rig;
    const auto process = rig.start ({ "--pipe", rig.getPipe().getFullPathName(), "--token", token });

    juce::MemoryBlock message;
    ASSERT_TRUE (rig.client.readMessage (message, exitTimeoutMs)) << "the program answers once it runs";

    const auto samples = test::invalidUtf8Samples();

    for (size_t i = 0; i < samples.size(); ++i)
    {
        const auto& sample = samples[i];

        for (const auto& frame : { sample.bytes, "{\"command\": \"shutdown\", \"token\": \"" + sample.bytes + "\"}" })
            ASSERT_TRUE (rig.client.writeMessage (frame.data(), frame.size(), writeTimeoutMs)) << sample.name;

        // Now and then, take the program's answers so they never fill its pipe.
        if (i % 16 == 15)
            while (rig.client.readMessage (message, 20)) {}
    }

    EXPECT_TRUE (process->isRunning()) << "nothing of that reached the program's state";
    ASSERT_TRUE (rig.client.writeMessage (encodeFenzoContentCommand (makeFenzoContentCommand ("shutdown"), token), writeTimeoutMs));

    for (int i = 0; i < 200 && process->isRunning(); ++i)
        while (rig.client.readMessage (message, 100)) {}

    EXPECT_EQ (process->waitForExit (exitTimeoutMs), std::optional<int> (0));
}

TEST (ContentServiceProgram, ArgumentsThatAreNotUtf8EndTheProgramWithCodeFour)
{
    // The conversion of every sample, then the program itself for one sample of each length.
    for (const auto& sample : test::invalidUtf8Samples())
    {
        const char* argv[] = { "program", "--pipe", sample.bytes.c_str(), "--token", token.toRawUTF8() };
        EXPECT_FALSE (FenzoContentServiceProgram::makeArgumentList (5, argv).has_value()) << sample.name;
    }

    ProgramRig rig;
    const auto pipe = rig.getPipe().getFullPathName().toStdString();
    const auto good = token.toStdString();

    for (const auto& bad : std::vector<std::string> { "\x80", "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xc0\xaf", std::string (300, (char) 0xc0) })
    {
        for (const auto& arguments : { std::vector<std::string> { "--pipe", pipe + bad, "--token", good },
                                       std::vector<std::string> { "--pipe", pipe, "--token", good + bad },
                                       std::vector<std::string> { "--pipe", pipe, "--token", good, bad } })
        {
            juce::StringPairArray environment;
            environment.set ("HOME", rig.getHome().getFullPathName());
            environment.set ("XDG_CONFIG_HOME", rig.getHome().getChildFile ("config").getFullPathName());
            test::ServiceProgramProcess process (juce::File (RFENZO_SERVICE_PATH), arguments, environment);
            ASSERT_TRUE (process.hasStarted());
            EXPECT_EQ (process.waitForExit (exitTimeoutMs), std::optional<int> (4));
        }
    }

    EXPECT_EQ (rig.listHome(), juce::StringArray()) << "nothing appears below the content root's parent";
}

TEST (ContentServiceProgram, EndsWithZeroAfterAShutdownWithTheTokenAndOnlyThen)
{
    ProgramRig rig;
    const auto process = rig.start ({ "--pipe", rig.getPipe().getFullPathName(), "--token", token });

    const auto shutdownWith = [&rig] (const juce::String& withToken)
    {
        return rig.client.writeMessage (encodeFenzoContentCommand (makeFenzoContentCommand ("shutdown"), withToken), 1000);
    };

    ASSERT_TRUE (shutdownWith (token.toUpperCase()));
    ASSERT_TRUE (shutdownWith (token.dropLastCharacters (1)));
    EXPECT_FALSE (process->waitForExit (1000).has_value()) << "a shutdown without the exact token changes nothing";
    EXPECT_TRUE (process->isRunning());

    ASSERT_TRUE (shutdownWith (token));
    EXPECT_EQ (process->waitForExit (exitTimeoutMs), std::optional<int> (0));
    EXPECT_TRUE (rig.getPipe().isDirectory()) << "the program never removes the plug-in's channel";
}
} // namespace
} // namespace rfenzo
