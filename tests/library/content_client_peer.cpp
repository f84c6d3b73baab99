// A stand-in for the content service program at the far end of the content client's channel,
// for the client's own tests: it opens the channel the client created (service role), announces
// itself with one snapshot (with an empty verified catalog), then records every frame it receives,
// one line per frame, answers "snapshot" with a snapshot and ends on "shutdown" or once the channel
// directory is gone.
//
//   content_client_peer --pipe <dir> --token <token> --record <file> [--silent] [--stall <how>]
//
// With --silent it reads nothing at all, so the client's writes fill the FIFO. With --stall it
// begins a frame after its first snapshot and never finishes it: "header" sends the length only,
// "payload" the length and half the payload, "trickle" the frame a byte a second. It records
// "stalled" once the client has taken every byte sent so far, then reads nothing more.
#include "library/FenzoBoundedIpc.h"
#include "library/FenzoContentIpcProtocol.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
juce::String valueAfter (const juce::StringArray& arguments, const juce::String& option)
{
    const auto index = arguments.indexOf (option);
    return index >= 0 ? arguments[index + 1] : juce::String();
}

void sendSnapshot (rfenzo::FenzoBoundedIpc& channel, const juce::String& token, const juce::String& message)
{
    rfenzo::FenzoSpaceContentStatus status;
    status.message = message;
    rfenzo::FenzoRemoteCatalogSnapshot catalog;
    catalog.catalogVersion = 1;
    channel.writeMessage (rfenzo::makeFenzoContentSnapshotMessage (status, catalog, token), 250);
}

/** Writes raw bytes into the FIFO the client reads, beside the channel's own end. */
class RawWriter
{
public:
    explicit RawWriter (const juce::File& pipe)
        : descriptor (::open (pipe.getChildFile (rfenzo::FenzoBoundedIpc::serviceToClientName).getFullPathName().toRawUTF8(),
                              O_RDWR | O_NONBLOCK | O_CLOEXEC))
    {
    }

    ~RawWriter()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }

    bool write (const std::vector<std::uint8_t>& bytes)
    {
        return descriptor >= 0 && ::write (descriptor, bytes.data(), bytes.size()) == (ssize_t) bytes.size();
    }

    /** Waits until the client has read every byte written so far. */
    void waitUntilTaken (const juce::File& pipe)
    {
        int waiting = 1;

        while (pipe.isDirectory() && ::ioctl (descriptor, FIONREAD, &waiting) == 0 && waiting > 0)
            juce::Thread::sleep (1);
    }

private:
    int descriptor = -1;
};

/** Begins a frame of 200 bytes and never finishes it; records "stalled" once the client holds what was sent. */
void stallMidFrame (const juce::File& pipe, const juce::File& record, const juce::String& how)
{
    constexpr std::uint8_t payloadBytes = 200;
    std::vector<std::uint8_t> frame { 0x00, 0x00, 0x00, payloadBytes };
    frame.resize (4 + payloadBytes, (std::uint8_t) '{');
    RawWriter writer (pipe);
    const size_t sentAtOnce = how == "header" ? 4 : how == "payload" ? 4 + payloadBytes / 2 : 1;

    writer.write ({ frame.begin(), frame.begin() + (std::ptrdiff_t) sentAtOnce });
    writer.waitUntilTaken (pipe);
    record.appendText ("stalled\n", false, false, "\n");

    for (size_t sent = sentAtOnce; pipe.isDirectory(); )
    {
        juce::Thread::sleep (how == "trickle" ? 1000 : 50);

        if (how == "trickle" && sent < frame.size() - 1)
            writer.write ({ frame[sent++] });
    }
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 0; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const juce::File pipe (valueAfter (arguments, "--pipe"));
    const auto token = valueAfter (arguments, "--token");
    const juce::File record (valueAfter (arguments, "--record"));
    const bool silent = arguments.contains ("--silent");

    rfenzo::FenzoBoundedIpc channel (rfenzo::FenzoBoundedIpc::Role::service);

    if (! channel.open (pipe))
        return 3;

    sendSnapshot (channel, token, "peer ready");

    if (const auto stall = valueAfter (arguments, "--stall"); stall.isNotEmpty())
    {
        stallMidFrame (pipe, record, stall);
        record.appendText ("ended\n", false, false, "\n");
        return 0;
    }

    juce::MemoryBlock frame;
    int answers = 0;

    while (pipe.isDirectory())
    {
        if (silent)
        {
            juce::Thread::sleep (50);
            continue;
        }

        if (! channel.readMessage (frame, 50))
            continue;

        record.appendText (frame.toString() + "\n", false, false, "\n");
        rfenzo::FenzoContentCommand command;
        rfenzo::parseFenzoContentCommandMessage (frame, command);

        if (command.command == "shutdown")
            break;

        if (command.command == "snapshot")
            sendSnapshot (channel, token, "answer " + juce::String (++answers));
    }

    record.appendText ("ended\n", false, false, "\n");
    return 0;
}
