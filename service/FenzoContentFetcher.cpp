/*
 * Fetches one permitted content URL into memory within a byte limit. fetchBounded checks the limit
 * and the URL permission, then reads a local URL through a local content stream, or a web URL
 * through a WebInputStream. While the web stream is open it is registered under streamMutex, so
 * cancel() on another thread can interrupt it. readAll drains either kind of stream in fixed
 * chunks, checking the caller's cancel flag around every read and reporting progress after each
 * chunk.
 */
#include "service/FenzoContentFetcher.h"

#include "service/FenzoContentUrlPolicy.h"

namespace rfenzo
{
namespace
{
// Only URLs already passed by isPermittedContentUrl reach this test; anything not https or http
// goes to the local stream path.
bool isWebUrl (const juce::String& url)
{
    return isHttpsContentUrl (url) || url.startsWith ("http://");
}
} // namespace

bool FenzoContentFetcher::fetchBounded (const juce::String& url,
                                        juce::MemoryBlock& destination,
                                        const Options& options,
                                        const std::atomic<bool>& cancelRequested)
{
    // Emptied before any check, so a refused URL or a zero limit returns with an empty block.
    destination.reset();

    // A maxBytes of zero or below refuses every fetch, which is also the Options default.
    if (options.maxBytes < 1 || ! isPermittedContentUrl (url, options.allowFileUrls, options.allowLoopbackServer))
        return false;

    if (! isWebUrl (url))
    {
        // A null stream, for a URL that cannot be opened, is a plain failure.
        auto stream = openLocalContentStream (url);
        return stream != nullptr && readAll (*stream, destination, options, cancelRequested);
    }

    juce::WebInputStream stream (juce::URL (url), false);
    // With no redirects followed, a 3xx answer leaves a status other than 200 and the fetch fails
    // below.
    stream.withConnectionTimeout (options.connectionTimeoutMs).withNumRedirectsToFollow (0);

    {
        const std::lock_guard<std::mutex> lock (streamMutex);
        // The pointer is to this stack object; it is cleared under the same mutex before the
        // function returns, so cancel() never reaches a destroyed stream.
        activeStream = &stream;
    }

    // Checked after the stream is registered, so a cancel() that came before is not lost.
    bool fetched = ! cancelRequested.load()
                && stream.connect (nullptr)
                && ! stream.isError()
                && stream.getStatusCode() == 200
                && readAll (stream, destination, options, cancelRequested)
                && ! stream.isError();

    {
        const std::lock_guard<std::mutex> lock (streamMutex);
        activeStream = nullptr;
    }

    // Any failure on the web path, including a cancel or a late stream error, discards the partial
    // data.
    if (! fetched)
        destination.reset();

    return fetched;
}

bool FenzoContentFetcher::readAll (juce::InputStream& stream,
                                   juce::MemoryBlock& destination,
                                   const Options& options,
                                   const std::atomic<bool>& cancelRequested)
{
    // One 64 KiB buffer is reused for every read.
    juce::HeapBlock<char> chunk ((size_t) chunkBytes);
    juce::int64 total = 0;

    for (;;)
    {
        // Exhaustion with nothing read is a failure, so empty content never counts as success.
        if (stream.isExhausted())
            return total > 0;

        if (cancelRequested.load())
            return false;

        const int got = stream.read (chunk.get(), chunkBytes);

        // A cancel that arrives during a read discards that chunk.
        if (got < 0 || cancelRequested.load())
            return false;

        // A zero-byte read on a stream that is not exhausted is treated as a stall and fails; when
        // exhausted, the loop returns at the top.
        if (got == 0)
        {
            if (! stream.isExhausted())
                return false;

            continue;
        }

        // Checked before appending, so destination never grows past maxBytes; with maxBytes
        // 100000, a second 65536-byte chunk gives 131072 and fails.
        if (total + got > options.maxBytes)
            return false;

        destination.append (chunk.get(), (size_t) got);
        total += got;

        if (options.onProgress)
            options.onProgress (total);

        // The pause applies only when file URLs are allowed and is capped at 100 ms; a delay of
        // 500 sleeps 100.
        if (options.allowFileUrls && options.chunkDelayMs >= 1)
            juce::Thread::sleep (juce::jmin (options.chunkDelayMs, maxChunkDelayMs));
    }
}

void FenzoContentFetcher::cancel()
{
    // The lock keeps fetchBounded from clearing or replacing activeStream while it is being
    // cancelled.
    const std::lock_guard<std::mutex> lock (streamMutex);

    if (activeStream != nullptr)
        activeStream->cancel();
}
} // namespace rfenzo
