/*
 * Paints three parts of the editor surface: the hero panel, the macro strip together with the
 * footer band, and the output meter. The hero shows either the download preview or the space
 * currently displayed, with its artwork, text column and corner badges. The macro strip draws
 * dividers and value labels under the macro sliders. The meter draws a dB scale and two bars from
 * meterReading. Each method returns early when its area is outside the clip region, and every size
 * comes from design coordinates scaled by uiScale through scaledPixels.
 */
#include "editor/FenzoSurfacePaintKit.h"
#include "editor/FenzoSurfaceStyle.h"
#include "editor/FenzoSurfaceTextures.h"
#include "editor/FenzoUiPrototype.h"

#include <cmath>

namespace rfenzo::ui
{

namespace
{
    // Used only when the shown presentation's own description is empty; ids outside 0 to 5 share
    // the generic text.
    juce::String builtInDescription (FenzoSpaceId id)
    {
        switch (id)
        {
            case 0:  return "High stone arches gather reflections into a slow, spacious bloom with a dark lingering tail.";
            case 1:  return "Timber floors and treated walls frame a close, focused room with a controlled tail.";
            case 2:  return "Hard landings send reflections between floors, building a tall space with a rhythmic echo.";
            case 3:  return "Angled hard walls scatter a lively cluster of reflections into a compact, dense tail.";
            case 4:  return "Brick walls and a high ceiling create a broad, open field with clear early returns.";
            case 5:  return "A suspended metal surface blooms quickly into a bright, smooth tail.";
            default: return "A spacious acoustic setting with a clear onset and an extended, detailed tail.";
        }
    }

    // The text column beside the hero's picture: blocks fill it from the top, each taking at most its
    // own height of what is left.
    struct TextColumn
    {
        juce::Rectangle<int> remaining;

        juce::Rectangle<int> take (int maximumHeight)
        {
            // Clamping to what is left means blocks past the end of the column get zero height. At
            // design scale the blocks ask for 68 + 34 + 1 + 20 + 125 + 42 = 290 of the column's
            // 318, leaving 28 unused.
            return remaining.removeFromTop (juce::jmin (remaining.getHeight(), maximumHeight));
        }
    };
}

//==============================================================================
void FenzoUiPrototype::drawHero (juce::Graphics& g, juce::Rectangle<int> area) const
{
    // presentations must be non-empty before presentationFor is called below.
    if (area.isEmpty() || ! g.clipRegionIntersects (area) || presentations.empty())
        return;

    const auto s = uiScale();
    const auto px = [s] (float n) { return scaledPixels (n, s); };
    const auto bounds = area.toFloat();

    const auto* preview = downloadPreviewPresentation();
    // A download preview takes precedence over the displayed space.
    const auto& shown = preview != nullptr ? *preview : presentationFor (displayedSpaceForVisual());

    // Paper with its grain, mottle and rim.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffddd4c7), bounds.getX() + 0.42f * bounds.getWidth(),
                                             bounds.getY() + 0.42f * bounds.getHeight(), juce::Colour (0xffdad0c2),
                                             bounds.getRight(), bounds.getBottom(), true));
    g.fillRoundedRectangle (bounds, 6.0f * s);

    // Grain and mottle are kept 6 scaled pixels inside the rim.
    const auto paper = bounds.reduced (6.0f * s);
    drawSurfaceGrain (g, paper, s, juce::Colours::white.withAlpha (0.046f), inkColour.withAlpha (0.052f),
                      letterSeed ("PAPR"), 6.0f, 1.35f);
    drawSurfaceMottle (g, paper, s, juce::Colours::white.withAlpha (0.035f), inkColour.withAlpha (0.01f),
                       letterSeed ("PMOT"), 0.82f);
    drawPlateRim (g, bounds, 6.0f * s, s, juce::Colours::white.withAlpha (0.23f), inkColour.withAlpha (0.19f));
    g.setColour (inkColour.withAlpha (0.16f));
    g.drawRoundedRectangle (bounds, 6.0f * s, 1.0f);

    // The picture, with a PREVIEW badge when a downloadable pack is being previewed.
    const juce::Rectangle<int> art (px (355), px (102), px (542), px (318));
    drawArtwork (g, art, shown);

    if (preview != nullptr)
    {
        // The 8-pixel inset is not scaled. The badge is at most 85 by 20 design units and never
        // larger than the artwork minus 16 in either direction.
        const juce::Rectangle<float> badge ((float) art.getX() + 8.0f, (float) art.getY() + 8.0f,
                                            (float) juce::jmin (juce::jmax (art.getWidth() - 16, 0), px (85)),
                                            (float) juce::jmin (juce::jmax (art.getHeight() - 16, 0), px (20)));
        g.setColour (inkColour.withAlpha (0.85f));
        g.fillRoundedRectangle (badge, 4.0f * s);
        g.setColour (parchmentColour);
        g.setFont (labelFont (9.0f * s));
        g.drawText ("PREVIEW", badge, juce::Justification::centred, false);
    }

    // Title, descriptors, rule, description and library status beside the picture.
    TextColumn column { { px (929), px (102), px (226), px (318) } };

    g.setColour (inkColour.withAlpha (0.86f));
    // The title size is 3% of the hero width, kept between 20 and 26 scaled; for example, an
    // 800-pixel-wide hero at scale 1 gives 24.
    g.setFont (displayFont (juce::jlimit (20.0f * s, 26.0f * s, 0.03f * bounds.getWidth()), true));
    g.drawFittedText (shown.title, column.take (px (68)), juce::Justification::centredLeft, 2, 0.65f);

    g.setColour (graphiteColour);
    g.setFont (labelFont (10.0f * s));
    g.drawFittedText (shown.descriptors, column.take (px (34)), juce::Justification::centredLeft, 2, 0.72f);

    g.setColour (brassColour.withAlpha (0.78f));
    g.fillRect (column.take (px (1)));
    // An empty 20-unit gap below the brass rule.
    column.take (px (20));

    g.setColour (inkColour.withAlpha (0.84f));
    g.setFont (displayFont (14.0f * s, false));
    g.drawFittedText (shown.description.isNotEmpty() ? shown.description : builtInDescription (shown.id),
                      column.take (px (125)), juce::Justification::topLeft, 7, 0.95f);

    g.setColour (graphiteColour);
    g.setFont (labelFont (10.0f * s));
    g.drawFittedText (libraryStatusText (shown), column.take (px (42)), juce::Justification::centredLeft, 2, 0.82f);

    // In preview, the transition and download badges are not drawn.
    if (preview != nullptr)
        return;

    // Badges in the top-right corner: a running transition, covered by a missing saved space.
    const auto inset = px (14);
    const auto innerWidth = juce::jmax (area.getWidth() - 2 * inset, 0);
    const auto innerHeight = juce::jmax (area.getHeight() - 2 * inset, 0);

    // Each badge's right edge sits inset from the hero's right edge, and its width and height are
    // clamped to the hero minus both insets.
    const auto cornerBadge = [&] (int maximumWidth, int maximumHeight)
    {
        const auto w = juce::jmin (innerWidth, px ((float) maximumWidth));
        const auto h = juce::jmin (innerHeight, px ((float) maximumHeight));
        return juce::Rectangle<float> ((float) (area.getX() + inset + innerWidth - w), (float) (area.getY() + inset), (float) w, (float) h);
    };

    if (isTransitioningForVisual())
    {
        const auto badge = cornerBadge (152, 23);
        g.setColour (inkColour.withAlpha (0.78f));
        g.fillRoundedRectangle (badge, 11.0f * s);

        // The label sits above the progress track, which runs beneath it, so a longer label never
        // reaches the track; one wider than the badge is shortened with an ellipsis.
        const auto layout = paint::transitionBadgeLayout (badge, s);
        g.setColour (shown.accent);
        g.fillEllipse (layout.dot);

        g.setColour (parchmentColour);
        g.setFont (labelFont (8.4f * s));
        // The final true lets an over-long label end in an ellipsis.
        g.drawText (hasPendingForVisual() ? "PENDING SELECTION" : "TRANSITIONING", layout.text,
                    juce::Justification::centredLeft, true);

        g.setColour (parchmentColour.withAlpha (0.35f));
        g.fillRoundedRectangle (layout.track, 1.0f);
        g.setColour (shown.accent);
        // The filled track's width is the track width times the transition progress.
        g.fillRoundedRectangle (layout.track.withWidth (layout.track.getWidth() * transitionProgressForVisual()), 1.0f);
    }

    // Painted after the transition badge in the same corner, so it covers it.
    if (downloadRequired)
    {
        const auto badge = cornerBadge (290, 24);
        g.setColour (juce::Colour (0xff4a2f27).withAlpha (0.94f));
        g.fillRoundedRectangle (badge, 11.0f * s);
        g.setColour (brassColour.brighter (0.25f));
        g.setFont (labelFont (8.2f * s));
        g.drawFittedText (downloadRequiredText ((int) shown.packVersion), badge.reduced (4.0f, 0.0f).toNearestInt(),
                          juce::Justification::centred, 1, 0.8f);
    }
}

//==============================================================================
void FenzoUiPrototype::drawMacroStrip (juce::Graphics& g, juce::Rectangle<int> area) const
{
    const auto s = uiScale();
    const auto px = [s] (float n) { return scaledPixels (n, s); };

    // The strip body is painted only when its own area is in the clip; the footer below is checked
    // separately.
    if (! area.isEmpty() && g.clipRegionIntersects (area))
    {
        const auto bounds = area.toFloat();
        const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

        fillMetalSurface (g, bounds, 8.0f * s, s, juce::Colour (0xff2b2b28), juce::Colour (0xff232421), letterSeed ("CONS"), false, 1.0f);
        const auto deck = bounds.reduced (3.0f * s);
        drawSurfaceMottle (g, deck, s, juce::Colours::white.withAlpha (0.004f), juce::Colours::black.withAlpha (0.019f), letterSeed ("DECK"), 1.0f);
        drawSurfaceGrain (g, deck, s, juce::Colours::white.withAlpha (0.022f), juce::Colours::black.withAlpha (0.026f), letterSeed ("DECF"), 6.0f, 1.0f);

        g.setColour (parchmentColour.withAlpha (0.22f));
        g.drawRoundedRectangle (bounds, 8.0f * s, s);

        // Dividers: one line between the large and the small knobs, two between the large ones, six between the small ones.
        const auto left = x + px (11);
        // The horizontal rule spans the strip minus 11 design units on each side, and never goes
        // below 0.
        const auto span = juce::jmax (0, w - 2 * px (11));
        const auto rowLine = px (630);
        g.setColour (parchmentColour.withAlpha (0.13f));
        g.drawHorizontalLine (rowLine, (float) x + 9.0f * s, (float) (left + span));

        // Integer division spaces the dividers evenly: with a span of 700, the large row gets
        // lines at 233 and 466, and the small row at 100, 200 and so on up to 600.
        for (int k = 1; k <= 2; ++k)
            g.drawVerticalLine (left + k * (span / 3), (float) (y + px (13)) + 10.0f * s, (float) rowLine - 10.0f * s);

        for (int k = 1; k <= 6; ++k)
            g.drawVerticalLine (left + k * (span / 7), (float) rowLine + 8.0f * s, (float) (y + h) - 25.0f * s);

        for (int i = 0; i < numMacros; ++i)
        {
            // Macros 1, 2 and 7 are drawn with larger value text and a wider margin. Each value
            // label sits just below its slider and is widened by the margin on both sides.
            const auto large = i == 1 || i == 2 || i == 7;
            const auto margin = px (large ? 11.0f : 8.0f);
            const auto slider = macroSliders[(size_t) i].getBounds();

            g.setColour (parchmentColour.withAlpha (large ? 0.9f : 0.76f));
            g.setFont (labelFont ((large ? 11.5f : 8.5f) * s));
            g.drawText (macroValueText (i), slider.getX() - margin, slider.getBottom() + px (1), slider.getWidth() + 2 * margin,
                        px (large ? 22.0f : 17.0f), juce::Justification::centred, false);
        }
    }

    // The footer is its own band at the bottom of the surface. It is painted whenever that band is
    // in the clip, so a repaint of the bottom strip alone (a transition step) redraws it too.
    const auto footer = getLocalBounds().removeFromBottom (px (40));

    if (footer.isEmpty() || ! g.clipRegionIntersects (footer))
        return;

    const auto F = (float) footer.getY();
    fillMetalSurface (g, footer.toFloat(), 0.0f, s, juce::Colour (0xff212324), juce::Colour (0xff1b1c1d), letterSeed ("FOOT"), false, 1.0f);
    g.setColour (parchmentColour.withAlpha (0.14f));
    g.drawHorizontalLine (footer.getY(), 0.0f, (float) footer.getWidth());

    const auto transitioning = isTransitioningForVisual();
    // When several states apply, UNAVAILABLE wins over QUEUED, which wins over ENTERING.
    const auto state = downloadRequired       ? "UNAVAILABLE"
                     : hasPendingForVisual() ? "QUEUED"
                     : transitioning         ? "ENTERING"
                                             : "ACTIVE";
    // The dot is brass while a download is required or a transition is running, and green
    // otherwise, including QUEUED with no transition running.
    const auto dot = downloadRequired || transitioning ? brassColour : juce::Colour (0xff68d373);

    g.setColour (dot);
    g.fillEllipse (25.0f * s, F + (float) (px (40) / 2) - 3.5f * s, 7.0f * s, 7.0f * s);
    g.setColour (parchmentColour.withAlpha (0.78f));
    g.setFont (labelFont (9.0f * s));
    g.drawText (state, (int) (44.0f * s), footer.getY(), juce::jmax (0, (int) (100.0f * s)), px (40), juce::Justification::centredLeft, false);

    g.setColour (parchmentColour.withAlpha (0.08f));
    g.drawVerticalLine (px (455), F + 7.0f * s, (float) footer.getBottom() - 7.0f * s);

    g.setColour (parchmentColour.withAlpha (0.75f));
    // Shows the UI scale as a percentage, for example 1.25 as "125%".
    g.drawText (juce::String (juce::roundToInt (100.0f * s)) + "%", px (455), footer.getY(), px (535) - px (455), px (40),
                juce::Justification::centred, false);
}

//==============================================================================
void FenzoUiPrototype::drawWetMeter (juce::Graphics& g, juce::Rectangle<int> area) const
{
    const auto s = uiScale();
    const auto px = [s] (float n) { return scaledPixels (n, s); };
    const auto bounds = area.toFloat();

    // The clip test uses area grown by the 3-unit bezel, so a repaint that touches only the bezel
    // still draws the meter.
    if (area.isEmpty() || ! g.clipRegionIntersects (bounds.expanded (3.0f * s).getSmallestIntegerContainer()))
        return;

    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    // Bezel and face.
    const juce::Rectangle<float> bezel (x - 3.0f * s, y - 3.0f * s, juce::jmax (w + 6.0f * s, 0.0f), juce::jmax (h + 6.0f * s, 0.0f));
    fillMetalSurface (g, bezel, 6.0f * s, s, juce::Colour (0xff1b1c1b), juce::Colour (0xff121313), letterSeed ("METR"), true, 1.0f);
    g.setColour (juce::Colours::black.withAlpha (0.24f));
    g.drawRoundedRectangle (bezel, 6.0f * s, juce::jmax (0.9f * s, 0.7f));

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff1e2020), y, juce::Colour (0xff1e1e1f), y + h));
    g.fillRoundedRectangle (bounds, 5.0f * s);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.0031f), x, y + h / 2.0f,
                                             juce::Colours::white.withAlpha (0.0f), x + w / 2.0f, y + h / 2.0f, false));
    g.fillRoundedRectangle (bounds, 5.0f * s);

    const auto face = bounds.reduced (4.0f * s);
    drawSurfaceMottle (g, face, s, juce::Colours::white.withAlpha (0.0048f), juce::Colours::black.withAlpha (0.0304f), letterSeed ("METR"), 1.0f);
    drawSurfaceGrain (g, face, s, juce::Colours::white.withAlpha (0.005f), juce::Colours::black.withAlpha (0.03f), letterSeed ("RAIL"), 5.0f, 1.25f);
    g.setColour (parchmentColour.withAlpha (0.2f));
    g.drawRoundedRectangle (bounds, 5.0f * s, juce::jmax (s, 0.8f));

    g.setColour (parchmentColour.withAlpha (0.87f));
    g.setFont (labelFont (8.1f * s));
    g.drawText ("OUTPUT", area.getX() + px (8), area.getY() + px (7), juce::jmax (area.getWidth() - 2 * px (8), 0),
                juce::jmin (juce::jmax (area.getHeight() - 2 * px (7), 0), px (16)), juce::Justification::centred, false);

    // The dB scale: fixed design positions, 0 dB at the bars' top and -60 dB at their bottom (702 s).
    const auto barsBottom = 702.0f * s, barsHeight = 205.0f * s;
    // Linear from -60 dB at 702 s up to 0 dB at 497 s, the bars' top. For example, -30 dB lands
    // 102.5 s above the bottom.
    const auto heightOf = [&] (float decibels) { return barsBottom - barsHeight * (decibels + 60.0f) / 60.0f; };

    g.setFont (labelFont (6.8f * s));

    // The scale steps are uneven below -36; the lines at 0 and -60 are drawn brighter than the
    // rest.
    for (const auto value : { 0, -6, -12, -18, -24, -30, -36, -48, -60 })
    {
        const auto Y = heightOf ((float) value);
        g.setColour (parchmentColour.withAlpha (0.63f));
        g.drawText (juce::String (value), px (1094), juce::roundToInt (Y - 5.0f * s), juce::roundToInt ((float) px (29) - 4.0f * s), px (10),
                    juce::Justification::centredRight, false);
        g.setColour (parchmentColour.withAlpha (value == 0 || value == -60 ? 0.28f : 0.17f));
        g.drawHorizontalLine (juce::roundToInt (Y), 1125.0f * s, 1128.0f * s);
    }

    // The two bars with their fill, outline and channel letter: all drawn from the meter's reading.
    const std::pair<float, float> channels[] = { { 1129.0f * s, meterReading.leftDb }, { 1151.0f * s, meterReading.rightDb } };
    auto channelLetter = 'L';

    for (const auto& [barX, decibels] : channels)
    {
        const juce::Rectangle<float> bar (barX, 497.0f * s, 8.0f * s, barsHeight);
        g.setColour (juce::Colour (0xff141515));
        g.fillRect (bar.expanded (s));
        g.setColour (juce::Colour (0xff181918));
        g.fillRect (bar);

        // A bar is filled only when levels are valid and its channel is above
        // MeterReading::floorDb; otherwise it stays empty.
        if (levelsValid && decibels > MeterReading::floorDb)
        {
            const auto top = heightOf (decibels);
            g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xffbb9b62), top, juce::Colour (0xff94784c), bar.getBottom()));
            g.fillRect (bar.withTop (top));
        }

        g.setColour (juce::Colour (0xff272825));
        g.drawRect (bar, juce::jmax (0.8f * s, 0.6f));

        g.setColour (parchmentColour.withAlpha (0.56f));
        g.setFont (labelFont (6.7f * s));
        g.drawText (juce::String::charToString ((juce::juce_wchar) channelLetter), juce::roundToInt (bar.getX()), px (704),
                    juce::roundToInt (bar.getWidth()), px (12), juce::Justification::centred, false);
        // The letter switches after the first bar, so the bars are labelled L then R.
        channelLetter = 'R';
    }

    // Readout of the louder channel.
    const auto readout = levelsValid && meterReading.sounding
                           ? juce::String (juce::jmax (meterReading.leftDb, meterReading.rightDb), 1) + " dB"
                           : "-" + juce::String::charToString (0x221e) + " dB";

    g.setColour (parchmentColour.withAlpha (0.8f));
    g.setFont (labelFont (7.6f * s));
    g.drawText (readout, px (1097), px (721), px (79), px (20), juce::Justification::centred, false);
}

} // namespace rfenzo::ui
