#include "service/ServiceArguments.h"

#include <juce_events/juce_events.h>

int main (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 0; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = rfenzo::ServiceArguments::parse (arguments);

    if (parsed.outcome == rfenzo::ServiceArguments::Outcome::missingPipeOrShortToken)
        return rfenzo::serviceExitBadPipeOrToken;

    if (parsed.outcome != rfenzo::ServiceArguments::Outcome::valid)
        return rfenzo::serviceExitBadArguments;

    // The pipe connection is not part of this build yet, so no channel can be opened.
    return rfenzo::serviceExitChannelNotOpened;
}
