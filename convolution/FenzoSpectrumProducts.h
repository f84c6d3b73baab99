#pragma once

#include <cstddef>
#include <vector>

namespace rfenzo
{

/** accumulator += a x b over numBins interleaved complex bins. */
void multiplyAddSpectra (float* accumulator, const float* a, const float* b, int numBins) noexcept;

/** accumulator += the sum over p < count of (a + p * aStep) x (b + p * bStep), each numBins interleaved
    complex bins; the steps are in floats and may be negative (a ring of spectra read backwards).
    The sum of a run stays in registers, so the accumulator is read and written once, not once per
    product: the way partitioned convolution sums many partitions. */
void multiplyAddSpectraRun (float* accumulator, const float* a, std::ptrdiff_t aStep, const float* b, std::ptrdiff_t bStep,
                            int count, int numBins) noexcept;

/** Two runs that share a: accumulator0 += the run of a against b0, accumulator1 += the run of a
    against b1 (b0 and b1 with the same step). a is read once for both: the way one input feeds two
    outputs. The accumulators may be the same memory. */
void multiplyAddSpectraRunPair (float* accumulator0, float* accumulator1, const float* a, std::ptrdiff_t aStep,
                                const float* b0, const float* b1, std::ptrdiff_t bStep, int count, int numBins) noexcept;

/** Every form of multiplyAddSpectraRun this processor can run, the x86-64 baseline first and the
    one chosen last, so that tests check each form, not only the chosen one. */
using FenzoSpectrumRunForm = void (*) (float*, const float*, std::ptrdiff_t, const float*, std::ptrdiff_t, int, int) noexcept;
std::vector<FenzoSpectrumRunForm> getSpectrumRunForms();

/** Every form of multiplyAddSpectraRunPair, as getSpectrumRunForms. */
using FenzoSpectrumRunPairForm = void (*) (float*, float*, const float*, std::ptrdiff_t, const float*, const float*,
                                           std::ptrdiff_t, int, int) noexcept;
std::vector<FenzoSpectrumRunPairForm> getSpectrumRunPairForms();

} // namespace rfenzo
