/*
 * Draws the surface's procedural textures straight into a Graphics context and keeps no state:
 * every dot or fleck position and colour comes from hashing its cell coordinates with a seed, so
 * the same inputs always paint the same pattern. drawSurfaceGrain and drawPlateRim are the
 * building blocks. fillMetalSurface layers a gradient, grain and a rim into one plate, and
 * drawSurfaceBackground combines a background gradient, grain and a metal side panel with divider
 * lines. drawSurfaceMottle collects its flecks by colour before filling them.
 */
#include "editor/FenzoSurfaceTextures.h"

#include "editor/FenzoSurfaceStyle.h"

#include <utility>
#include <vector>

namespace rfenzo::ui
{

namespace
{
    // The hash's multiplications wrap at 32 bits on purpose.
    uint32_t mixBits (uint32_t n) noexcept
    {
        // Alternating xor-shifts and wrapping multiplications spread each input bit over the whole
        // word, so neighbouring cell indices give unrelated outputs.
        n ^= n >> 16;
        n *= 0x7feb352du;
        n ^= n >> 15;
        n *= 0x846ca68bu;
        return n;
    }

    uint32_t cellIndex (int coordinate, int cell) noexcept
    {
        // Division truncates toward zero, so both sides of the origin share index 0 within one
        // cell: with cell 11, x = -5 and x = 5 both give 0.
        return (uint32_t) (coordinate / cell);   // signed division, then two's-complement wrap
    }

    // The first grain row or column: one cell before the cell holding the visible edge.
    int firstCell (int visibleEdge, int origin, int cell) noexcept
    {
        // With origin 100, cell 11 and visible edge 150: (150 - 100) / 11 = 4, minus 1 is 3, so
        // the first row is 133, the cell before the one holding 150 (144..154). An edge inside the
        // first cell gives jmax (1, 0) - 1 = 0, so grain never starts before the origin.
        return origin + (juce::jmax (1, (visibleEdge - origin) / cell) - 1) * cell;
    }
}

//==============================================================================
void drawSurfaceGrain (juce::Graphics& g, juce::Rectangle<float> area, float scale,
                       juce::Colour light, juce::Colour dark, uint32_t seed,
                       float spacing, float sizeFactor)
{
    // Cells are at least 2 px so the offsets below have room to vary; spacing 11 at scale 1.2
    // gives 13.2, rounded to 13.
    const auto cell = juce::jmax (2, juce::roundToInt (spacing * scale));
    // Dots shrink with the scale but keep a floor so they stay visible: scale 0.8 and size factor
    // 1 give 0.544, raised to 0.55.
    const auto dot = juce::jmax (0.68f * scale * sizeFactor, 0.55f);

    const auto x0 = juce::roundToInt (area.getX());
    const auto y0 = juce::roundToInt (area.getY());
    const auto w0 = juce::roundToInt (area.getWidth());
    const auto h0 = juce::roundToInt (area.getHeight());
    const auto right = area.getRight();
    const auto bottom = area.getBottom();

    const auto clip = g.getClipBounds();
    // Only the part of the area inside the current clip is walked, which keeps partial repaints
    // cheap.
    const auto visible = juce::Rectangle<int> (x0, y0, w0, h0).getIntersection (clip);

    if (visible.isEmpty())
        return;

    // The loops stop at the nearest of the clip edge, the rounded width and the rounded right
    // edge; the float test further down still drops dots whose offset would reach past the exact
    // edge.
    const auto columnEnd = juce::jmin (clip.getRight(), x0 + w0, juce::roundToInt (right));
    const auto rowEnd = juce::jmin (clip.getBottom(), y0 + h0, juce::roundToInt (bottom));
    const auto columnStart = firstCell (visible.getX(), x0, cell);

    bool lightSet = false, darkSet = false;

    for (auto y = firstCell (visible.getY(), y0, cell); y < rowEnd; y += cell)
    {
        // The row hash depends only on the row's absolute cell index and the seed, not on where
        // the loop began, so a dot gets the same place and colour under any clip.
        const auto rowHash = seed ^ (cellIndex (y, cell) * 0x85ebca6bu);

        for (auto x = columnStart; x < columnEnd; x += cell)
        {
            auto n = mixBits (rowHash ^ (cellIndex (x, cell) * 0x9e3779b9u));
            n ^= n >> 16;

            // Low bits pick the offset across the cell and bits from 8 up pick the offset down it,
            // each 0..cell-1: with cell 11 and n = 300, x gains 300 % 11 = 3 and y gains (300 >>
            // 8) % 11 = 1.
            const auto dotX = (float) x + (float) (n % (uint32_t) cell);
            const auto dotY = (float) y + (float) ((n >> 8) % (uint32_t) cell);

            if (dotX >= right || dotY >= bottom)
                continue;

            // Switch colour only when the parity changes: most neighbours differ, but it is cheap either way.
            const auto isLight = (n & 1u) != 0;

            // lightSet and darkSet record which colour g last received, so setColour runs only
            // when the colour changes; both start false, so the first dot always sets one.
            if (isLight && ! lightSet)       { g.setColour (light); lightSet = true;  darkSet = false; }
            else if (! isLight && ! darkSet) { g.setColour (dark);  darkSet = true;   lightSet = false; }

            g.fillRect (dotX, dotY, dot, dot);
        }
    }
}

//==============================================================================
void drawPlateRim (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, float scale,
                   juce::Colour highlight, juce::Colour shadow)
{
    // Inset and stroke width shrink with the scale but keep a floor near one pixel: scale 0.8
    // gives an inset of 0.72, raised to 0.75.
    const auto inset = juce::jmax (0.9f * scale, 0.75f);
    const auto thickness = juce::jmax (0.8f * scale, 0.65f);
    const auto inner = area.reduced (inset);
    // The inner radius is the outer corner minus the inset so the outline runs parallel to the
    // edge; a square plate (radius 0) still gets radius 1.
    const auto innerRadius = juce::jmax (cornerRadius - inset, 1.0f);

    g.setColour (highlight);
    g.drawRoundedRectangle (inner, innerRadius, thickness);

    g.setColour (shadow);
    // The shadow lines stop short of each corner by the inner radius, so they cover only the
    // straight bottom and right edges and leave the rounded corners the highlight drew.
    g.drawLine (inner.getX() + innerRadius, inner.getBottom(), inner.getRight() - innerRadius, inner.getBottom(), thickness);
    g.drawLine (inner.getRight(), inner.getY() + innerRadius, inner.getRight(), inner.getBottom() - innerRadius, thickness);
}

void fillMetalSurface (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, float scale,
                       juce::Colour top, juce::Colour bottom, uint32_t seed, bool inset, float strength)
{
    // The gradient runs diagonally from the top-left corner colour to the bottom-right one.
    g.setGradientFill (juce::ColourGradient (top, area.getTopLeft(), bottom, area.getBottomRight(), false));
    g.fillRoundedRectangle (area, cornerRadius);

    // Grain stays 2 design units inside the edge so it does not cover the rim, and its alphas
    // scale with strength; strength 0 gives fully transparent dots.
    drawSurfaceGrain (g, area.reduced (2.0f * scale), scale,
                      juce::Colours::white.withAlpha (0.018f * strength),
                      juce::Colours::black.withAlpha (0.022f * strength), seed, 11.0f, 1.0f);

    // An inset plate swaps the rim colours below: the faint dark tone becomes the outline and the
    // stronger white lies along the bottom and right edges, the reverse of a raised plate.
    const auto lightEdge = juce::Colours::white.withAlpha (inset ? 0.24f : 0.1f);
    const auto darkEdge = juce::Colours::black.withAlpha (inset ? 0.1f : 0.24f);

    if (inset)
        drawPlateRim (g, area, cornerRadius, scale, darkEdge, lightEdge);
    else
        drawPlateRim (g, area, cornerRadius, scale, lightEdge, darkEdge);
}

//==============================================================================
void drawSurfaceMottle (juce::Graphics& g, juce::Rectangle<float> area, float scale,
                        juce::Colour light, juce::Colour dark, uint32_t seed, float alphaFloor)
{
    const auto left = juce::roundToInt (area.getX());
    const auto top = juce::roundToInt (area.getY());

    // Nothing is drawn for an empty area, an area starting left of or above the origin, or one
    // that lies wholly outside the clip.
    if (juce::roundToInt (area.getWidth()) <= 0 || juce::roundToInt (area.getHeight()) <= 0
         || left < 0 || top < 0 || ! g.clipRegionIntersects (area.getSmallestIntegerContainer()))
        return;

    // Flecks are tiny paths. Filling thousands of them one by one costs far more than the pixels
    // they touch, so they are gathered by their final colour (their alphas take only a few 8-bit
    // values) and each group is filled once. The clip is narrowed to the area first so each fill is
    // clipped against one rectangle rather than every rectangle of a partial repaint.
    juce::Graphics::ScopedSaveState saved (g);
    // The narrowed clip holds only until saved goes out of scope when the function returns, which
    // gives the caller its own clip back.
    g.reduceClipRegion (area.getSmallestIntegerContainer());

    // Cells are at least 6 px and 9 px at scale 1; the steps below vary between cell - 1 and cell
    // + 1, so flecks do not sit on a regular grid.
    const auto cell = juce::jmax (6, juce::roundToInt (9.0f * scale));
    const auto fleckRadius = juce::jmax (0.7f * scale, 0.6f);
    const auto rightEdge = juce::roundToInt (area.getRight());
    const auto bottomEdge = juce::roundToInt (area.getBottom());
    // Guards the fade division for areas less than 1 px tall.
    const auto heightForFade = juce::jmax (area.getHeight(), 1.0f);

    // groupFor searches this list in order, and it grows by one entry per distinct final colour.
    std::vector<std::pair<juce::Colour, juce::Path>> groups;

    const auto groupFor = [&groups] (juce::Colour colour) -> juce::Path&
    {
        for (auto& group : groups)
            if (group.first == colour)
                return group.second;

        groups.emplace_back (colour, juce::Path());
        return groups.back().second;
    };

    // row and column count steps from the area's top-left, not pixel positions, so the whole area
    // is walked on every call, even for a partial repaint, and the narrowed clip discards what
    // falls outside.
    uint32_t row = 0;

    for (auto y = top; y < bottomEdge; ++row)
    {
        uint32_t column = 0;

        for (auto x = left; x < rightEdge; column += 0x9e3779b9u)
        {
            const auto n = mixBits ((row * 0x85ebca6bu) ^ column ^ seed);
            // Fleck size is 4 to 5.35 design units, set by two hash bits: bits 16..17 equal to 2
            // give (4 + 0.9) x 1 = 4.9 at scale 1.
            const auto size = (4.0f + 0.45f * (float) ((n >> 16) & 3u)) * scale;
            const auto p = n ^ (n >> 16);
            // The offset range leaves room for the fleck inside its cell: cell 9 and size 4.9 give
            // 9 - 5 = 4, so offsets 0..3; a fleck as large as its cell keeps range 1 and offset 0.
            const auto range = (uint32_t) juce::jmax (1, cell - juce::roundToInt (size));
            const auto fleckX = (float) x + (float) (p % range);
            const auto fleckY = (float) y + (float) ((p >> 8) % range);

            // Flecks that would cross the exact right or bottom edge are skipped, not drawn
            // clipped.
            if (fleckX + size <= area.getRight() && fleckY + size <= area.getBottom())
            {
                // Fade is the fleck centre's fraction of the way down the area; with alphaFloor
                // 0.3 a fleck at the top keeps 30% of its colour's alpha and one halfway down
                // keeps 65%.
                const auto fade = juce::jlimit (0.0f, 1.0f, (fleckY + size * 0.5f - area.getY()) / heightForFade);
                const auto colour = (p & 1u) != 0 ? light : dark;
                groupFor (colour.withMultipliedAlpha (alphaFloor + (1.0f - alphaFloor) * fade))
                    .addRoundedRectangle (fleckX, fleckY, size, size, fleckRadius);
            }

            // The next column lies cell - 1, cell or cell + 1 px further on, chosen by the hash's
            // top byte.
            x += cell - 1 + (int) ((n >> 24) % 3u);
        }

        // Row steps come from a separate hash of the row counter, so every fleck in a row shares
        // one vertical step.
        auto m = mixBits ((seed ^ 0x51f15e5du) ^ (row * 0x9e3779b9u));
        m ^= m >> 16;
        y += cell - 1 + (int) (m % 3u);
    }

    // Each distinct colour is filled once as a single path, after every fleck has been gathered.
    for (const auto& [colour, flecks] : groups)
    {
        g.setColour (colour);
        g.fillPath (flecks);
    }
}

//==============================================================================
void drawSurfaceBackground (juce::Graphics& g, juce::Rectangle<int> bounds, juce::Rectangle<int> headerArea,
                            juce::Rectangle<int> browserArea, float scale)
{
    const auto area = bounds.toFloat();

    // The fixed dark diagonal gradient covers the whole bounds before any other layer.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1e1f20), area.getTopLeft(),
                                             juce::Colour (0xff161819), area.getBottomRight(), false));
    g.fillRect (area);

    drawSurfaceGrain (g, area, scale, juce::Colours::white.withAlpha (0.014f), juce::Colours::black.withAlpha (0.018f),
                      letterSeed ("RFNZ"), 11.0f, 1.0f);

    // The side panel reaches 8 design units above and below the browser area, rounded to whole
    // pixels, and is drawn as a square-cornered raised plate.
    const auto overhang = (float) scaledPixels (8.0f, scale);
    const auto panel = browserArea.toFloat().withY ((float) browserArea.getY() - overhang)
                                            .withHeight ((float) browserArea.getHeight() + 2.0f * overhang);
    fillMetalSurface (g, panel, 0.0f, scale, juce::Colour (0xff202021), juce::Colour (0xff19191a),
                      letterSeed ("SIDE"), false, 1.0f);

    // The footer line sits 40 design units above the bottom of the bounds.
    const auto footerTop = bounds.getBottom() - scaledPixels (40.0f, scale);

    g.setColour (parchmentColour.withAlpha (0.09f));
    // The divider runs down the browser's right edge from the header line toward the footer line.
    g.drawVerticalLine (browserArea.getRight(), (float) headerArea.getBottom(), (float) bounds.getBottom() - 40.0f * scale);

    g.setColour (parchmentColour.withAlpha (0.13f));
    g.drawHorizontalLine (headerArea.getBottom(), area.getX(), area.getRight());
    g.drawHorizontalLine (footerTop, area.getX(), area.getRight());
}

} // namespace rfenzo::ui
