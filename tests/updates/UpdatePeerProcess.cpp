/*
 * Runs the update peer as a real child process and talks to it line by line over pipes: the
 * constructor spawns it with its stdin and stdout redirected, send writes commands, and readLine
 * collects replies in a buffer that carries partial output over to the next call. snapshot and
 * waitForSnapshot build on that pair with a "snapshot" request and a "SNAPSHOT" reply. When a
 * certificate is given, the peer runs under unshare in its own mount namespace, where the system
 * CA bundle is replaced by a copy holding that certificate. kill, waitForExit and the destructor
 * share pid, and each sets it to -1 once the child has been reaped.
 */
#include "tests/support/Eventually.h"
#include "tests/updates/UpdatePeerProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Passed to posix_spawn so that the child starts with this process's environment.
extern char** environ;

namespace dvn::updates::test
{
namespace
{
// The private mount namespace the trusting peer runs in, for root or in a user namespace of its own.
juce::StringArray privateMountNamespace()
{
    juce::StringArray unshare { "/usr/bin/unshare", "--mount" };

    // Without root, unshare also needs a user namespace in which the caller is mapped to root, or
    // the mount inside it is not permitted.
    if (::geteuid() != 0)
        unshare.add ("--map-root-user");

    return unshare;
}

// The system CA bundle with the test certificate appended, mounted over the original inside the
// child's own mount namespace: curl honours no CA variable, and the machine's store stays as it is.
juce::StringArray trustWrapper (const juce::File& home, const juce::File& certificate)
{
    const auto bundle = home.getChildFile ("trusted-ca-bundle.crt");
    const juce::File systemBundle ("/etc/ssl/certs/ca-certificates.crt");
    // The copy lives in the test's home folder, so it disappears along with the home.
    bundle.replaceWithText (systemBundle.loadFileAsString() + "\n" + certificate.loadFileAsString(), false, false, "\n");

    auto wrapper = privateMountNamespace();
    // In the sh -c script, $0 is the bundle path that follows the script, and "$@" is the peer
    // command line that the constructor appends afterwards. exec replaces the shell with the peer
    // instead of leaving the shell as its parent.
    wrapper.addArray ({ "--", "/bin/sh", "-c", "mount --bind \"$0\" /etc/ssl/certs/ca-certificates.crt && exec \"$@\"",
                        bundle.getFullPathName() });
    return wrapper;
}
} // namespace

std::optional<std::string> whyNoPrivateTrust()
{
    // Probed once per process and cached: running "true" under the same unshare options shows
    // whether a private mount namespace can be had at all.
    static const auto why = []() -> std::optional<std::string>
    {
        const auto command = privateMountNamespace().joinIntoString (" ") + " true 2>/dev/null";

        if (std::system (command.toRawUTF8()) == 0)
            return std::nullopt;

        // The reported command drops the stderr redirection, for example "/usr/bin/unshare --mount
        // true" when running as root.
        return "this machine gives the peer no private mount namespace to trust the test certificate in ("
               + command.upToFirstOccurrenceOf (" 2>", false, false).toStdString() + " failed)";
    }();
    return why;
}

UpdatePeerProcess::UpdatePeerProcess (const juce::File& home, const juce::StringArray& arguments,
                                      const juce::File& trustedCertificate)
{
    juce::StringArray commandLine;

    // A default File means no certificate, so the peer is started directly.
    if (trustedCertificate != juce::File())
        commandLine = trustWrapper (home, trustedCertificate);

    commandLine.addArray ({ RFENZO_UPDATE_PEER, "--home", home.getFullPathName() });
    commandLine.addArray (arguments);

    int toChild[2] = { -1, -1 };
    int fromChild[2] = { -1, -1 };

    // O_CLOEXEC keeps the parent's pipe ends out of the child, while the dup2 actions give the
    // child fresh descriptors 0 and 1. If either pipe fails, pid, input and output all stay -1, so
    // isRunning and send return false and readLine returns nothing.
    if (::pipe2 (toChild, O_CLOEXEC) != 0 || ::pipe2 (fromChild, O_CLOEXEC) != 0)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2 (&actions, fromChild[1], 1);

    // words owns the strings, so the char pointers in argv stay valid until posix_spawn has copied
    // them. argv must end with nullptr.
    std::vector<std::string> words;
    for (const auto& argument : commandLine)
        words.push_back (argument.toStdString());

    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    // posix_spawn does no PATH search, so argv[0] must be a full path, either /usr/bin/unshare or
    // the peer binary.
    if (::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
    ::close (toChild[0]);
    ::close (fromChild[1]);
    input = toChild[1];
    output = fromChild[0];
}

UpdatePeerProcess::~UpdatePeerProcess()
{
    // The child is killed and reaped before its pipes are closed.
    kill();

    if (input >= 0)
        ::close (input);

    if (output >= 0)
        ::close (output);
}

bool UpdatePeerProcess::send (const juce::String& line)
{
    const auto text = (line + "\n").toStdString();
    // A short write counts as a failure, the same as a closed input.
    return input >= 0 && ::write (input, text.data(), text.size()) == (ssize_t) text.size();
}

std::optional<juce::String> UpdatePeerProcess::readLine (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        // Lines already buffered are returned before anything more is read. For example, if
        // pending holds "A\nB", the call returns "A" and "B" waits for the next call.
        if (const auto end = pending.indexOfChar ('\n'); end >= 0)
        {
            const auto line = pending.substring (0, end);
            pending = pending.substring (end + 1);
            return line;
        }

        const auto now = juce::Time::getMillisecondCounter();

        if (output < 0 || now >= deadline)
            return std::nullopt;

        pollfd request { output, POLLIN, 0 };

        // The poll waits only for what is left of the deadline. A time-out or an interrupted poll
        // goes back around the loop, where the deadline check ends the wait.
        if (::poll (&request, 1, (int) (deadline - now)) <= 0)
            continue;

        char buffer[512];
        const auto got = ::read (output, buffer, sizeof (buffer));

        // A read of 0 means the peer closed its stdout. Any partial line stays in pending.
        if (got <= 0)
            return std::nullopt;

        pending += juce::String::fromUTF8 (buffer, (int) got);
    }
}

std::optional<PeerSnapshot> UpdatePeerProcess::snapshot()
{
    if (! send ("snapshot"))
        return std::nullopt;

    const auto line = readLine (rfenzo::test::hangLimitMilliseconds);

    if (! line.has_value() || ! line->startsWith ("SNAPSHOT "))
        return std::nullopt;

    juce::StringArray words;
    // The reply reads "SNAPSHOT release automatic beta status…". A missing field comes back as an
    // empty string from the StringArray.
    words.addTokens (*line, " ", {});

    PeerSnapshot result;
    result.release = words[1];
    result.automatic = words[2] == "1";
    result.beta = words[3] == "1";

    // The status is the rest of the line after the fourth field, spaces and all.
    juce::StringArray head;
    head.addArray (words, 0, 4);
    // For example, from "SNAPSHOT 2 1 0 Update available" the head "SNAPSHOT 2 1 0" is 14
    // characters long, so the status starts at 15 and reads "Update available".
    result.status = line->substring (head.joinIntoString (" ").length() + 1);
    return result;
}

std::optional<PeerSnapshot> UpdatePeerProcess::waitForSnapshot (const std::function<bool (const PeerSnapshot&)>& condition,
                                                                int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    std::optional<PeerSnapshot> last;

    for (;;)
    {
        last = snapshot();

        // A failed snapshot ends the wait at once. The condition is checked before the deadline,
        // so at least one snapshot is always taken, even with a time-out of 0.
        if (! last.has_value() || condition (*last) || juce::Time::getMillisecondCounter() >= deadline)
            return last;

        juce::Thread::sleep (100);
    }
}

void UpdatePeerProcess::closeInput()
{
    if (input >= 0)
        ::close (input);

    // input becomes -1, so later sends fail and the destructor does not close the descriptor
    // again.
    input = -1;
}

void UpdatePeerProcess::kill()
{
    // pid <= 0 means the child never started or has already been reaped.
    if (pid <= 0)
        return;

    ::kill (pid, SIGKILL);

    int status = 0;
    // waitpid is retried after EINTR so that the killed child is really reaped and not left as a
    // zombie.
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }

    pid = -1;
}

bool UpdatePeerProcess::waitForExit (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (pid > 0)
    {
        int status = 0;
        const auto result = ::waitpid (pid, &status, WNOHANG);

        // A result of 0 means the child is still running. Any error other than EINTR, such as
        // ECHILD, is taken to mean there is no child left to wait for.
        if (result == pid || (result < 0 && errno != EINTR))
        {
            pid = -1;
            return true;
        }

        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        juce::Thread::sleep (20);
    }

    // With no child running, there is nothing to wait for.
    return true;
}
} // namespace dvn::updates::test
