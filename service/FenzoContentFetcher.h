#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace rfenzo
{
/** Fetches one content URL into memory with hard bounds: only URLs the policy permits, no
    redirects, only status 200 for web URLs, never more than the given maximum, and a transfer that
    ends in an error is a failure, never a short success.

    Threading: fetchBounded runs on one thread (the service worker); cancel() may be called from
    any other thread and interrupts a fetch in progress at once by cancelling its stream, without
    waiting for the current chunk to fill.
*/
class FenzoContentFetcher
{
public:
    FenzoContentFetcher() = default;

    static constexpr int chunkBytes = 65536;
    static constexpr int maxChunkDelayMs = 100;

    struct Options
    {
        juce::int64 maxBytes = 0;                                   /**< refused above this, and when below 1 */
        int connectionTimeoutMs = 10000;
        bool allowFileUrls = false;
        bool allowLoopbackServer = false;
        int chunkDelayMs = 0;                                       /**< honoured only with allowFileUrls */
        std::function<void (juce::int64 bytesSoFar)> onProgress;    /**< after every appended chunk */
    };

    /** Fetches url into destination (emptied first). Fails when cancelRequested is or becomes set. */
    bool fetchBounded (const juce::String& url,
                       juce::MemoryBlock& destination,
                       const Options& options,
                       const std::atomic<bool>& cancelRequested);

    /** Interrupts the fetch in progress, if any. The caller sets its cancel flag first. */
    void cancel();

private:
    bool readAll (juce::InputStream& stream, juce::MemoryBlock& destination, const Options& options,
                  const std::atomic<bool>& cancelRequested);

    std::mutex streamMutex;
    juce::WebInputStream* activeStream = nullptr;

    JUCE_DECLARE_NON_COPYABLE (FenzoContentFetcher)
};
} // namespace rfenzo
