// Preloaded into a process under test (LD_PRELOAD): every close the kernel refuses because the
// number is not open (EBADF) is appended to the file that RFENZO_CLOSE_AUDIT_LOG names, a line
// each, with the process and the module that made the call. A number closed twice is always
// refused the second time unless another thread opened a file under it meanwhile, which then loses
// that file: counting the refusals finds the fault without waiting for that bad luck.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace
{
void recordRefusal (const char* call, int descriptor, const void* caller)
{
    const auto* logPath = std::getenv ("RFENZO_CLOSE_AUDIT_LOG");

    if (logPath == nullptr)
        return;

    Dl_info info {};
    const auto* module = dladdr (caller, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "an unknown module";

    char line[1024];
    const auto length = std::snprintf (line, sizeof (line), "%s(%d) refused in process %d, called from %s\n",
                                       call, descriptor, (int) getpid(), module);
    const auto log = open (logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);

    if (log < 0)
        return;

    [[maybe_unused]] const auto written = write (log, line, (size_t) length);
    syscall (SYS_close, log);
}

template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}
} // namespace

extern "C" int close (int descriptor)
{
    static const auto realClose = next<int (*) (int)> ("close");
    const auto result = realClose (descriptor);

    if (result != 0 && errno == EBADF)
    {
        recordRefusal ("close", descriptor, __builtin_return_address (0));
        errno = EBADF;
    }

    return result;
}

// A stream whose number something else closed first fails the same way inside fclose.
extern "C" int fclose (FILE* stream)
{
    static const auto realFclose = next<int (*) (FILE*)> ("fclose");
    const auto descriptor = stream != nullptr ? fileno (stream) : -1;
    const auto result = realFclose (stream);

    if (result != 0 && errno == EBADF)
    {
        recordRefusal ("fclose", descriptor, __builtin_return_address (0));
        errno = EBADF;
    }

    return result;
}
