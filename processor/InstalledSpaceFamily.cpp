/*
 * Keeps the installed-space family in a form that holds no spaces. Prepare checks the block size
 * and sample rate before marking the family running. A catalog request succeeds only while running
 * and below the installed count, which is 0, and each block renders silence.
 */
#include "processor/InstalledSpaceFamily.h"

#include <algorithm>
#include <cmath>

namespace rfenzo
{

bool InstalledSpaceFamily::prepare (double newSampleRate, int newMaximumBlock, int catalogIndex) noexcept
{
    // Shutting down first means a refused preparation leaves the family stopped.
    shutdown();

    if (newMaximumBlock < 1 || ! std::isfinite (newSampleRate) || newSampleRate < 8000.0)
        return false;

    requestCatalogIndex (catalogIndex);
    running = true;
    return true;
}

bool InstalledSpaceFamily::requestCatalogIndex (int catalogIndex) noexcept
{
    return running && catalogIndex >= 0 && catalogIndex < getInstalledCount();
}

void InstalledSpaceFamily::processBlock (const float*, const float*, float* outLeft, float* outRight, int n) noexcept
{
    if (n < 1)
        return;

    if (outLeft != nullptr)
        std::fill (outLeft, outLeft + n, 0.0f);

    if (outRight != nullptr)
        std::fill (outRight, outRight + n, 0.0f);
}

} // namespace rfenzo
