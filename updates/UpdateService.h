#pragma once

#include "updates/FeedRequest.h"
#include "updates/UpdateRecords.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace dvn::updates
{
/** The update checker's configuration, handed to the service by value. */
struct Config
{
    juce::String product;               /**< product id: 1..32 of a-z, 0-9 and "-", not starting with "-" */
    juce::String versionLabel;          /**< shown when no release is offered */
    Client client;                      /**< the running build; its sequence must be at least 1 */
    bool includeBetaByDefault = true;   /**< the "beta" preference until the user sets it */
    bool checksEnabled = true;          /**< false: nothing is ever fetched */

    /** True when the service may start its thread with this configuration. */
    bool isRunnable() const;
};

/** Commands the interface queues; each carries an integer value. */
enum class Action : int
{
    checkNow = 0,           /**< fetch now and show what the feed offers (value ignored) */
    remindLater = 1,        /**< no automatic offer for three days; dismisses the notice */
    skipVersion = 2,        /**< never offer this release sequence automatically; dismisses */
    enableAutomatic = 3,
    disableAutomatic = 4,   /**< also dismisses */
    enableBeta = 5,
    disableBeta = 6,        /**< also dismisses */
    presented = 7           /**< the offer was shown to the user */
};

/** What the indicator shows: the result of the last pass and the status of the last check. */
struct Snapshot
{
    std::optional<Release> release;     /**< the release to offer, if any */
    bool automatic = true;
    bool beta = true;
    juce::String status;                /**< empty until the user asks for a check */
};

/** The status texts a check can leave. */
namespace statusText
{
    inline constexpr const char* checking = "Checking...";
    inline constexpr const char* disabled = "Update checks are disabled in this build.";
    inline constexpr const char* available = "Update available";
    inline constexpr const char* noneCompatible = "No compatible update available.";
    inline constexpr const char* failed = "Unable to check. Try again later.";
}

/** The update check of one plug-in instance.

    A thread of its own runs a pass about once a second: it applies the queued commands, reads
    and updates the state shared with every other instance of the product on the machine (a JSON
    file guarded by a lock file, in getUpdatesFolder()), decides with a 45-second lease which
    visible instance may show an offer, publishes a Snapshot and, when due, fetches the feed over
    HTTPS (one instance at a time, under a second lock file). File locks are only tried: a pass
    that finds a lock taken keeps its commands for the next pass.

    Threading: construct, call setVisible, action and getSnapshot, and destroy on the message
    thread. The thread starts at the first setVisible (true), and only for a runnable Config;
    the destructor cancels a fetch in progress and joins the thread.
*/
class Service
{
public:
    explicit Service (Config configIn);
    ~Service();

    /** Whether an editor shows this instance's indicator. Starts the thread the first time. */
    void setVisible (bool shouldBeVisible);

    /** Queues a command for the next pass. */
    void action (Action command, juce::int64 value = 0);

    /** A copy of the latest published snapshot. */
    Snapshot getSnapshot() const;

    /** This instance's id: 32 lower-case hexadecimal digits. */
    const juce::String& getInstanceId() const noexcept     { return instanceId; }

    /** True once the service thread was started. */
    bool hasStarted() const noexcept                        { return thread.joinable(); }

    const Config& getConfig() const noexcept                { return config; }

private:
    struct Command
    {
        Action action;
        juce::int64 value;
    };

    struct FetchOutcome;

    void run();
    bool runPass();
    void fetch();
    void applyCommand (const Command& command, juce::var& state, Preferences& preferences, juce::int64 now);
    void dismiss (juce::var& state);
    bool shouldFetch (const Preferences& preferences, juce::int64 now) const;
    void setStatus (const juce::String& newStatus);

    const Config config;
    const juce::String instanceId;

    mutable std::mutex commandMutex;            // the queue and the snapshot
    std::deque<Command> commands;
    Snapshot snapshot;

    std::mutex waitMutex;                       // paces the passes
    std::condition_variable wake;

    FeedRequest feedRequest;                    // holds the stream mutex

    std::atomic<bool> visible { false };
    std::atomic<bool> stopping { false };
    std::thread thread;

    // Service thread only.
    juce::String knownDismissal;
    bool forcedDisplay = false;
    bool forcedFetchPending = false;

    JUCE_DECLARE_NON_COPYABLE (Service)
};

/** A new random id: 32 lower-case hexadecimal digits. */
juce::String makeRandomId();
} // namespace dvn::updates
