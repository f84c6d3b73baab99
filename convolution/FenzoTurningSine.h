#pragma once

#include <cmath>

namespace rfenzo
{

/** The sine of a slowly moving phase, sample by sample, without a sine call per sample: the phase's
    sine and cosine are turned by each step's rotation. Made once per block from the exact phase, so
    rounding never builds up past a block (about 1e-12 after 8192 steps). Steps must be small
    (well under 0.01 rad, as a modulator's are): their rotation comes from a short series. */
class FenzoTurningSine
{
public:
    explicit FenzoTurningSine (double phase) noexcept
        : sine (std::sin (phase)), cosine (std::cos (phase)) {}

    double getSine() const noexcept     { return sine; }

    /** sin (phase + shift), given the shift's sine and cosine. */
    double getShiftedSine (double shiftSine, double shiftCosine) const noexcept
    {
        return sine * shiftCosine + cosine * shiftSine;
    }

    void advance (double step) noexcept
    {
        const auto squared = step * step;
        turn (step * (1.0 - squared / 6.0), 1.0 - squared / 2.0 * (1.0 - squared / 12.0));
    }

    /** Advances by a step whose sine and cosine the caller has. */
    void turn (double stepSine, double stepCosine) noexcept
    {
        const auto nextSine = sine * stepCosine + cosine * stepSine;
        cosine = cosine * stepCosine - sine * stepSine;
        sine = nextSine;
    }

private:
    double sine, cosine;
};

} // namespace rfenzo
