/*
 * Tests LateFieldProjection, which turns four late-field branch values into a left and a right
 * sample by dot products with two four-component vectors built from a profile's projection rows.
 * configure builds the vectors for a rate. setWidth reshapes the static pair while their summed
 * squared norm stays at the nominal energy. With motion above zero, the vectors are turned by an
 * angle that follows a phase, and each project call advances that phase. The tests check these
 * energies, the width extremes, the sweep period and its wrap, and the rotation formula.
 */
#include "engine/LateFieldProjection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace rfenzo;

namespace
{
using Vector = LateFieldProjection::Vector;

// Uses EXPECT_TRUE rather than ASSERT_TRUE, since a fatal assertion cannot be used in a helper
// that returns a value; a failed configure is recorded and the test continues.
LateFieldProjection configured (const ResponseProfileDefinition& profile, double rate = 48000.0)
{
    LateFieldProjection projection;
    EXPECT_TRUE (projection.configure (profile, rate));
    return projection;
}

float squaredNorm (const Vector& v)
{
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3];
}

// Energy of a vector with each component weighted by the sum of the profile's rows 0 and 1, used
// to compare the two sides under the authored weighting.
float weightedEnergy (const Vector& v, const ResponseProfileDefinition& profile)
{
    float e = 0.0f;

    for (std::size_t k = 0; k < 4; ++k)
    {
        const auto w = profile.projections[0][k] + profile.projections[1][k];
        e += v[k] * v[k] * w * w;
    }

    return e;
}

void expectVector (const Vector& actual, const Vector& expected, float tolerance)
{
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NEAR (actual[k], expected[k], tolerance) << "component " << k;
}
} // namespace

// At width 0 both vectors become equal, with four equal components: 2·4·0.23718² ≈ 0.45003, the
// nominal 0.45005 within tolerance. Any branch input then projects to identical left and right
// samples.
TEST (LateFieldProjection, CathedralStaticProjectionsAtDefaultAndZeroWidth)
{
    auto projection = configured (getCathedralProfile());
    EXPECT_NEAR (projection.getNominalEnergy(), 0.45005f, 1.0e-4f);
    expectVector (projection.getStaticLeft(), { 0.22860f, 0.22779f, 0.24544f, 0.24624f }, 1.0e-4f);
    expectVector (projection.getStaticRight(), { -0.25058f, -0.25058f, 0.22197f, 0.22400f }, 1.0e-4f);

    projection.setWidth (0.0f);
    expectVector (projection.getStaticLeft(), { 0.23718f, 0.23718f, 0.23718f, 0.23718f }, 1.0e-4f);
    EXPECT_EQ (projection.getStaticLeft(), projection.getStaticRight());

    const auto [left, right] = projection.project ({ 0.3f, -1.2f, 0.7f, 0.05f });
    EXPECT_EQ (left, right);
}

// For every space and width, the two vectors together keep the nominal energy, and the sides carry
// equal weighted energy.
TEST (LateFieldProjection, EveryWidthKeepsTheAuthoredEnergyBalancedBetweenSides)
{
    for (const auto space : { FenzoResponseSpace::cathedral, FenzoResponseSpace::studioRoom,
                              FenzoResponseSpace::concreteStair, FenzoResponseSpace::chamber })
    {
        const auto& profile = getResponseProfile (space);
        auto projection = configured (profile);

        for (const auto width : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << "space " << static_cast<int> (space) << ", width " << width);
            projection.setWidth (width);
            const auto& l = projection.getStaticLeft();
            const auto& r = projection.getStaticRight();
            EXPECT_NEAR (squaredNorm (l) + squaredNorm (r), projection.getNominalEnergy(), 1.0e-5f);
            EXPECT_NEAR (weightedEnergy (l, profile), weightedEnergy (r, profile), 1.0e-5f);
        }

        // Width 1 gives vectors proportional to the authored rows 2 and 3.
        projection.setWidth (1.0f);

        // The ratio comes from component 0 and must hold for components 1 to 3, so each side is a
        // scaled copy of its authored row.
        for (const auto& [vector, row] : { std::pair { projection.getStaticLeft(), 2 }, std::pair { projection.getStaticRight(), 3 } })
        {
            const auto ratio = vector[0] / profile.projections[row][0];

            for (std::size_t k = 1; k < 4; ++k)
                EXPECT_NEAR (vector[k], ratio * profile.projections[row][k], 1.0e-5f);
        }
    }
}

// With motion 1 the first project call advances the phase by about 9.29e-6 radians. That is too
// small to move the image away from the plain dot product with the static left vector.
TEST (LateFieldProjection, MotionSweepsTheVectorsOnceEveryFourteenSeconds)
{
    const auto& profile = getCathedralProfile();
    auto projection = configured (profile);
    projection.setMotion (1.0f);

    const Vector branches { 1.0f, 0.5f, -0.25f, 0.75f };
    const auto staticLeft = projection.getStaticLeft();
    const auto [firstLeft, firstRight] = projection.project (branches);
    EXPECT_NEAR (projection.getMotionPhase(), 9.29e-6, 1.0e-8);

    // The first step is a rotation of a few micro-radians: the same image as the static projection.
    float expectedLeft = 0.0f;

    for (std::size_t k = 0; k < 4; ++k)
        expectedLeft += staticLeft[k] * branches[k];

    EXPECT_NEAR (firstLeft, expectedLeft, 1.0e-4f);
    (void) firstRight;

    // 22 degrees in radians. The swing reaches +max at a quarter cycle of phase and −max at three
    // quarters.
    const auto maximumAngle = 22.0f * 0.017453292f;
    EXPECT_FLOAT_EQ (projection.getMotionAngleRadians(), maximumAngle);
    EXPECT_NEAR (projection.rotationAngleAt (6.283185307 * 0.25), maximumAngle, 1.0e-6f);
    EXPECT_NEAR (projection.rotationAngleAt (6.283185307 * 0.75), -maximumAngle, 1.0e-6f);

    // About 14.08 s per cycle: the phase wraps once in 14.1 s of samples at 48 kHz.
    const auto samplesPerCycle = 6.283185307179586 / (0.4461061568097506 / 48000.0);
    EXPECT_NEAR (samplesPerCycle / 48000.0, 14.08, 0.01);

    // Together with the first call this makes one cycle plus ten calls. A phase that wraps ends
    // near ten steps (≈ 9.3e-5), under the 1e-3 bound.
    for (std::size_t n = 1; n < static_cast<std::size_t> (samplesPerCycle) + 10; ++n)
    {
        const auto [l, r] = projection.project (branches);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
    }

    EXPECT_LT (projection.getMotionPhase(), 1.0e-3);
}

TEST (LateFieldProjection, MotionKeepsEnergyAndRestartsFromPhaseZero)
{
    auto projection = configured (getConcreteStairProfile());
    projection.setMotion (0.5f);

    for (int n = 0; n < 20000; ++n)
        projection.project ({ 1.0f, 0.0f, 0.0f, 0.0f });

    // A NaN motion must be ignored. Motion 0 clears the phase, and switching motion back on starts
    // again from phase 0.
    EXPECT_GT (projection.getMotionPhase(), 0.1);

    projection.setMotion (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (projection.getMotion(), 0.5f);

    projection.setMotion (0.0f);
    EXPECT_EQ (projection.getMotionPhase(), 0.0);
    projection.setMotion (0.5f);
    EXPECT_EQ (projection.getMotionPhase(), 0.0);

    // A unit signal on one branch at a time measures each projected component; their energy stays E.
    for (int n = 0; n < 5000; ++n)
        projection.project ({ 0.0f, 0.0f, 0.0f, 0.0f });

    float energy = 0.0f;

    // A unit on branch k yields the k-th components of the current left and right vectors. The
    // phase moves only four tiny steps across this loop, so their summed squares must match the
    // nominal energy within 1e-3.
    for (std::size_t k = 0; k < 4; ++k)
    {
        Vector unit {};
        unit[k] = 1.0f;
        const auto phase = projection.getMotionPhase();
        const auto [l, r] = projection.project (unit);
        energy += l * l + r * r;
        EXPECT_GT (projection.getMotionPhase(), phase);
    }

    EXPECT_NEAR (energy, projection.getNominalEnergy(), 1.0e-3f);
}

// movingProjection(a, b, θ) is a·cos θ + b·sin θ per component: θ = 0 returns a, θ ≈ π/2 returns
// b, and θ = 0.3 gives the mixed values below.
TEST (LateFieldProjection, MovingProjectionRotatesComponentWise)
{
    const Vector a { 1.0f, 0.0f, 2.0f, -1.0f }, b { 0.0f, 1.0f, 1.0f, 3.0f };
    expectVector (LateFieldProjection::movingProjection (a, b, 0.0f), a, 1.0e-7f);
    expectVector (LateFieldProjection::movingProjection (a, b, 1.5707964f), b, 1.0e-6f);

    const auto c = std::cos (0.3f), s = std::sin (0.3f);
    expectVector (LateFieldProjection::movingProjection (a, b, 0.3f), { c, s, 2.0f * c + s, -c + 3.0f * s }, 1.0e-6f);
}
