#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace dvn::updates
{
/** One GET of the release feed at a time, with hard bounds: a 4-second connection time-out, no
    redirect followed, status 200 only, at most 65536 bytes, and a watchdog thread that cancels
    the transfer once it has run for 5 seconds.

    Threading: fetch runs on one thread (the service thread); cancel may be called from any
    thread and interrupts a fetch in progress through the stream mutex.
*/
class FeedRequest
{
public:
    static constexpr int connectionTimeoutMs = 4000;
    static constexpr int watchdogMs = 5000;
    static constexpr int pieceBytes = 4096;

    FeedRequest() = default;

    /** The whole body as UTF-8 text, or an empty text when anything went wrong or stopping was
        (or became) set.
    */
    juce::String fetch (const juce::String& url, const std::atomic<bool>& stopping);

    /** Cancels the stream of the fetch in progress, if any. */
    void cancel();

private:
    juce::String readBody (juce::WebInputStream& stream, const std::atomic<bool>& stopping);

    std::mutex streamMutex;
    std::unique_ptr<juce::WebInputStream> stream;

    JUCE_DECLARE_NON_COPYABLE (FeedRequest)
};
} // namespace dvn::updates
