#pragma once

#if defined (__SSE__) || defined (__x86_64__)
 #include <xmmintrin.h>
#endif

namespace rfenzo
{

/** Flushes denormal results and inputs to zero on the calling thread while it lives, restoring
    the previous mode afterwards. Offline renders and benchmarks use it the way the plug-in wraps
    every audio block. Allocation-free; belongs to the thread that created it.
*/
class ScopedFlushToZero
{
public:
    ScopedFlushToZero() noexcept
    {
       #if defined (__SSE__) || defined (__x86_64__)
        previous = _mm_getcsr();
        _mm_setcsr (previous | flushToZeroBit | denormalsAreZeroBit);
       #endif
    }

    ~ScopedFlushToZero() noexcept
    {
       #if defined (__SSE__) || defined (__x86_64__)
        _mm_setcsr (previous);
       #endif
    }

    ScopedFlushToZero (const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator= (const ScopedFlushToZero&) = delete;

private:
    static constexpr unsigned int flushToZeroBit = 0x8000;
    static constexpr unsigned int denormalsAreZeroBit = 0x0040;
    unsigned int previous = 0;
};

} // namespace rfenzo
