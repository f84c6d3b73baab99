// The content channel's frame reader over real FIFOs. The input is written raw into the channel
// as a hostile peer would; the reader must return exactly the frames a plain reading of the bytes
// finds, then either wait with the channel open (the bytes ended between frames) or close the
// channel (a length of 0 or above the bound, or a frame cut short). Inputs are cut to what a FIFO's
// buffer holds, so frames that claim more than that are cut short.

#include "library/FenzoBoundedIpc.h"
#include "tests/fuzz/FuzzSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace
{
using namespace rfenzo;

constexpr size_t maxInputBytes = 60000;

/** A client end, a service end and a raw writer into the service's inbound FIFO. */
struct Channel
{
    FenzoBoundedIpc client { FenzoBoundedIpc::Role::client };
    FenzoBoundedIpc service { FenzoBoundedIpc::Role::service };
    int rawWriter = -1;

    explicit Channel (const juce::File& directory)
    {
        RFENZO_FUZZ_CHECK (client.open (directory) && service.open (directory), "the channel opens");
        // Many inputs end inside a frame: each would wait out the default guard for its rest.
        service.setFrameCompletionTimeout (0);
        const auto path = directory.getChildFile (FenzoBoundedIpc::clientToServiceName).getFullPathName();
        rawWriter = ::open (path.toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        RFENZO_FUZZ_CHECK (rawWriter >= 0, "the raw writer opens");
    }

    ~Channel()
    {
        ::close (rawWriter);
        service.close();
        client.close();
    }
};

std::unique_ptr<Channel> channel;
int channelsOpened = 0;

Channel& openChannel()
{
    if (channel == nullptr)
        channel = std::make_unique<Channel> (fuzz::scratchFolder().getChildFile ("channel-" + juce::String (++channelsOpened)));

    return *channel;
}

enum class Ending { betweenFrames, refused };

/** The frames a plain reading of the bytes finds, and how the bytes end. */
Ending expectedFrames (const std::uint8_t* data, size_t size, std::vector<juce::MemoryBlock>& frames)
{
    size_t position = 0;

    while (position < size)
    {
        if (size - position < 4)
            return Ending::refused;

        const auto length = ((std::uint32_t) data[position] << 24) | ((std::uint32_t) data[position + 1] << 16)
                          | ((std::uint32_t) data[position + 2] << 8) | (std::uint32_t) data[position + 3];

        if (length == 0 || length > FenzoBoundedIpc::maxPayloadBytes || size - position - 4 < length)
            return Ending::refused;

        frames.emplace_back (data + position + 4, length);
        position += 4 + length;
    }

    return Ending::betweenFrames;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    size = std::min (size, maxInputBytes);
    auto& open = openChannel();

    // A FIFO whose buffer is smaller than the input takes only a prefix: the prefix is the input.
    size_t written = 0;

    while (written < size)
    {
        const auto count = ::write (open.rawWriter, data + written, size - written);

        if (count <= 0)
            break;

        written += (size_t) count;
    }

    size = written;

    std::vector<juce::MemoryBlock> frames;
    const auto ending = expectedFrames (data, size, frames);
    juce::MemoryBlock payload;

    for (size_t i = 0; i < frames.size(); ++i)
    {
        RFENZO_FUZZ_CHECK (open.service.readMessage (payload, 1000), "frame " + juce::String ((int) i) + " is not read");
        RFENZO_FUZZ_CHECK (payload == frames[i], "frame " + juce::String ((int) i) + " reads differently");
    }

    if (ending == Ending::betweenFrames)
    {
        RFENZO_FUZZ_CHECK (! open.service.readMessage (payload, 0) && open.service.isOpen(),
                           "after the last whole frame the reader waits with the channel open");
        return 0;
    }

    RFENZO_FUZZ_CHECK (! open.service.readMessage (payload, 2) && ! open.service.isOpen(),
                       "a bad length or a frame cut short closes the channel");
    RFENZO_FUZZ_CHECK (payload.isEmpty(), "a refused frame leaves no payload");
    channel.reset();
    return 0;
}
