// Another process for the writer lock tests.
//   writer_lock_holder <content root>        takes the lock, prints "locked", keeps it until killed
//                                            (at most two minutes)
//   writer_lock_holder <content root> --try  tries once: exit code 0 when taken, 3 when not
#include "service/FenzoContentWriterLock.h"

#include <cstdio>
#include <cstring>

int main (int argc, char* argv[])
{
    if (argc < 2 || argc > 3)
        return 2;

    rfenzo::FenzoContentWriterLock lock (juce::File (juce::String::fromUTF8 (argv[1])));

    if (argc == 3)
        return std::strcmp (argv[2], "--try") != 0 ? 2 : (lock.tryEnter() ? 0 : 3);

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
