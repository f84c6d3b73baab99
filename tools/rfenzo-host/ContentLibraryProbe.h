#pragma once

#include "tools/rfenzo-host/HostCommandLine.h"

namespace rfenzo::host
{
/** --content-library: loads a bundle several times in this one process and reports, per
    instance, what its content library says (through the plug-in's IFenzoContentLibrary), then how
    many content service programs this process runs, before and after every instance is gone.

    With tryRequests every library request is also made once per instance (refresh, forced
    refresh, download, cancel, retry, repair, with a well-formed but unknown pack); where a content
    service program runs, those reach its content server. With a pack, the first instance refreshes,
    installs it, refreshes again and repairs it, each waited for. With hold, it pauses once the
    instances answered and the pack's install was asked for, until a line on standard input says
    to release every instance at once or to go on (see getHostUsage).

    The report is one "key: value" item per line. Returns the exit code; failures go to standard
    error. Threading: the message thread (rfenzo-host's main thread).
*/
int runContentLibraryProbe (const HostCommand& command);
} // namespace rfenzo::host
