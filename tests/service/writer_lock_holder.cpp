// Another process for the writer lock tests.
//   writer_lock_holder <content root>        takes the lock, prints "locked", keeps it until killed
//                                            (at most two minutes)
//   writer_lock_holder <content root> --try  tries once: exit code 0 when taken, 3 when another
//                                            holder has it, 4 when it cannot be taken otherwise
//   ... --try --as <uid>                     the same as that user (group the same number): a test
//                                            run as root sees the permissions a user meets
#include "service/FenzoContentWriterLock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <unistd.h>

namespace
{
int tryOnce (const juce::File& contentRoot)
{
    using Entry = rfenzo::FenzoContentWriterLock::Entry;

    switch (rfenzo::FenzoContentWriterLock (contentRoot).enter())
    {
        case Entry::entered:        return 0;
        case Entry::heldElsewhere:  return 3;
        case Entry::unusable:       return 4;
    }

    return 2;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2 && argc != 3 && argc != 5)
        return 2;

    const juce::File contentRoot (juce::String::fromUTF8 (argv[1]));

    if (argc >= 3)
    {
        if (std::strcmp (argv[2], "--try") != 0)
            return 2;

        if (argc == 5)
        {
            const auto id = (uid_t) std::strtoul (argv[4], nullptr, 10);

            if (std::strcmp (argv[3], "--as") != 0 || ::setgroups (0, nullptr) != 0 || ::setgid (id) != 0
                || ::setuid (id) != 0)
                return 2;
        }

        return tryOnce (contentRoot);
    }

    rfenzo::FenzoContentWriterLock lock (contentRoot);

    for (int attempt = 0; ! lock.tryEnter(); ++attempt)
    {
        if (attempt > 3000)
            return 1;

        juce::Thread::sleep (10);
    }

    std::printf ("locked\n");
    std::fflush (stdout);
    juce::Thread::sleep (120000);
    return 0;
}
