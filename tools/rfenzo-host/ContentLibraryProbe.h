#pragma once

#include <juce_core/juce_core.h>

namespace rfenzo::host
{
/** --content-library: loads a bundle several times in this one process and reports, per
    instance, what its content library says (through the plug-in's IFenzoContentLibrary), then how
    many content service programs this process runs, before and after every instance is gone.

    With tryRequests every library request is also made once per instance (refresh, forced
    refresh, download, cancel, retry, repair, with a well-formed but unknown pack); where a content
    service program runs, those reach its content server.

    The report is one "key: value" item per line. Returns the exit code; failures go to standard
    error. Threading: the message thread (rfenzo-host's main thread).
*/
int runContentLibraryProbe (const juce::File& bundle, int instanceCount, bool tryRequests);
} // namespace rfenzo::host
