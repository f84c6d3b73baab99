#include "updates/FeedRequest.h"

#include "library/FenzoUtf8.h"
#include "updates/ReleaseFeed.h"

#include <condition_variable>
#include <thread>

namespace dvn::updates
{
namespace
{
/** Cancels a request that outlives its time, from a thread of its own, unless told to finish first. */
class Watchdog
{
public:
    Watchdog (int limitMs, std::function<void()> onOverrunIn)
        : onOverrun (std::move (onOverrunIn)),
          thread ([this, limitMs] { watch (limitMs); })
    {
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }

        wake.notify_all();
        thread.join();
    }

private:
    void watch (int limitMs)
    {
        std::unique_lock<std::mutex> lock (mutex);

        if (! wake.wait_for (lock, std::chrono::milliseconds (limitMs), [this] { return finished; }))
        {
            lock.unlock();
            onOverrun();
        }
    }

    std::function<void()> onOverrun;
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    std::thread thread;
};
} // namespace

juce::String FeedRequest::fetch (const juce::String& url, const std::atomic<bool>& stopping)
{
    juce::WebInputStream* current = nullptr;

    {
        const std::lock_guard<std::mutex> lock (streamMutex);
        stream = std::make_unique<juce::WebInputStream> (juce::URL (url), false);
        stream->withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (0);

        // Checked under the stream mutex: a destructor that set stopping before taking the mutex
        // finds either no stream yet (and we stop here) or this one (and cancels it).
        if (stopping.load())
        {
            stream.reset();
            return {};
        }

        current = stream.get();
    }

    juce::String body;

    {
        Watchdog watchdog (watchdogMs, [this] { cancel(); });

        if (current->connect (nullptr) && ! current->isError() && current->getStatusCode() == 200)
            body = readBody (*current, stopping);
    }

    const std::lock_guard<std::mutex> lock (streamMutex);
    stream.reset();
    return body;
}

juce::String FeedRequest::readBody (juce::WebInputStream& input, const std::atomic<bool>& stopping)
{
    juce::MemoryOutputStream bytes;
    char piece[pieceBytes];

    while (! input.isExhausted() && ! input.isError() && ! stopping.load())
    {
        const int got = input.read (piece, pieceBytes);

        if (got <= 0)
            break;

        if (bytes.getDataSize() + (size_t) got > (size_t) maximumFeedBytes)
            return {};

        bytes.write (piece, (size_t) got);
    }

    if (! input.isExhausted() || input.isError() || stopping.load())
        return {};

    // A body that is not UTF-8 is no feed (and would corrupt the framework's string functions).
    return rfenzo::FenzoUtf8::decode (bytes.getData(), bytes.getDataSize()).value_or (juce::String());
}

void FeedRequest::cancel()
{
    const std::lock_guard<std::mutex> lock (streamMutex);

    if (stream != nullptr)
        stream->cancel();
}
} // namespace dvn::updates
