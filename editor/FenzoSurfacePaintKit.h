#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace rfenzo::ui::paint
{

/*  Small drawing helpers the surface's painting files share. Message thread only. */

/** A colour at an alpha, as the drawing's state tables write it. */
struct Tone
{
    juce::Colour colour;
    float alpha;

    juce::Colour resolved() const   { return colour.withAlpha (alpha); }
};

/** The pressed, hover and rest pattern of the custom-chrome buttons: held down, else pointer over, else at rest. */
inline juce::Colour heldHoverRest (const juce::Button& button, Tone held, Tone hover, Tone rest)
{
    return (button.isDown() ? held : button.isOver() ? hover : rest).resolved();
}

/** A stroke with curved joints and rounded ends. */
inline juce::PathStrokeType roundStroke (float thickness)
{
    return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

/** A closed ten-point star around `centre`: points alternate between the outer and inner radius,
    the first straight up, each next one 36 degrees further clockwise. */
inline juce::Path starPath (juce::Point<float> centre, float outerRadius, float innerRadius)
{
    juce::Path star;

    for (int k = 0; k < 10; ++k)
    {
        const auto angle = (float) k * juce::MathConstants<float>::pi / 5.0f;
        const auto radius = (k % 2 == 0) ? outerRadius : innerRadius;
        const juce::Point<float> point (centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle));

        if (k == 0)
            star.startNewSubPath (point);
        else
            star.lineTo (point);
    }

    star.closeSubPath();
    return star;
}

/** A progress fraction as a whole percentage with its sign ("40%", "130%"); a non-finite one reads 0%. */
inline juce::String percentText (float fraction)
{
    return juce::String (std::isfinite (fraction) ? juce::roundToInt (fraction * 100.0f) : 0) + "%";
}

} // namespace rfenzo::ui::paint
