#pragma once

#include "engine/ResponseProfile.h"

#include <array>
#include <cstddef>
#include <utility>

namespace rfenzo
{

/** Projects the four late-branch outputs onto left and right.

    Width interpolates between the profile's centre vector (a mono late field) and its authored
    left/right vectors; motion slowly rotates the authored vectors towards their partners with a
    0.071 Hz sine. Every projection is equalised so both sides carry equal energy from the branches
    the input reaches, and normalised to the authored total energy, so width and motion move the
    image but not the level.

    Threading: not synchronised; owned by VelvetLateField. No allocation anywhere.
*/
class LateFieldProjection
{
public:
    using Vector = std::array<float, lateBranchCount>;

    /** Copies rows 0..6 of the profile and takes its motion angle, motion and width defaults.
        Refuses a nominal energy (rows 2 and 3) that is not finite or not above 1e-12. */
    bool configure (const ResponseProfileDefinition& profile, double newSampleRate) noexcept;

    /** Non-finite keeps the old width; clamped to 0..1. */
    void setWidth (float newWidth) noexcept;

    /** Non-finite keeps the old motion; clamped to 0..1; exactly 0 restarts the sweep at phase 0. */
    void setMotion (float newMotion) noexcept;

    /** Recomputes the static projection; does nothing unless configured with motion at 0. */
    void updateStaticProjection() noexcept;

    /** Puts the motion sweep back to its start. */
    void resetPhase() noexcept                              { motionPhase = 0.0; }

    /** Left and right of one sample; advances the motion sweep when motion is above 0. */
    std::pair<float, float> project (const Vector& branchOutputs) noexcept;

    /** project() for a block of each branch's outputs. While motion moves, the vectors are
        computed exactly as project() computes them at the first and last sample of every 32 and
        ramped linearly in between (the sweep is so slow that the ramp stays within about -150 dB
        of the exact vectors); the phase advances exactly as it would sample by sample. */
    void projectBlock (const std::array<const float*, lateBranchCount>& branchOutputs,
                       float* outLeft, float* outRight, std::size_t count) noexcept;

    /** cos (angle) * a + sin (angle) * b, component-wise. */
    static Vector movingProjection (const Vector& a, const Vector& b, float angle) noexcept;

    //==============================================================================
    const Vector& getStaticLeft() const noexcept            { return staticLeft; }
    const Vector& getStaticRight() const noexcept           { return staticRight; }
    const Vector& getRow (std::size_t row) const noexcept   { return rows[row]; }
    float getMotion() const noexcept                        { return motion; }
    float getWidth() const noexcept                         { return width; }
    double getMotionPhase() const noexcept                  { return motionPhase; }
    float getMotionAngleRadians() const noexcept            { return motionAngle; }
    float getNominalEnergy() const noexcept                 { return nominalEnergy; }
    bool isMoving() const noexcept                          { return motion > 0.0f; }

    /** The rotation angle the sweep applies at a phase (radians). */
    float rotationAngleAt (double phase) const noexcept;

private:
    static constexpr std::size_t usedRows = 7;

    std::pair<Vector, Vector> equalise (const Vector& left, const Vector& right) const noexcept;
    std::pair<Vector, Vector> widened (const Vector& left, const Vector& right) const noexcept;
    std::pair<Vector, Vector> movingVectorsAt (double phase) const noexcept;
    void advancePhase() noexcept;

    std::array<Vector, usedRows> rows {};
    Vector branchWeights {};
    Vector staticLeft {}, staticRight {};
    double sampleRate = 48000.0;
    double motionPhase = 0.0;
    float motion = 0.0f;
    float width = 0.75f;
    float motionAngle = 0.0f;
    float nominalEnergy = 0.0f;
    bool configured = false;
};

} // namespace rfenzo
