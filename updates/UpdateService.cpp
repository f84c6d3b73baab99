/*
 * Runs the per-instance update check on its own thread, coordinating with other instances of the
 * same product through a shared JSON state file guarded by file locks. Each pass of run() drains
 * the command queue, applies it to the state, settles a short lease that decides which visible
 * instance may offer a release, writes the state back and publishes a Snapshot. Commands and the
 * snapshot are shared with the message thread under commandMutex. knownDismissal and the forced
 * flags are touched only on the service thread. When runPass() finds a fetch due, fetch()
 * downloads the feed under a separate request lock and stores it in the state for every instance.
 */
#include "updates/UpdateService.h"

#include "updates/FileLock.h"
#include "updates/MakerWebServer.h"
#include "updates/ReleaseChoice.h"
#include "updates/ReleaseFeed.h"
#include "updates/UpdateStateFile.h"

#include <sys/random.h>

namespace dvn::updates
{
namespace
{
// 259200 seconds is three days; used both for a snooze and as the cap repairClock puts on a stored
// snooze.
constexpr juce::int64 snoozeSeconds = 259200;
constexpr juce::int64 leaseSeconds = 45;
// An owner renews its lease only once 19 or fewer of the 45 seconds remain, so most passes need no
// write.
constexpr juce::int64 leaseRenewalSeconds = 19;
constexpr juce::int64 automaticRetrySeconds = 3600;
constexpr int maximumProductIdLength = 32;

juce::int64 currentTimeSeconds()
{
    return juce::Time::currentTimeMillis() / 1000;
}

bool isStale (juce::int64 fetchedAt, juce::int64 now) noexcept
{
    // A time of 0, one in the future or one at least feedFreshSeconds old counts as stale.
    return fetchedAt < 1 || fetchedAt > now || fetchedAt <= now - feedFreshSeconds;
}

bool mayRetry (juce::int64 lastAttempt, juce::int64 now) noexcept
{
    // At least 3600 seconds must have passed: with lastAttempt 1000, now 4600 passes (1000 <
    // 1001), while now 4599 does not. A future attempt blocks until repairClock pulls it back.
    return lastAttempt == 0 || (lastAttempt <= now && lastAttempt < now - (automaticRetrySeconds - 1));
}

void repairClock (Preferences& preferences, juce::int64 now)
{
    // Pulls back times a clock moved backwards left in the future; a future fetchedAt becomes 0 so
    // the feed counts as stale.
    if (preferences.lastAttempt > now)
        preferences.lastAttempt = now;

    if (preferences.fetchedAt > now)
        preferences.fetchedAt = 0;

    if (preferences.shownAt > now)
        preferences.shownAt = now;

    if (preferences.snoozeUntil > now + snoozeSeconds)
        preferences.snoozeUntil = now + snoozeSeconds;
}

void setProperty (juce::var& state, const juce::Identifier& key, const juce::var& value)
{
    // The state is an object here, since readState always yields one.
    state.getDynamicObject()->setProperty (key, value);
}

juce::String readStateText (const juce::var& state, const juce::Identifier& key)
{
    return state[key].isString() ? state[key].toString() : juce::String();
}

void voidLease (juce::var& state)
{
    // leaseUntil is left as is; an empty owner lets any visible instance claim the offer.
    setProperty (state, "owner", juce::String());
    setProperty (state, "presented", false);
}
} // namespace

juce::String makeRandomId()
{
    juce::uint8 bytes[16] {};

    // A failed or short read falls back to the bytes of a fresh Uuid.
    if (::getrandom (bytes, sizeof (bytes), 0) != (ssize_t) sizeof (bytes))
    {
        const juce::Uuid fallback;
        std::memcpy (bytes, fallback.getRawData(), sizeof (bytes));
    }

    // 16 bytes give 32 hex digits.
    return juce::String::toHexString (bytes, (int) sizeof (bytes), 0).toLowerCase();
}

bool Config::isRunnable() const
{
    // The same rules the header gives for the product id, plus a build sequence of at least 1.
    return product.isNotEmpty()
        && product.length() <= maximumProductIdLength
        && product.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-")
        && ! product.startsWithChar ('-')
        && client.sequence >= 1;
}

//==============================================================================
Service::Service (Config configIn)
    : config (std::move (configIn)),
      instanceId (makeRandomId())
{
    // Defaults the snapshot shows before the first pass reads the stored preferences.
    snapshot.automatic = true;
    snapshot.beta = config.includeBetaByDefault;
}

Service::~Service()
{
    // Set before notifying so the waiting predicate sees it; cancelling the request keeps join
    // from waiting on the network.
    stopping.store (true);

    {
        const std::lock_guard<std::mutex> lock (waitMutex);
        wake.notify_all();
    }

    feedRequest.cancel();

    if (thread.joinable())
        thread.join();
}

void Service::setVisible (bool shouldBeVisible)
{
    visible.store (shouldBeVisible);

    // The thread starts once; later calls with false leave it running and only change what passes
    // do.
    if (shouldBeVisible && ! thread.joinable() && config.isRunnable())
        thread = std::thread ([this] { run(); });

    const std::lock_guard<std::mutex> lock (waitMutex);
    wake.notify_all();
}

void Service::action (Action command, juce::int64 value)
{
    {
        const std::lock_guard<std::mutex> lock (commandMutex);
        commands.push_back ({ command, value });
    }

    const std::lock_guard<std::mutex> lock (waitMutex);
    wake.notify_all();
}

Snapshot Service::getSnapshot() const
{
    const std::lock_guard<std::mutex> lock (commandMutex);
    return snapshot;
}

void Service::setStatus (const juce::String& newStatus)
{
    const std::lock_guard<std::mutex> lock (commandMutex);
    snapshot.status = newStatus;
}

//==============================================================================
void Service::run()
{
    // If the folder cannot be made the thread ends, though hasStarted still reports true.
    if (! getUpdatesFolder().createDirectory())
        return;

    while (! stopping.load())
    {
        if (! runPass())
            return;

        std::unique_lock<std::mutex> lock (waitMutex);
        // Paces passes at about one a second, and returns early once stopping is set.
        wake.wait_for (lock, std::chrono::seconds (1), [this] { return stopping.load(); });
    }
}

bool Service::runPass()
{
    std::deque<Command> taken;

    {
        const std::lock_guard<std::mutex> lock (commandMutex);
        // Commands are taken out under the mutex so the file work below never blocks action().
        taken.swap (commands);
    }

    const auto files = StateFiles::forProduct (getUpdatesFolder(), config.product);
    bool fetchNow = false;

    {
        FileLock stateLock (files.lock);

        if (! stateLock.isLocked())
        {
            // Held by another instance: the commands wait for the next pass, in their order.
            const std::lock_guard<std::mutex> lock (commandMutex);
            // Put back ahead of commands queued meanwhile, so the original order is kept.
            commands.insert (commands.begin(), taken.begin(), taken.end());
            return ! stopping.load();
        }

        auto read = readState (files.state);
        auto& state = read.object;
        auto preferences = readPreferences (state, config.includeBetaByDefault);
        const auto now = currentTimeSeconds();
        repairClock (preferences, now);

        const auto storedDismissal = readStateText (state, "dismissal");

        // Another instance dismissed the notice since the last pass, so this instance drops its
        // forced check too.
        if (storedDismissal != knownDismissal)
        {
            knownDismissal = storedDismissal;
            forcedDisplay = false;
            forcedFetchPending = false;
        }

        // A missing file counts as changed, so the first pass creates it.
        bool changed = ! read.existed;

        for (const auto& command : taken)
        {
            applyCommand (command, state, preferences, now);
            changed = true;
        }

        const auto releases = parseFeed (readStateText (state, "feed"), config.product);

        const auto leaseUntil = readStateInteger (state, "leaseUntil");
        // With now 1000, a leaseUntil of 1000 or of 1046 is void, while 1045 is held; anything
        // further out comes from a clock moved backwards.
        const bool leaseVoid = leaseUntil <= now || leaseUntil > now + leaseSeconds;
        const bool isVisible = visible.load() && ! stopping.load();
        bool validOwner = false;

        if (leaseVoid)
        {
            voidLease (state);
        }
        else if (readStateText (state, "owner") == instanceId)
        {
            if (isVisible)
            {
                validOwner = true;
            }
            else
            {
                // An owner no longer shown gives up the lease at once, so a visible instance can
                // take over.
                voidLease (state);
                changed = true;
            }
        }

        forcedDisplay = forcedDisplay && isVisible;
        std::optional<Release> offer;

        if (releases.has_value() && isVisible)
        {
            auto choicePreferences = preferences;

            // The owner goes on showing what it has presented.
            if (validOwner && state["presented"].isBool() && (bool) state["presented"])
                choicePreferences.shownAt = 0;

            const auto choice = select (*releases, config.client, choicePreferences, now, forcedDisplay);

            // Only the owner, or any instance while nobody owns the lease, may offer a release.
            if (choice.has_value() && (validOwner || readStateText (state, "owner").isEmpty()))
            {
                offer = choice;

                // With 20 seconds left the lease is kept as is; with 19 it is renewed to now + 45.
                if (! (validOwner && leaseUntil - now > leaseRenewalSeconds))
                {
                    setProperty (state, "owner", instanceId);
                    setProperty (state, "leaseUntil", now + leaseSeconds);
                    changed = true;
                }
            }
        }

        fetchNow = shouldFetch (preferences, now);
        putPreferences (state, preferences);

        // An offer is shown only once the lease that backs it is on disk.
        const bool stored = ! (changed || toStateText (state) != read.jsonText) || writeState (files.state, state);

        {
            const std::lock_guard<std::mutex> lock (commandMutex);
            snapshot.release = stored ? offer : std::nullopt;
            snapshot.automatic = preferences.automatic;
            snapshot.beta = preferences.beta;
        }
    }

    // The state lock is released before a fetch, which may block on the network.
    if (stopping.load())
        return false;

    if (fetchNow)
        fetch();

    return ! stopping.load();
}

void Service::applyCommand (const Command& command, juce::var& state, Preferences& preferences, juce::int64 now)
{
    switch (command.action)
    {
        case Action::checkNow:
            // Without checks enabled the status says so and no fetch is forced.
            setStatus (config.checksEnabled ? statusText::checking : statusText::disabled);
            forcedFetchPending = config.checksEnabled;
            forcedDisplay = false;
            break;

        case Action::remindLater:
            preferences.snoozeUntil = now + snoozeSeconds;
            dismiss (state);
            break;

        case Action::skipVersion:
            // Values of 0 or below are not stored; past maximumSkipped the oldest entry is
            // dropped.
            if (command.value > 0)
            {
                preferences.skipped.push_back (command.value);

                if ((int) preferences.skipped.size() > Preferences::maximumSkipped)
                    preferences.skipped.erase (preferences.skipped.begin());
            }

            dismiss (state);
            break;

        case Action::enableAutomatic:
            preferences.automatic = true;
            break;

        case Action::disableAutomatic:
            preferences.automatic = false;
            dismiss (state);
            break;

        case Action::enableBeta:
            preferences.beta = true;
            break;

        case Action::disableBeta:
            preferences.beta = false;
            dismiss (state);
            break;

        case Action::presented:
            // Only the lease owner records a presentation, so another instance cannot stamp
            // shownAt.
            if (readStateText (state, "owner") == instanceId)
            {
                preferences.shownAt = now;
                setProperty (state, "presented", true);
            }
            break;

        default:
            break;
    }
}

void Service::dismiss (juce::var& state)
{
    voidLease (state);
    // A new token tells every other instance, on its next pass, that the notice was dismissed.
    knownDismissal = makeRandomId();
    setProperty (state, "dismissal", knownDismissal);
    forcedDisplay = false;
    forcedFetchPending = false;
}

bool Service::shouldFetch (const Preferences& preferences, juce::int64 now) const
{
    // A forced check still needs a visible instance and enabled checks.
    if (! visible.load() || stopping.load() || ! config.checksEnabled)
        return false;

    return forcedFetchPending
        || (preferences.automatic && isStale (preferences.fetchedAt, now) && mayRetry (preferences.lastAttempt, now));
}

//==============================================================================
void Service::fetch()
{
    const auto files = StateFiles::forProduct (getUpdatesFolder(), config.product);
    // Held across the whole download so that only one instance fetches at a time.
    FileLock requestLock (files.requestLock);

    if (! requestLock.isLocked())
        return;

    // Read before any return, so the status and forced flags below match this fetch.
    const bool forced = forcedFetchPending;

    {
        FileLock stateLock (files.lock);

        if (! stateLock.isLocked())
            return;

        auto state = readState (files.state).object;
        auto preferences = readPreferences (state, config.includeBetaByDefault);
        const auto now = currentTimeSeconds();

        // Checked again under the lock: another instance may have fetched since this pass decided.
        if (! shouldFetch (preferences, now))
            return;

        // Stored before the download, so a slow or failed fetch still holds off other instances
        // for an hour.
        preferences.lastAttempt = now;
        putPreferences (state, preferences);

        if (! writeState (files.state, state))
            return;
    }

    // The download runs with only the request lock held, leaving the state to other instances.
    const auto feedText = feedRequest.fetch (getFeedUrl (config.product), stopping);
    auto releases = parseFeed (feedText, config.product);

    {
        FileLock stateLock (files.lock);

        if (stateLock.isLocked())
        {
            auto state = readState (files.state).object;
            const auto now = currentTimeSeconds();
            // A feed that does not parse is stored as empty with fetchedAt 0, so it counts as
            // stale.
            setProperty (state, "fetchedAt", releases.has_value() ? now : (juce::int64) 0);
            setProperty (state, "feed", releases.has_value() ? feedText : juce::String());

            // The writer drops a feed too large for the state file: that counts as a failed fetch.
            const bool stored = writeState (files.state, state) && readStateText (state, "feed") == feedText;

            if (! stored)
                releases.reset();

            if (forced)
            {
                // Passing true lets the forced check report any compatible release, whatever the
                // snooze or display rules say.
                const auto preferences = readPreferences (state, config.includeBetaByDefault);
                const auto found = releases.has_value()
                                && select (*releases, config.client, preferences, now, true).has_value();

                setStatus (! releases.has_value() ? statusText::failed
                                                  : (found ? statusText::available : statusText::noneCompatible));
            }
        }
        else if (forced)
        {
            // The fetched feed was not stored: say so rather than leave "Checking..." standing.
            setStatus (statusText::failed);
        }
    }

    // A successful forced check lets the next passes show its result despite the usual display
    // rules.
    forcedDisplay = forced && releases.has_value();
    forcedFetchPending = false;
}
} // namespace dvn::updates
