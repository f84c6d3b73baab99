/*
 * Paints the editor's own controls: buttons not marked to paint themselves get a rounded plate and
 * a fitted label, popup menus and tooltips are drawn in the surface palette and sized by the
 * surface scale, and macro knobs are built from shadows, a value arc, stacked discs, a knurled
 * ring image and a pointer. The ring is costly to compute pixel by pixel, so knurledRing makes it
 * once per pixel size and keeps it in a map that drawRotarySlider fills as knobs of new sizes are
 * painted. Tooltip bounds and tooltip painting both go through tooltipLayout, so the text wraps at
 * the same width when it is measured and when it is drawn.
 */
#include "editor/FenzoSurfaceFonts.h"
#include "editor/FenzoSurfacePaintKit.h"
#include "editor/FenzoSurfaceStyle.h"
#include "editor/FenzoUiPrototype.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace rfenzo::ui
{

using LookAndFeel = FenzoUiPrototype::FenzoMacroLookAndFeel;
using paint::roundStroke;

namespace
{
    // A component without the property counts as not painting itself, because the default is
    // false.
    bool paintsItself (const juce::Component& component)
    {
        return (bool) component.getProperties().getWithDefault ("fenzoCustomChrome", false);
    }

    void strokeArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to,
                    juce::Colour colour, float thickness)
    {
        juce::Path arc;
        // Angles are in radians, clockwise from twelve o'clock, as the framework's arcs take them;
        // the final true starts the arc as a new sub-path.
        arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
        g.setColour (colour);
        g.strokePath (arc, roundStroke (thickness));
    }

    void fillDisc (juce::Graphics& g, float cx, float cy, float r, juce::Colour top, juce::Colour bottom)
    {
        // The vertical gradient spans exactly the disc's diameter, with the top colour at its top
        // edge and the bottom colour at its bottom edge.
        g.setGradientFill (juce::ColourGradient (top, cx, cy - r, bottom, cx, cy + r, false));
        g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
    }

    void shadeDisc (juce::Graphics& g, float cx, float cy, float r, juce::Colour from, juce::Point<float> fromPoint,
                    juce::Point<float> toPoint)
    {
        // A radial gradient centred on fromPoint that fades to transparent by the distance to
        // toPoint, darkening or lighting one side of the disc.
        g.setGradientFill (juce::ColourGradient (from, fromPoint, from.withAlpha (0.0f), toPoint, true));
        g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
    }

    // The ring's radial profile: brightness of the knurled band across its width.
    float ringProfile (float radius)
    {
        // Radius is in units of the ring's reach (see makeKnurledRing); each pair is a radius and
        // the brightness at it.
        static constexpr std::array<std::pair<float, float>, 10> points { {
            { 0.74f, 0.0f }, { 0.76f, 0.0f }, { 0.78f, 0.0f }, { 0.80f, 0.23f }, { 0.82f, 0.22f },
            { 0.84f, 0.30f }, { 0.86f, 0.66f }, { 0.87f, 0.62f }, { 0.88f, 0.42f }, { 0.89f, 0.0f } } };

        // Outside the table's span the band is dark, so a radius at or below the first point or at
        // or above the last returns 0 without searching.
        if (radius <= points.front().first || radius >= points.back().first)
            return 0.0f;

        for (size_t i = 1; i < points.size(); ++i)
        {
            if (radius <= points[i].first)
            {
                const auto [r0, v0] = points[i - 1];
                const auto [r1, v1] = points[i];
                // Linear interpolation inside the segment: radius 0.85 lies halfway between 0.84
                // (0.30) and 0.86 (0.66), giving 0.30 + 0.36 × 0.5 = 0.48.
                return v0 + (v1 - v0) * (radius - r0) / (r1 - r0);
            }
        }

        return 0.0f;
    }
}

juce::Typeface::Ptr LookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // A font the surface resolves gets the embedded face; anything else goes to the framework's
    // own lookup.
    if (auto face = resolveSurfaceTypeface (font))
        return face;

    return LookAndFeel_V4::getTypefaceForFont (font);
}

//==============================================================================
void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                  bool highlighted, bool down)
{
    if (paintsItself (button))
        return;

    const auto on = button.getToggleState();
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    // The plate sits 0.75 inside each edge, so a 100 x 30 button gets a 98.5 x 28.5 plate; a
    // button under 1.5 pixels across clamps to an empty plate rather than a negative one.
    const juce::Rectangle<float> plate (0.75f, 0.75f, juce::jmax (w - 1.5f, 0.0f), juce::jmax (h - 1.5f, 0.0f));

    // A toggled-on button takes the brass fill whatever its hover or press state; an off button's
    // wash strengthens from 0.04 at rest to 0.09 hovered to 0.13 pressed.
    const auto fill = on ? brassColour.withAlpha (0.3f)
                         : parchmentColour.withAlpha (down ? 0.13f : highlighted ? 0.09f : 0.04f);
    g.setColour (fill);
    g.fillRoundedRectangle (plate, 4.0f);

    if (on)
    {
        g.setColour (brassColour.brighter (0.25f));
        g.drawRoundedRectangle (plate, 4.0f, 1.8f);
    }
    else
    {
        // Keyboard focus shows only on off buttons, as the thicker and brighter parchment outline;
        // an on button always has the heavy brass one.
        const auto focused = button.hasKeyboardFocus (false);
        g.setColour (parchmentColour.withAlpha (focused ? 0.92f : 0.36f));
        g.drawRoundedRectangle (plate, 4.0f, focused ? 1.8f : 1.0f);
    }
}

void LookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    if (paintsItself (button))
        return;

    const auto w = button.getWidth(), h = button.getHeight();
    const auto base = button.getToggleState() ? brassColour.brighter (0.42f) : parchmentColour;

    // A disabled button carrying the surface's busy property keeps its label at 0.78 alpha, far
    // brighter than a plainly disabled one at 0.4.
    const auto busy = (bool) button.getProperties().getWithDefault (FenzoUiPrototype::busyButtonProperty, false);
    g.setColour (base.withAlpha (button.isEnabled() ? 0.92f : busy ? 0.78f : 0.4f));
    // The label size is the smaller of 22% of the width and 28% of the height, never below 7: a
    // 100 x 30 button gets min (22, 8.4) = 8.4.
    g.setFont (FenzoUiPrototype::labelFont (juce::jmax (juce::jmin (0.22f * (float) w, 0.28f * (float) h), 7.0f)));
    // The text keeps 5 pixels clear at each side and 1 above and below, and is fitted onto a
    // single line rather than wrapped.
    g.drawFittedText (button.getButtonText(), { 5, 1, juce::jmax (w - 10, 0), juce::jmax (h - 2, 0) },
                      juce::Justification::centred, 1);
}

//==============================================================================
void LookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (findColour (juce::PopupMenu::backgroundColourId));
    g.setColour (brassColour.withAlpha (0.58f));
    g.drawRect (0, 0, width, height, 1);
}

juce::Font LookAndFeel::getPopupMenuFont()
{
    // Menu text grows with the surface at 12.5 points per unit of scale; without a surface it
    // stays 12.5.
    return FenzoUiPrototype::labelFont (12.5f * surfaceScale().value_or (1.0f));
}

//==============================================================================
juce::TextLayout LookAndFeel::tooltipLayout (const juce::String& text, float maxWidth) const
{
    juce::AttributedString attributed;
    // Word wrapping at maxWidth decides how many lines the text takes and so the layout's height.
    attributed.setWordWrap (juce::AttributedString::byWord);
    attributed.setJustification (juce::Justification::topLeft);
    attributed.append (text, FenzoUiPrototype::labelFont (12.5f * surfaceScale().value_or (1.0f)), findColour (juce::TooltipWindow::textColourId));

    juce::TextLayout layout;
    // Flooring the width at 1 still yields a layout when a tiny parent leaves zero or negative
    // room.
    layout.createLayout (attributed, juce::jmax (maxWidth, 1.0f));
    return layout;
}

juce::Rectangle<int> LookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> pointer,
                                                              juce::Rectangle<int> parentArea)
{
    // An empty parent area leaves no room, so an empty rectangle is returned.
    if (parentArea.isEmpty())
        return {};

    // The wrap width is 340 scaled by the surface (340 without one), but no more than the parent
    // width less the 20 of side padding, and at least 1.
    const auto widest = surfaceScale().has_value() ? scaledPixels (340.0f, *surfaceScale()) : 340;
    const auto maxWidth = juce::jmax (1, juce::jmin (widest, parentArea.getWidth() - 20));
    const auto layout = tooltipLayout (tipText, (float) maxWidth);

    // The 10 of padding at each side and 6 above and below match drawTooltip's insets: text
    // measuring 200 x 30 gives a 220 x 42 tooltip, capped at the parent's size.
    const auto width = juce::jmin ((int) std::ceil (layout.getWidth()) + 20, parentArea.getWidth());
    const auto height = juce::jmin ((int) std::ceil (layout.getHeight()) + 12, parentArea.getHeight());

    // The tooltip opens on the side away from the nearer edge: left of a pointer in the right half
    // (12 clear), right of it otherwise (24 clear, past the cursor); above a pointer in the lower
    // half, below it otherwise.
    auto x = pointer.x > parentArea.getCentreX() ? pointer.x - width - 12 : pointer.x + 24;
    auto y = pointer.y > parentArea.getCentreY() ? pointer.y - height - 6 : pointer.y + 6;
    // Then it is clamped so the whole tooltip lies inside the parent area, even when the pointer
    // is near a corner.
    x = juce::jmax (parentArea.getX(), juce::jmin (x, parentArea.getRight() - width));
    y = juce::jmax (parentArea.getY(), juce::jmin (y, parentArea.getBottom() - height));

    return { x, y, width, height };
}

void LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll (findColour (juce::TooltipWindow::backgroundColourId));
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRect (0, 0, width, height, 1);

    // Text is drawn only when the box leaves room inside its padding, at the same wrap width
    // getTooltipBounds measured it with.
    if (width - 20 > 0 && height - 12 > 0)
        tooltipLayout (text, (float) (width - 20)).draw (g, { 10.0f, 6.0f, (float) (width - 20), (float) (height - 12) });
}

//==============================================================================
juce::Image LookAndFeel::makeKnurledRing (int n)
{
    // The image starts cleared, so every pixel the loop skips stays fully transparent.
    juce::Image ring (juce::Image::ARGB, n, n, true);
    // For n = 100 the centre is 49.5 and the reach 45, so the band between profile radii 0.78 and
    // 0.89 lies about 35 to 40 pixels from the centre.
    const auto centre = (float) (n - 1) / 2.0f;
    const auto reach = 0.45f * (float) n;
    const auto tint = juce::Colour (0xffa29e94);

    for (int i = 0; i < n; ++i)
    {
        for (int j = 0; j < n; ++j)
        {
            const auto px = ((float) j - centre) / reach;
            const auto py = ((float) i - centre) / reach;
            // Image y grows downward, so once negatives are wrapped the pixels above the centre
            // have angles between pi and two pi.
            auto angle = std::atan2 (py, px);

            if (angle < 0.0f)
                angle += juce::MathConstants<float>::twoPi;

            if (angle < juce::MathConstants<float>::pi)
                continue;   // only the upper half catches the light

            // The light is strongest straight above the centre, where sin (angle - pi) is 1 at
            // angle 1.5 pi, and fades to 0 at the horizontal; the 0.8 power broadens the lit arc.
            const auto weight = std::pow (juce::jmax (std::sin (angle - juce::MathConstants<float>::pi), 0.0f), 0.8f);
            const auto alpha = weight * ringProfile (std::sqrt (px * px + py * py));

            // Near-zero alphas are not written, leaving those pixels transparent.
            if (alpha > 0.001f)
                ring.setPixelAt (j, i, tint.withAlpha (alpha));
        }
    }

    return ring;
}

const juce::Image& LookAndFeel::knurledRing (int sizeInPixels)
{
    // Images are keyed by exact pixel size; std::map never moves its existing elements, so the
    // reference returned stays valid as later sizes are added.
    auto found = knurlCache.find (sizeInPixels);

    if (found == knurlCache.end())
        found = knurlCache.emplace (sizeInPixels, makeKnurledRing (sizeInPixels)).first;

    return found->second;
}

std::vector<int> LookAndFeel::cachedRingSizes() const
{
    std::vector<int> sizes;

    for (const auto& entry : knurlCache)
        sizes.push_back (entry.first);

    return sizes;
}

void LookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                              float startAngle, float endAngle, juce::Slider&)
{
    // The knob fills the largest centred square of the bounds, less a margin of 1% (at least 0.75)
    // on each side: a 120 x 100 slider gives extent 100, margin 1 and diameter 98.
    const auto extent = (float) juce::jmax (juce::jmin (width, height), 1);
    const auto margin = juce::jmax (0.01f * extent, 0.75f);
    const auto left = (float) x + ((float) width - extent) / 2.0f + margin;
    const auto top = (float) y + ((float) height - extent) / 2.0f + margin;
    const auto diameter = juce::jmax (extent - 2.0f * margin, 0.0f);
    const auto cx = left + diameter / 2.0f, cy = top + diameter / 2.0f;
    // Every part is sized from A, 90% of the knob radius; for diameter 98, A is 44.1 and the track
    // about 3.7 wide, kept between 1.4 and 7.5.
    const auto arcRadius = 0.9f * diameter / 2.0f;
    const auto track = juce::jlimit (1.4f, 7.5f, 0.083f * arcRadius);
    const auto u = extent / 100.0f;
    const auto A = arcRadius;
    // Clamping keeps the value arc and the pointer from passing the ends of the track.
    position = juce::jlimit (0.0f, 1.0f, position);

    // Contact shadows under the knob.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.3f), cx, cy + 0.9f * A,
                                             juce::Colours::transparentBlack, cx + 0.82f * A, cy + 0.9f * A, true));
    g.fillEllipse (cx - 0.68f * A, cy + 0.72f * A, 1.36f * A, 0.46f * A);
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.18f), cx, cy + 0.92f * A,
                                             juce::Colours::transparentBlack, cx, cy + 1.1f * A, false));
    g.fillEllipse (cx - 0.54f * A, cy + 0.78f * A, 1.08f * A, 0.32f * A);

    // Track, then the value arc over it.
    strokeArc (g, cx, cy, A, startAngle, endAngle, juce::Colour (0xff060706).withAlpha (0.92f), juce::jmax (1.3f * u, 1.0f) + track);
    // Drawn over a slightly wider dark stroke, so the track shows a thin dark edge along both
    // sides.
    strokeArc (g, cx, cy, A, startAngle, endAngle, juce::Colour (0xff30312e).withAlpha (0.92f), track);

    // With a start of -2.4 and an end of 2.4 radians, position 0.25 gives -2.4 + 0.25 × 4.8 =
    // -1.2.
    const auto valueAngle = startAngle + position * (endAngle - startAngle);

    // A value at the start of its range draws no value arc, leaving the track bare.
    if (valueAngle > startAngle + 0.001f)
    {
        strokeArc (g, cx, cy, A, startAngle, valueAngle, juce::Colour (0xff4d4029).withAlpha (0.9f), juce::jmax (u, 0.8f) + track);
        strokeArc (g, cx, cy, A, startAngle, valueAngle, juce::Colour (0xffb19262).withAlpha (0.96f), track);
    }

    // End ticks under both ends of the track.
    g.setColour (juce::Colour (0xff8a877f).withAlpha (0.3f));
    const auto tickY = cy + 0.893f * A;
    const auto tickHalf = 0.063f * A;
    const auto tickThickness = juce::jlimit (1.0f, 3.0f, 0.038f * A);
    g.drawLine (cx - 0.823f * A - tickHalf, tickY, cx - 0.823f * A + tickHalf, tickY, tickThickness);
    g.drawLine (cx + 0.823f * A - tickHalf, tickY, cx + 0.823f * A + tickHalf, tickY, tickThickness);

    // Body: four discs, the outer two shaded from the lower right, the cap lit from the upper left.
    auto r = 0.95f * A;
    fillDisc (g, cx, cy, r, juce::Colour (0xff262722), juce::Colour (0xff171816));
    shadeDisc (g, cx, cy, r, juce::Colours::black.withAlpha (0.55f), { cx + 0.7f * r, cy + 0.1f * r }, { cx - 0.72f * r, cy - 0.72f * r });
    r = 0.92f * A;
    fillDisc (g, cx, cy, r, juce::Colour (0xff30312d), juce::Colour (0xff111210));
    shadeDisc (g, cx, cy, r, juce::Colours::black.withAlpha (0.6f), { cx + 0.7f * r, cy + 0.1f * r }, { cx - 0.72f * r, cy - 0.72f * r });
    r = 0.84f * A;
    // This disc is not shaded; the cap drawn next covers its middle, leaving a brighter lip
    // between 0.76 A and 0.84 A.
    fillDisc (g, cx, cy, r, juce::Colour (0xff464642), juce::Colour (0xff1b1b19));
    r = 0.76f * A;
    fillDisc (g, cx, cy, r, juce::Colour (0xff343331), juce::Colour (0xff242321));
    shadeDisc (g, cx, cy, r, juce::Colours::white.withAlpha (0.025f), { cx - 0.3f * r, cy - 0.34f * r }, { cx + 0.88f * r, cy + 0.92f * r });

    // The knurled ring, computed once per pixel size.
    auto ringSize = juce::roundToInt (diameter);
    // Ring images are at least 2 pixels square: a diameter that rounds to 0, 1 or 2 uses the
    // 2-pixel ring, scaled to the true diameter below.
    if (ringSize < 3)
        ringSize = 2;

    const auto& ring = knurledRing (ringSize);
    // Full opacity is set because the ring's own pixel alphas carry its shading.
    g.setOpacity (1.0f);
    // The whole-pixel ring is scaled to the exact diameter and moved to the knob's top-left, so it
    // lines up with the discs.
    g.drawImageTransformed (ring, juce::AffineTransform::scale (diameter / (float) ringSize).translated (left, top));

    // Pointer with its drop shadow.
    const auto pointerThickness = juce::jlimit (1.4f, 6.0f, 0.059f * A);
    juce::Path pointer;
    // Like the arcs, the angle runs clockwise from twelve o'clock, hence x from sin and y from
    // minus cos; the pointer runs from 0.446 A to 0.733 A out from the centre, across the cap.
    pointer.startNewSubPath (cx + 0.446f * A * std::sin (valueAngle), cy - 0.446f * A * std::cos (valueAngle));
    pointer.lineTo (cx + 0.733f * A * std::sin (valueAngle), cy - 0.733f * A * std::cos (valueAngle));

    g.setColour (juce::Colours::black.withAlpha (0.36f));
    // The shadow is the same path stroked wider and shifted down and right by a fraction of the
    // knob size, drawn before the pointer so the pointer covers it.
    g.strokePath (pointer, roundStroke (juce::jmax (0.7f * u, 0.6f) + pointerThickness),
                  juce::AffineTransform::translation (0.6f * u, 0.8f * u));
    g.setColour (juce::Colour (0xffb3945f));
    g.strokePath (pointer, roundStroke (pointerThickness));
}

} // namespace rfenzo::ui
