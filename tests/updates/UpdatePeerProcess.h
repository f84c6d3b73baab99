#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace dvn::updates::test
{
/** What the update peer (update_peer.cpp) reported of its service's snapshot. */
struct PeerSnapshot
{
    juce::String release;       /**< the offered release's sequence, or "-" */
    bool automatic = false;
    bool beta = false;
    juce::String status;
};

/** Why a peer cannot be given a trusted certificate on this machine (it has no private mount
    namespace for one: neither root nor unprivileged user namespaces), or nothing where it can.
*/
std::optional<std::string> whyNoPrivateTrust();

/** The update peer running as a real child process, talking over its stdin and stdout.
    The process is killed (SIGKILL) and reaped when the object goes. One thread per object.
*/
class UpdatePeerProcess
{
public:
    /** Starts the peer with its home folder and further arguments. With trustedCertificate, the
        peer runs in a private mount namespace in which the system's CA bundle also holds that
        certificate, so that it, and only it, trusts a loopback test server.
    */
    UpdatePeerProcess (const juce::File& home, const juce::StringArray& arguments,
                       const juce::File& trustedCertificate = {});
    ~UpdatePeerProcess();

    bool isRunning() const noexcept         { return pid > 0; }

    /** Sends one line to the peer's stdin. */
    bool send (const juce::String& line);

    /** The next line the peer printed; nothing after the time-out or once its output ended. */
    std::optional<juce::String> readLine (int timeoutMs);

    /** Asks the service peer for its snapshot. */
    std::optional<PeerSnapshot> snapshot();

    /** Asks for snapshots every 100 ms until one satisfies the condition; the last one seen
        (which may not satisfy it) after the time-out.
    */
    std::optional<PeerSnapshot> waitForSnapshot (const std::function<bool (const PeerSnapshot&)>& condition,
                                                 int timeoutMs);

    /** Closes the peer's stdin (a lock holder then lets its lock go and ends). */
    void closeInput();

    /** Ends the peer at once with SIGKILL and reaps it. */
    void kill();

    /** Waits for the peer to end by itself; false after the time-out. */
    bool waitForExit (int timeoutMs);

private:
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    juce::String pending;
};
} // namespace dvn::updates::test
