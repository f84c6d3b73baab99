// A stand-in for the content service program at the far end of the content client's channel,
// for the client's own tests: it opens the channel the client created (service role), announces
// itself with one snapshot (with an empty verified catalog), then records every frame it receives,
// one line per frame, answers "snapshot" with a snapshot and ends on "shutdown" or once the channel
// directory is gone.
//
//   content_client_peer --pipe <dir> --token <token> --record <file> [--silent]
//
// With --silent it reads nothing at all, so the client's writes fill the FIFO.
#include "library/FenzoBoundedIpc.h"
#include "library/FenzoContentIpcProtocol.h"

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
