/*
 * Accumulates complex spectrum products: each bin of the accumulator gains the sum, over a run of
 * count spectrum pairs, of a times b. Spectra are interleaved real and imaginary floats, and aStep
 * and bStep are the float distances between consecutive spectra of a run. The public entry points
 * pick one implementation once per process: on x86-64 an AVX2 with FMA form when the processor
 * reports both, otherwise an SSE2 baseline, and elsewhere a portable scalar loop. Vector forms
 * handle bins in groups of eight and leave the remainder to the scalar loop. The pair entry points
 * multiply one run of a against two responses b0 and b1 with shared steps, and the form lists
 * return each form this machine can run.
 */
#include "convolution/FenzoSpectrumProducts.h"

#if defined(__x86_64__)
 #include <immintrin.h>
 #define RFENZO_X86_SPECTRUM_PRODUCTS 1
#endif

namespace rfenzo
{
namespace
{
using Run = FenzoSpectrumRunForm;
using PairRun = FenzoSpectrumRunPairForm;

/** The products of bins [from, to) of a run, one bin at a time. */
void runScalar (float* accumulator, const float* a, std::ptrdiff_t aStep, const float* b, std::ptrdiff_t bStep,
                int count, int from, int to) noexcept
{
    // k indexes floats, so bin n sits at floats 2n (real) and 2n+1 (imaginary); from and to count
    // bins and are doubled here, e.g. from 8 and to 13 cover floats 16 to 25.
    for (int k = 2 * from; k < 2 * to; k += 2)
    {
        // The run is summed locally and added once per bin, so the accumulator's previous content
        // is kept and each bin is written once.
        float real = 0.0f, imag = 0.0f;

        for (int p = 0; p < count; ++p)
        {
            const auto* ap = a + p * aStep + k;
            const auto* bp = b + p * bStep + k;
            // (ar + i·ai)(br + i·bi) = (ar·br − ai·bi) + i(ar·bi + ai·br).
            real += ap[0] * bp[0] - ap[1] * bp[1];
            imag += ap[0] * bp[1] + ap[1] * bp[0];
        }

        accumulator[k] += real;
        accumulator[k + 1] += imag;
    }
}

#if RFENZO_X86_SPECTRUM_PRODUCTS
// Both vector forms sum, for 8 bins at a time, the products of a's real parts with b (direct) and
// of a's imaginary parts with b (cross) over the run, then combine once: real = direct.re - cross.im,
// imag = direct.im + cross.re. Only a is shuffled inside the run.

/** x86-64 baseline (SSE2): two bins per register. */
void runSse2 (float* accumulator, const float* a, std::ptrdiff_t aStep, const float* b, std::ptrdiff_t bStep,
              int count, int numBins) noexcept
{
    // Bins rounded down to a multiple of eight, the bins one iteration covers (16 floats); e.g. 13
    // bins gives 8 vector bins, and the scalar tail handles bins 8 to 12.
    const auto vectorBins = numBins & ~7;
    // _mm_set_epi32 lists lanes from highest to lowest, so the sign bit lands in lanes 0 and 2,
    // the real lanes of the two bins a register holds.
    const auto negateReal = _mm_castsi128_ps (_mm_set_epi32 (0, (int) 0x80000000u, 0, (int) 0x80000000u));

    for (int k = 0; k < 2 * vectorBins; k += 16)
    {
        __m128 direct[4], cross[4];

        for (int v = 0; v < 4; ++v)
            direct[v] = cross[v] = _mm_setzero_ps();

        for (int p = 0; p < count; ++p)
        {
            // Indexed, not stepped: a backward run never forms a pointer before its first spectrum.
            const auto* ap = a + p * aStep + k;
            const auto* bp = b + p * bStep + k;

            for (int v = 0; v < 4; ++v)
            {
                const auto av = _mm_loadu_ps (ap + 4 * v);
                const auto bv = _mm_loadu_ps (bp + 4 * v);
                // Shuffle (2,2,0,0) copies each bin's real part into both of its lanes, giving
                // (ar·br, ar·bi); (3,3,1,1) does the same with the imaginary parts, giving (ai·br,
                // ai·bi).
                direct[v] = _mm_add_ps (direct[v], _mm_mul_ps (_mm_shuffle_ps (av, av, _MM_SHUFFLE (2, 2, 0, 0)), bv));
                cross[v] = _mm_add_ps (cross[v], _mm_mul_ps (_mm_shuffle_ps (av, av, _MM_SHUFFLE (3, 3, 1, 1)), bv));
            }
        }

        for (int v = 0; v < 4; ++v)
        {
            // Swapping within each bin turns cross into (ai·bi, ai·br), and flipping the real
            // lane's sign gives (−ai·bi, ai·br), so direct plus swapped is the complex product
            // sum.
            const auto swapped = _mm_xor_ps (_mm_shuffle_ps (cross[v], cross[v], _MM_SHUFFLE (2, 3, 0, 1)), negateReal);
            auto* target = accumulator + k + 4 * v;
            _mm_storeu_ps (target, _mm_add_ps (_mm_loadu_ps (target), _mm_add_ps (direct[v], swapped)));
        }
    }

    // Finishes the bins past the last full group of eight; it does nothing when numBins is a
    // multiple of eight.
    runScalar (accumulator, a, aStep, b, bStep, count, vectorBins, numBins);
}

/** AVX2 with fused multiply-adds: four bins per register. */
__attribute__ ((target ("avx2,fma")))
void runAvx2 (float* accumulator, const float* a, std::ptrdiff_t aStep, const float* b, std::ptrdiff_t bStep,
              int count, int numBins) noexcept
{
    const auto vectorBins = numBins & ~7;

    for (int k = 0; k < 2 * vectorBins; k += 16)
    {
        __m256 direct[2] = { _mm256_setzero_ps(), _mm256_setzero_ps() };
        __m256 cross[2] = { _mm256_setzero_ps(), _mm256_setzero_ps() };
        for (int p = 0; p < count; ++p)
        {
            const auto* ap = a + p * aStep + k;
            const auto* bp = b + p * bStep + k;

            for (int v = 0; v < 2; ++v)
            {
                const auto av = _mm256_loadu_ps (ap + 8 * v);
                const auto bv = _mm256_loadu_ps (bp + 8 * v);
                // moveldup and movehdup copy the even (real) and odd (imaginary) lanes into pairs,
                // like the SSE2 shuffles; the fused multiply-add rounds once per step, so results
                // may differ in the last bits from the SSE2 and scalar forms.
                direct[v] = _mm256_fmadd_ps (_mm256_moveldup_ps (av), bv, direct[v]);
                cross[v] = _mm256_fmadd_ps (_mm256_movehdup_ps (av), bv, cross[v]);
            }
        }

        for (int v = 0; v < 2; ++v)
        {
            auto* target = accumulator + k + 8 * v;
            // addsub subtracts in even lanes and adds in odd ones, which takes the place of the
            // SSE2 sign mask: even lanes get ar·br − ai·bi, odd lanes ar·bi + ai·br.
            const auto product = _mm256_addsub_ps (direct[v], _mm256_permute_ps (cross[v], _MM_SHUFFLE (2, 3, 0, 1)));
            _mm256_storeu_ps (target, _mm256_add_ps (_mm256_loadu_ps (target), product));
        }
    }

    runScalar (accumulator, a, aStep, b, bStep, count, vectorBins, numBins);
}

/** AVX2 pair: a's real and imaginary parts are spread once for both responses, which halves the
    shuffles (the busiest port of the single run) and the loads of a. */
__attribute__ ((target ("avx2,fma")))
void runPairAvx2 (float* accumulator0, float* accumulator1, const float* a, std::ptrdiff_t aStep,
                  const float* b0, const float* b1, std::ptrdiff_t bStep, int count, int numBins) noexcept
{
    const auto vectorBins = numBins & ~7;
    float* accumulators[2] = { accumulator0, accumulator1 };

    for (int k = 0; k < 2 * vectorBins; k += 16)
    {
        __m256 direct[2][2], cross[2][2];

        for (int r = 0; r < 2; ++r)
            for (int v = 0; v < 2; ++v)
                direct[r][v] = cross[r][v] = _mm256_setzero_ps();

        for (int p = 0; p < count; ++p)
        {
            const auto* ap = a + p * aStep + k;
            const auto* b0p = b0 + p * bStep + k;
            const auto* b1p = b1 + p * bStep + k;

            for (int v = 0; v < 2; ++v)
            {
                // Each load of a and its two spread registers serve both responses.
                const auto av = _mm256_loadu_ps (ap + 8 * v);
                const auto real = _mm256_moveldup_ps (av);
                const auto imag = _mm256_movehdup_ps (av);
                const auto b0v = _mm256_loadu_ps (b0p + 8 * v);
                const auto b1v = _mm256_loadu_ps (b1p + 8 * v);
                direct[0][v] = _mm256_fmadd_ps (real, b0v, direct[0][v]);
                cross[0][v] = _mm256_fmadd_ps (imag, b0v, cross[0][v]);
                direct[1][v] = _mm256_fmadd_ps (real, b1v, direct[1][v]);
                cross[1][v] = _mm256_fmadd_ps (imag, b1v, cross[1][v]);
            }
        }

        // One accumulator after the other, so that the same memory twice still sums both.
        for (int r = 0; r < 2; ++r)
        {
            for (int v = 0; v < 2; ++v)
            {
                auto* target = accumulators[r] + k + 8 * v;
                const auto product = _mm256_addsub_ps (direct[r][v], _mm256_permute_ps (cross[r][v], _MM_SHUFFLE (2, 3, 0, 1)));
                _mm256_storeu_ps (target, _mm256_add_ps (_mm256_loadu_ps (target), product));
            }
        }
    }

    // The tails, like the vector part, finish accumulator0 before touching accumulator1.
    runScalar (accumulator0, a, aStep, b0, bStep, count, vectorBins, numBins);
    runScalar (accumulator1, a, aStep, b1, bStep, count, vectorBins, numBins);
}

/** The baseline pair: two single runs. */
void runPairSse2 (float* accumulator0, float* accumulator1, const float* a, std::ptrdiff_t aStep,
                  const float* b0, const float* b1, std::ptrdiff_t bStep, int count, int numBins) noexcept
{
    // Each call loads and shuffles a again; the baseline has no shared form.
    runSse2 (accumulator0, a, aStep, b0, bStep, count, numBins);
    runSse2 (accumulator1, a, aStep, b1, bStep, count, numBins);
}

bool hasAvx2() noexcept
{
    // __builtin_cpu_init must precede __builtin_cpu_supports when this runs during static
    // initialisation, as it does here.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

// Chosen before main; a call during static initialisation elsewhere takes the baseline.
const Run chosenRun = hasAvx2() ? runAvx2 : runSse2;
const PairRun chosenPairRun = hasAvx2() ? runPairAvx2 : runPairSse2;

Run currentRun() noexcept
{
    // Both pointers are dynamically initialised; a call that runs before that sees the null they
    // hold from static zero-initialisation, and falls back to the baseline.
    return chosenRun != nullptr ? chosenRun : runSse2;
}

PairRun currentPairRun() noexcept
{
    return chosenPairRun != nullptr ? chosenPairRun : runPairSse2;
}

std::vector<Run> availableRuns()
{
    // The baseline always comes first; the chosen form follows only when it differs, so an AVX2
    // machine gets two entries and others one.
    if (currentRun() == runSse2)
        return { runSse2 };

    return { runSse2, currentRun() };
}

std::vector<PairRun> availablePairRuns()
{
    if (currentPairRun() == runPairSse2)
        return { runPairSse2 };

    return { runPairSse2, currentPairRun() };
}
#else
void runPortable (float* accumulator, const float* a, std::ptrdiff_t aStep, const float* b, std::ptrdiff_t bStep,
                  int count, int numBins) noexcept
{
    runScalar (accumulator, a, aStep, b, bStep, count, 0, numBins);
}

void runPairPortable (float* accumulator0, float* accumulator1, const float* a, std::ptrdiff_t aStep,
                      const float* b0, const float* b1, std::ptrdiff_t bStep, int count, int numBins) noexcept
{
    runScalar (accumulator0, a, aStep, b0, bStep, count, 0, numBins);
    runScalar (accumulator1, a, aStep, b1, bStep, count, 0, numBins);
}

Run currentRun() noexcept
{
    return runPortable;
}

PairRun currentPairRun() noexcept
{
    return runPairPortable;
}

std::vector<Run> availableRuns()
{
    return { runPortable };
}

std::vector<PairRun> availablePairRuns()
{
    return { runPairPortable };
}
#endif
} // namespace

void multiplyAddSpectra (float* accumulator, const float* a, const float* b, int numBins) noexcept
{
    // A single product: count 1 with zero steps, so only the spectra at a and b are read; with
    // numBins 0 no loop runs and the accumulator is untouched.
    currentRun() (accumulator, a, 0, b, 0, 1, numBins);
}

void multiplyAddSpectraRun (float* accumulator, const float* a, std::ptrdiff_t aStep, const float* b, std::ptrdiff_t bStep,
                            int count, int numBins) noexcept
{
    // An empty run or no bins returns before dispatch, so nothing is read or written.
    if (count > 0 && numBins > 0)
        currentRun() (accumulator, a, aStep, b, bStep, count, numBins);
}

std::vector<FenzoSpectrumRunForm> getSpectrumRunForms()
{
    return availableRuns();
}

void multiplyAddSpectraRunPair (float* accumulator0, float* accumulator1, const float* a, std::ptrdiff_t aStep,
                                const float* b0, const float* b1, std::ptrdiff_t bStep, int count, int numBins) noexcept
{
    // accumulator0 and accumulator1 may be the same memory; every form then adds both products to
    // it.
    if (count > 0 && numBins > 0)
        currentPairRun() (accumulator0, accumulator1, a, aStep, b0, b1, bStep, count, numBins);
}

std::vector<FenzoSpectrumRunPairForm> getSpectrumRunPairForms()
{
    return availablePairRuns();
}

} // namespace rfenzo
