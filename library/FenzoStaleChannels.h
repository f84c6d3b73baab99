#pragma once

#include <juce_core/juce_core.h>

namespace rfenzo
{
/** Removes channel directories that a plug-in process left behind when it was killed: the
    children of folder whose names begin with namePrefix, each only when

    - it is a real directory (not a link) owned by the effective user,
    - it holds nothing but the two FIFOs "client-to-service" and "service-to-client", each a FIFO
      (not a link) owned by the effective user,
    - no process has either FIFO open any more (neither a plug-in nor a content service program:
      both hold their FIFOs open for reading as long as they use the channel), and
    - it was last changed at least minimumAgeSeconds ago, so a channel another process is just
      creating (its FIFOs not yet opened) is never taken for a dead one.

    Anything else is left alone. Returns the number of directories removed.
    Safe from any thread; it touches nothing but such directories.
*/
int removeStaleFenzoChannels (const juce::File& folder, const juce::String& namePrefix, int minimumAgeSeconds = 60);
} // namespace rfenzo
