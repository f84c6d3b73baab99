/*
 * Mixes the four late-branch outputs to stereo through a left and a right gain vector per branch.
 * configure copies seven profile rows: rows 0 and 1 summed give the branch weights, rows 2 and 3
 * are the authored left and right vectors, rows 4 and 5 their rotation partners, and row 6 the
 * centre. With motion at 0 the vectors are widened, equalised and cached in staticLeft and
 * staticRight; with motion above 0, project and projectBlock rebuild them from a phase that
 * advances one step per sample.
 */
#include "engine/LateFieldProjection.h"

#include "engine/FenzoDspMath.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace rfenzo
{

namespace
{
    // A 0.071 Hz sweep: one cycle in about 14.08 s.
    constexpr double motionRadiansPerSecond = 0.4461061568097506;
    constexpr float quarterTurn = 1.5707964f;

    float widthShape (float width) noexcept     { return std::sin (width * quarterTurn); }
}

bool LateFieldProjection::configure (const ResponseProfileDefinition& profile, double newSampleRate) noexcept
{
    // Cleared first so a refused profile leaves the projection unconfigured, and
    // updateStaticProjection then does nothing.
    configured = false;

    float energy = 0.0f;

    // The nominal energy is the sum of squares of rows 2 and 3: four entries of 0.5 in each gives
    // 2.0.
    for (auto k = 0u; k < lateBranchCount; ++k)
        energy += profile.projections[2][k] * profile.projections[2][k] + profile.projections[3][k] * profile.projections[3][k];

    if (! dsp::isFinite (energy) || energy <= 1.0e-12f)
        return false;

    for (std::size_t row = 0; row < usedRows; ++row)
        rows[row] = profile.projections[row];

    for (auto k = 0u; k < lateBranchCount; ++k)
        branchWeights[k] = rows[0][k] + rows[1][k];

    // A non-finite default falls back to the given value before clamping to 0..1.
    const auto finiteUnit = [] (float value, float fallback)
    {
        return dsp::clampFloat (dsp::isFinite (value) ? value : fallback, 0.0f, 1.0f);
    };

    sampleRate = newSampleRate;
    nominalEnergy = energy;
    motion = finiteUnit (profile.getMacro (ResponseMacro::motion).defaultValue, 0.0f);
    width = finiteUnit (profile.getMacro (ResponseMacro::width).defaultValue, 0.75f);
    motionAngle = profile.motionAngleDegrees * dsp::degreesToRadians;
    motionPhase = 0.0;
    configured = true;
    updateStaticProjection();
    return true;
}

void LateFieldProjection::setWidth (float newWidth) noexcept
{
    if (dsp::storeClamped (newWidth, width, 0.0f, 1.0f))
        updateStaticProjection();
}

void LateFieldProjection::setMotion (float newMotion) noexcept
{
    if (! dsp::storeClamped (newMotion, motion, 0.0f, 1.0f))
        return;

    // Only exactly 0 restarts the phase, so a sweep that resumes begins from phase 0.
    if (motion == 0.0f)
        motionPhase = 0.0;

    updateStaticProjection();
}

LateFieldProjection::Vector LateFieldProjection::movingProjection (const Vector& a, const Vector& b, float angle) noexcept
{
    const auto c = std::cos (angle);
    const auto s = std::sin (angle);
    Vector result {};

    for (auto k = 0u; k < lateBranchCount; ++k)
        result[k] = c * a[k] + s * b[k];

    return result;
}

std::pair<LateFieldProjection::Vector, LateFieldProjection::Vector>
    LateFieldProjection::widened (const Vector& left, const Vector& right) const noexcept
{
    // The width is shaped by a sine: width 1 keeps the authored vectors, 0 gives the centre row,
    // 0.5 scales the offset from the centre by about 0.707.
    const auto a = widthShape (width);
    const auto& centre = rows[6];
    Vector l {}, r {};

    for (auto k = 0u; k < lateBranchCount; ++k)
    {
        l[k] = centre[k] + a * (left[k] - centre[k]);
        r[k] = centre[k] + a * (right[k] - centre[k]);
    }

    return { l, r };
}

std::pair<LateFieldProjection::Vector, LateFieldProjection::Vector>
    LateFieldProjection::equalise (const Vector& left, const Vector& right) const noexcept
{
    float weightedLeft = 0.0f, weightedRight = 0.0f;

    for (auto k = 0u; k < lateBranchCount; ++k)
    {
        // Each branch counts by its squared weight from rows 0 and 1.
        const auto w2 = branchWeights[k] * branchWeights[k];
        weightedLeft += left[k] * left[k] * w2;
        weightedRight += right[k] * right[k] * w2;
    }

    // Bring both sides' weighted energies to their geometric mean, then the total to the authored energy.
    const auto g = std::sqrt (std::max (weightedLeft * weightedRight, 1.0e-24f));
    // With weightedLeft 4 and weightedRight 1, g = 2, kL = 0.707 and kR = 1.414, so both sides end
    // at weighted energy 2.
    const auto kL = std::sqrt (g / std::max (weightedLeft, 1.0e-12f));
    const auto kR = std::sqrt (g / std::max (weightedRight, 1.0e-12f));

    float total = 0.0f;

    for (auto k = 0u; k < lateBranchCount; ++k)
        total += (kL * left[k]) * (kL * left[k]) + (kR * right[k]) * (kR * right[k]);

    // A single factor on both sides brings their plain sum of squares to nominalEnergy without
    // undoing the left-right balance.
    const auto n = std::sqrt (nominalEnergy / std::max (total, 1.0e-12f));
    Vector l {}, r {};

    for (auto k = 0u; k < lateBranchCount; ++k)
    {
        l[k] = kL * n * left[k];
        r[k] = kR * n * right[k];
    }

    return { l, r };
}

void LateFieldProjection::updateStaticProjection() noexcept
{
    // While moving, the vectors depend on the phase and are rebuilt on every use, so there is
    // nothing to cache.
    if (! configured || motion != 0.0f)
        return;

    const auto [l, r] = widened (rows[2], rows[3]);
    std::tie (staticLeft, staticRight) = equalise (l, r);
}

float LateFieldProjection::rotationAngleAt (double phase) const noexcept
{
    // The angle swings between plus and minus motion times the profile's motion angle.
    return motion * motionAngle * static_cast<float> (std::sin (phase));
}

void LateFieldProjection::advancePhase() noexcept
{
    motionPhase += motionRadiansPerSecond / sampleRate;

    // One subtraction keeps the phase within 0..2π as long as each step is smaller than 2π.
    if (motionPhase >= dsp::twoPi)
        motionPhase -= dsp::twoPi;
}

std::pair<LateFieldProjection::Vector, LateFieldProjection::Vector> LateFieldProjection::movingVectorsAt (double phase) const noexcept
{
    const auto theta = rotationAngleAt (phase);
    const auto [wideLeft, wideRight] = widened (movingProjection (rows[2], rows[4], theta),
                                                movingProjection (rows[3], rows[5], theta));
    return equalise (wideLeft, wideRight);
}

void LateFieldProjection::projectBlock (const std::array<const float*, lateBranchCount>& o,
                                        float* outLeft, float* outRight, std::size_t count) noexcept
{
    // Without motion each sample goes through project, which uses the cached vectors.
    if (motion == 0.0f)
    {
        for (std::size_t j = 0; j < count; ++j)
        {
            const auto [l, r] = project ({ o[0][j], o[1][j], o[2][j], o[3][j] });
            outLeft[j] = l;
            outRight[j] = r;
        }
        return;
    }

    constexpr std::size_t stretch = 32;

    for (std::size_t start = 0; start < count; start += stretch)
    {
        const auto n = std::min (stretch, count - start);
        // Advancing before computing matches project, which also advances first, so the first
        // vectors equal what project would use for sample start.
        advancePhase();
        const auto [firstLeft, firstRight] = movingVectorsAt (motionPhase);

        // n - 1 more steps leave the phase where project would be at the chunk's last sample; a
        // chunk of 32 advances it 32 times in all.
        for (std::size_t j = 1; j < n; ++j)
            advancePhase();

        // A one-sample chunk has no end to ramp towards and reuses the first vectors.
        const auto [lastLeft, lastRight] = n > 1 ? movingVectorsAt (motionPhase) : std::pair { firstLeft, firstRight };
        // For n = 32, step is 1/31, so t runs from 0 at the first sample to exactly 1 at the last.
        const auto step = n > 1 ? 1.0f / static_cast<float> (n - 1) : 0.0f;

        for (std::size_t j = 0; j < n; ++j)
        {
            const auto t = static_cast<float> (j) * step;
            float left = 0.0f, right = 0.0f;

            for (auto k = 0u; k < lateBranchCount; ++k)
            {
                const auto x = o[k][start + j];
                left += (firstLeft[k] + t * (lastLeft[k] - firstLeft[k])) * x;
                right += (firstRight[k] + t * (lastRight[k] - firstRight[k])) * x;
            }

            // A non-finite sum writes silence on both sides for that sample.
            const auto finite = dsp::isFinite (left) && dsp::isFinite (right);
            outLeft[start + j] = finite ? left : 0.0f;
            outRight[start + j] = finite ? right : 0.0f;
        }
    }
}

std::pair<float, float> LateFieldProjection::project (const Vector& o) noexcept
{
    if (motion == 0.0f)
    {
        float left = 0.0f, right = 0.0f;

        for (auto k = 0u; k < lateBranchCount; ++k)
        {
            left += staticLeft[k] * o[k];
            right += staticRight[k] * o[k];
        }

        return { left, right };
    }

    advancePhase();
    const auto [l, r] = movingVectorsAt (motionPhase);

    float left = 0.0f, right = 0.0f;

    for (auto k = 0u; k < lateBranchCount; ++k)
    {
        left += l[k] * o[k];
        right += r[k] * o[k];
    }

    if (! dsp::isFinite (left) || ! dsp::isFinite (right))
        return { 0.0f, 0.0f };

    return { left, right };
}

} // namespace rfenzo
