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

/** Where the hero's transition badge puts its accent dot, its label and its progress track: the
    track runs along the badge's foot from where the label starts to 10 units before the badge's end,
    and dot and label are centred in the band above it, so no label can reach the track. */
struct TransitionBadgeLayout
{
    juce::Rectangle<float> dot, text, track;
};

inline TransitionBadgeLayout transitionBadgeLayout (juce::Rectangle<float> badge, float scale)
{
    const auto s = scale;
    const auto trackTop = badge.getBottom() - 6.0f * s;
    const auto bandTop = juce::jmin (badge.getY() + 2.0f * s, trackTop);
    const auto bandCentre = (bandTop + trackTop) / 2.0f;
    const auto textLeft = badge.getX() + 22.0f * s;
    const auto end = badge.getRight() - 10.0f * s;

    TransitionBadgeLayout layout;
    layout.dot = { badge.getX() + 9.0f * s, bandCentre - 3.0f * s, 6.0f * s, 6.0f * s };
    layout.text = { textLeft, bandTop, juce::jmax (end - textLeft, 0.0f), trackTop - bandTop };
    layout.track = { textLeft, trackTop, juce::jmax (end - textLeft, 0.0f), 2.0f * s };
    return layout;
}

} // namespace rfenzo::ui::paint
