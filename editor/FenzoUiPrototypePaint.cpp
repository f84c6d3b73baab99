/*
 * Paints the editor's own surfaces: the background, header, browser, hero, macro strip and wet
 * meter, in that order, each into the rectangle that resized stored. The header and browser code
 * reads each child button's bounds and its hover, held, toggle and enabled states. From those it
 * draws metal plates, press washes, outlines, labels and path-built icons where each button sits,
 * so the drawing follows the layout without owning it. Every length is a design unit times
 * uiScale. Static helpers at the end build the library status strings and the two embedded fonts
 * used elsewhere in the editor.
 */
#include "editor/FenzoSurfaceFonts.h"
#include "editor/FenzoSurfacePaintKit.h"
#include "editor/FenzoSurfaceStyle.h"
#include "editor/FenzoSurfaceTextures.h"
#include "editor/FenzoUiPrototype.h"

namespace rfenzo::ui
{

//==============================================================================
void FenzoUiPrototype::paint (juce::Graphics& g)
{
    // Order matters, because each later area draws over whatever came before it.
    drawBackground (g);
    drawHeader (g, headerArea);
    drawBrowser (g);
    drawHero (g, heroArea);
    drawMacroStrip (g, macroStripArea);
    drawWetMeter (g, wetMeterArea);
}

void FenzoUiPrototype::drawBackground (juce::Graphics& g) const
{
    // The background is given the header and browser rectangles as well as the full bounds.
    drawSurfaceBackground (g, getLocalBounds(), headerArea, browserArea, uiScale());
}

//==============================================================================
namespace
{
    using paint::heldHoverRest;
    using paint::roundStroke;

    // The previous and next arrows: a chevron, the next one with a short shaft.
    void drawArrowGlyph (juce::Graphics& g, juce::Rectangle<float> box, bool next, float s)
    {
        // a is the chevron's half-height; f flips its horizontal direction, so the previous arrow
        // points left and the next one points right.
        const auto cx = box.getCentreX(), cy = box.getCentreY();
        const auto a = 3.5f * s;
        const auto f = next ? a : -a;

        juce::Path chevron;
        chevron.startNewSubPath (cx - f, cy - a);
        chevron.lineTo (cx + f, cy);
        chevron.lineTo (cx - f, cy + a);
        g.strokePath (chevron, roundStroke (1.2f * s));

        if (next)
            g.drawLine (cx - 6.0f * s, cy, cx + 0.5f * s, cy, 1.2f * s);
    }

    // A hooked arrow: e = 1 turns back (undo), e = -1 forward (redo).
    void drawHistoryHook (juce::Graphics& g, juce::Point<float> centre, float e, float s)
    {
        // Multiplying every x offset by e mirrors the whole hook about the centre's vertical line.
        const auto cx = centre.x, cy = centre.y;
        const juce::Point<float> start (cx - 6.2f * s * e, cy - 3.6f * s);

        juce::Path hook;
        hook.startNewSubPath (start);
        hook.cubicTo (cx - 0.5f * s * e, cy - 7.0f * s, cx + 6.5f * s * e, cy - 4.5f * s, cx + 6.5f * s * e, cy + s);
        hook.cubicTo (cx + 6.5f * s * e, cy + 6.4f * s, cx + 0.5f * s * e, cy + 7.2f * s, cx - 3.5f * s * e, cy + 4.8f * s);
        g.strokePath (hook, roundStroke (1.2f * s));

        juce::Path head;
        // The arrowhead's tip is at the path's start, and its base lies 4.3 units toward the
        // centre.
        head.addTriangle (start, { start.x + 4.3f * s * e, start.y - 2.7f * s }, { start.x + 4.3f * s * e, start.y + 2.7f * s });
        g.fillPath (head);
    }

    void drawPadlock (juce::Graphics& g, juce::Point<float> centre, float s)
    {
        const auto cx = centre.x, cy = centre.y;
        // The body is a 10 by 7.5 rounded rectangle hanging below the centre; the shackle arches
        // above it, and a dot with a short line forms the keyhole.
        g.drawRoundedRectangle (cx - 5.0f * s, cy, 10.0f * s, 7.5f * s, 1.3f * s, 1.2f * s);

        juce::Path shackle;
        shackle.startNewSubPath (cx - 3.5f * s, cy);
        shackle.cubicTo (cx - 3.5f * s, cy - 5.2f * s, cx + 3.5f * s, cy - 5.2f * s, cx + 3.5f * s, cy);
        g.strokePath (shackle, roundStroke (1.2f * s));

        g.fillEllipse (cx - 0.8f * s, cy + 2.0f * s, 1.6f * s, 1.6f * s);
        g.drawLine (cx, cy + 3.2f * s, cx, cy + 5.0f * s, 0.9f * s);
    }

    void drawGear (juce::Graphics& g, juce::Point<float> centre, float s)
    {
        const auto point = [&] (float radius, float angle)
        {
            return juce::Point<float> (centre.x + radius * std::cos (angle), centre.y + radius * std::sin (angle));
        };

        juce::Path gear;

        // There are eight teeth, and the quarter-turn offset puts the first one at the top. Each
        // tooth is four points that rise from radius 6.6 to 8.5 and back, spread 0.35 radians
        // either side of its angle.
        for (int k = 0; k < 8; ++k)
        {
            const auto a = (float) k * juce::MathConstants<float>::twoPi / 8.0f - juce::MathConstants<float>::halfPi;
            const juce::Point<float> teeth[] = { point (6.6f * s, a - 0.35f), point (8.5f * s, a - 0.17f),
                                                 point (8.5f * s, a + 0.17f), point (6.6f * s, a + 0.35f) };

            for (const auto& p : teeth)
            {
                // Only the very first point starts the subpath; every other point is joined with
                // lineTo, so the gaps between teeth are straight runs at the inner radius.
                if (k == 0 && &p == teeth)
                    gear.startNewSubPath (p);
                else
                    gear.lineTo (p);
            }
        }

        // Closing the path joins the last tooth back to the first.
        gear.closeSubPath();
        g.strokePath (gear, roundStroke (1.15f * s));
        g.drawEllipse (centre.x - 2.7f * s, centre.y - 2.7f * s, 5.4f * s, 5.4f * s, 1.15f * s);
    }

    // The hover or press wash inside a button's bounds.
    void fillPressWash (juce::Graphics& g, const juce::Button& button, float s, float radius,
                        float heldAlpha, float hoverAlpha)
    {
        // Draws nothing at rest; while hovered, a held button gets brass and an unheld one gets
        // parchment, at the caller's alphas.
        if (! button.isOver())
            return;

        g.setColour (button.isDown() ? brassColour.withAlpha (heldAlpha) : parchmentColour.withAlpha (hoverAlpha));
        g.fillRoundedRectangle (button.getBounds().toFloat().reduced (s), radius);
    }

    bool hasPlace (const juce::Component& c)
    {
        // Callers use this to skip plates for controls that are hidden or that have been given
        // empty bounds.
        return c.isVisible() && ! c.getBounds().isEmpty();
    }

    juce::String sentenceCase (const juce::String& title)
    {
        // Lowercases everything and then capitalises only the first character, so an empty title
        // stays empty.
        const auto lower = title.toLowerCase();
        return lower.substring (0, 1).toUpperCase() + lower.substring (1);
    }
}

//==============================================================================
void FenzoUiPrototype::drawHeader (juce::Graphics& g, juce::Rectangle<int> area) const
{
    // Skipped when the header is empty or lies outside this repaint's clip region.
    if (area.isEmpty() || ! g.clipRegionIntersects (area))
        return;

    const auto s = uiScale();
    const auto px = [s] (float n) { return scaledPixels (n, s); };

    fillMetalSurface (g, area.toFloat(), 0.0f, s, juce::Colour (0xff1e1f20), juce::Colour (0xff141617),
                      letterSeed ("HEAD"), false, 1.0f);

    // Product title and subtitle.
    const auto textWidth = juce::jmax (0, area.getWidth() - 2 * px (25));
    // At scale 1 the text width is 1200 - 50 = 1150, so the title box starts at 25 and is 148
    // wide. The subtitle then starts at 173 and is at most 185 wide.
    const juce::Rectangle<int> titleBox (area.getX() + px (25), area.getY(), juce::jmin (textWidth, px (148)), area.getHeight());
    g.setColour (parchmentColour);
    g.setFont (displayFont (26.0f * s, true));
    g.drawText ("R-FENZO", titleBox, juce::Justification::centredLeft, true);

    g.setColour (parchmentColour.withAlpha (0.52f));
    g.setFont (labelFont (11.0f * s));
    g.drawText ("SPACE LIBRARY", titleBox.getRight(), area.getY(), juce::jmin (textWidth - titleBox.getWidth(), px (185)),
                area.getHeight(), juce::Justification::centredLeft, true);

    // Space selector: a well with the two arrows and the shown space's name.
    const auto& shown = presentationFor (displayedSpaceForVisual());
    // The well spans both arrow buttons placed by resized: it starts at the previous button's x of
    // 394 and ends at 742, which is the next button's right edge (698 + 44).
    const juce::Rectangle<int> well (px (394), px (17), px (348), px (34));
    const auto W = well.getWidth(), H = well.getHeight();

    fillMetalSurface (g, well.toFloat(), 4.0f * s, s, juce::Colour (0xff171919), juce::Colour (0xff0d0f0f),
                      letterSeed ("NAVI"), true, 1.0f);
    g.setColour (parchmentColour.withAlpha (0.11f));
    // The outline rectangle is inset half a pixel and is one pixel smaller on each axis, never
    // going negative.
    g.drawRoundedRectangle ({ (float) well.getX() + 0.5f, (float) well.getY() + 0.5f, (float) juce::jmax (W - 1, 0),
                              (float) juce::jmax (H - 1, 0) }, 4.0f * s, 0.8f * s);

    // Only a hovered arrow gets a plate: brass while held, faint parchment otherwise.
    for (const auto* arrow : { &previousSpaceButton, &nextSpaceButton })
    {
        if (! arrow->isOver())
            continue;

        const auto plate = arrow->getBounds().toFloat().reduced (s);
        g.setColour (arrow->isDown() ? brassColour.withAlpha (0.22f) : parchmentColour.withAlpha (0.08f));
        g.fillRoundedRectangle (plate, 3.0f * s);
        g.setColour (arrow->isDown() ? brassColour.withAlpha (0.8f) : parchmentColour.withAlpha (0.28f));
        g.drawRoundedRectangle (plate, 3.0f * s, s);
    }

    // G and N equal the two arrow buttons' design widths, 34 and 44, clamped so they fit inside a
    // narrow well.
    const auto G = juce::jmin (W, px (34));
    const auto N = juce::jmin (W - G, px (44));
    const juce::Rectangle<int> previousBox (well.getX(), well.getY(), G, H);
    const juce::Rectangle<int> nextBox (well.getRight() - N, well.getY(), N, H);

    g.setColour (heldHoverRest (previousSpaceButton, { brassColour, 0.98f }, { parchmentColour, 0.94f }, { parchmentColour, 0.72f }));
    drawArrowGlyph (g, previousBox.toFloat(), false, s);
    g.setColour (heldHoverRest (nextSpaceButton, { brassColour, 0.98f }, { parchmentColour, 0.94f }, { parchmentColour, 0.72f }));
    drawArrowGlyph (g, nextBox.toFloat(), true, s);

    g.setColour (parchmentColour.withAlpha (0.08f));
    // A one-pixel divider marks the left edge of the next arrow's box.
    g.fillRect (nextBox.getX(), well.getY(), 1, H);

    g.setColour (parchmentColour.withAlpha (0.9f));
    g.setFont (labelFont (13.0f * s));
    // The name fills the space between the arrow boxes, with a 4-pixel margin on each side, on a
    // single fitted line.
    g.drawFittedText (sentenceCase (shown.shortTitle), { well.getX() + G + 4, well.getY(), juce::jmax (0, W - G - N - 8), juce::jmax (H, 0) },
                      juce::Justification::centred, 1);

    // The A/B and UNDO/REDO pairs share one plate each.
    const auto drawPairPlate = [&] (const juce::TextButton& first, const juce::TextButton& second)
    {
        // If one button has empty bounds, the plate is just the other button's; otherwise it
        // covers both.
        const auto a = first.getBounds(), b = second.getBounds();
        const auto plate = a.isEmpty() ? b : b.isEmpty() ? a : a.getUnion (b);

        if (plate.isEmpty())
            return;

        // Adding the first button's x to the seed gives the two pair plates different seeds.
        fillMetalSurface (g, plate.toFloat(), 4.0f * s, s, juce::Colour (0xff1c1e1f), juce::Colour (0xff141616),
                          letterSeed ("GRPD") + (uint32_t) first.getX(), true, 1.0f);

        if (first.isOver() || second.isOver())
        {
            // If both buttons report hover, the first one's wash is drawn.
            const auto& concerned = first.isOver() ? first : second;
            fillPressWash (g, concerned, s, 3.0f * s, 0.2f, 0.07f);
        }

        const auto anyHeld = first.isDown() || second.isDown();
        const auto anyOver = first.isOver() || second.isOver();
        g.setColour (anyHeld ? brassColour.withAlpha (0.82f) : parchmentColour.withAlpha (anyOver ? 0.36f : 0.14f));
        g.drawRoundedRectangle (plate.toFloat(), 4.0f * s, 0.8f * s);
        // The divider inside the pair sits at the first button's right edge.
        g.fillRect (a.getRight(), plate.getY(), 1, plate.getHeight());
    };

    drawPairPlate (comparisonAButton, comparisonBButton);
    drawPairPlate (undoButton, redoButton);

    // Bypass, mix lock and settings each get their own plate, with a thicker outline while held.
    for (const auto* button : { &bypassButton, &mixLockButton, &settingsButton })
    {
        if (! hasPlace (*button))
            continue;

        const auto bounds = button->getBounds().toFloat();
        fillMetalSurface (g, bounds, 4.0f * s, s, juce::Colour (0xff1c1e1f), juce::Colour (0xff141616),
                          letterSeed ("PLAT") + (uint32_t) button->getX(), true, 1.0f);
        fillPressWash (g, *button, s, 3.0f * s, 0.2f, 0.07f);
        g.setColour (heldHoverRest (*button, { brassColour, 0.82f }, { parchmentColour, 0.36f }, { parchmentColour, 0.14f }));
        g.drawRoundedRectangle (bounds, 4.0f * s, button->isDown() ? 1.2f * s : 0.8f * s);
    }

    // Which comparison slot is loaded, and bypass.
    const auto* activeSlot = comparisonAButton.getToggleState() ? &comparisonAButton
                           : comparisonBButton.getToggleState() ? &comparisonBButton : nullptr;

    if (activeSlot != nullptr)
    {
        g.setColour (brassColour.withAlpha (0.5f));
        g.drawRoundedRectangle (activeSlot->getBounds().toFloat().reduced (s), 3.0f * s, s);
    }

    if (bypassButton.getToggleState())
    {
        g.setColour (brassColour.withAlpha (0.58f));
        g.drawRoundedRectangle (bypassButton.getBounds().toFloat().reduced (s), 3.0f * s, s);
    }

    g.setFont (labelFont (13.0f * s));

    for (const auto* slot : { &comparisonAButton, &comparisonBButton })
    {
        g.setColour (slot->getToggleState() ? brassColour.withAlpha (0.96f) : parchmentColour.withAlpha (0.45f));
        g.drawText (slot == &comparisonAButton ? "A" : "B", slot->getBounds(), juce::Justification::centred, false);
    }

    // A short slash across the A button's right edge separates the two letters.
    const auto aBounds = comparisonAButton.getBounds().toFloat();
    g.setColour (parchmentColour.withAlpha (0.34f));
    g.drawLine (aBounds.getRight() - 3.0f * s, aBounds.getCentreY() + 4.0f * s,
                aBounds.getRight() + 3.0f * s, aBounds.getCentreY() - 4.0f * s, s);

    g.setColour (bypassButton.getToggleState() ? brassColour.withAlpha (0.96f) : parchmentColour.withAlpha (0.78f));
    g.setFont (labelFont (12.0f * s));
    g.drawText ("BYPASS", bypassButton.getBounds(), juce::Justification::centred, false);

    // Undo and redo drop to 0.24 alpha when disabled.
    g.setColour (parchmentColour.withAlpha (undoButton.isEnabled() ? 0.64f : 0.24f));
    drawHistoryHook (g, undoButton.getBounds().toFloat().getCentre(), 1.0f, s);
    g.setColour (parchmentColour.withAlpha (redoButton.isEnabled() ? 0.64f : 0.24f));
    drawHistoryHook (g, redoButton.getBounds().toFloat().getCentre(), -1.0f, s);

    if (mixLockButton.getToggleState())
    {
        g.setColour (brassColour.withAlpha (0.65f));
        g.drawRoundedRectangle (mixLockButton.getBounds().toFloat().reduced (s), 3.0f * s, s);
    }

    // The padlock and the gear are drawn in this one parchment tone, whatever the button states.
    g.setColour (parchmentColour.withAlpha (0.68f));
    drawPadlock (g, mixLockButton.getBounds().toFloat().getCentre(), s);
    drawGear (g, settingsButton.getBounds().toFloat().getCentre(), s);
}

//==============================================================================
void FenzoUiPrototype::drawBrowser (juce::Graphics& g) const
{
    const auto s = uiScale();
    const auto px = [s] (float n) { return scaledPixels (n, s); };
    const auto area = browserArea;

    // The check area grows by 4 units because the heading is drawn 3 units above the browser's top
    // edge.
    if (area.expanded (px (4)).isEmpty() || ! g.clipRegionIntersects (area.expanded (px (4))))
        return;

    g.setColour (brassColour.withAlpha (0.94f));
    g.setFont (labelFont (15.0f * s));
    // The heading reads DOWNLOADS while downloadsOnly is set, and its box is at most 19 units
    // tall.
    g.drawText (downloadsOnly ? "DOWNLOADS" : "LIBRARY",
                juce::Rectangle<int> (area.getX() + px (18), area.getY() - px (3), juce::jmax (0, area.getWidth() - 2 * px (18)),
                                      juce::jmin (juce::jmax (area.getHeight(), 0), px (19))),
                juce::Justification::centredLeft, true);

    // Field wells: the search field, then the three drop-down filters.
    for (const auto* field : { &searchButton, &typeFilterButton, &sizeFilterButton, &characterFilterButton })
    {
        if (! hasPlace (*field))
            continue;

        // The search field gets a magnifier and left-aligned text; the three filters get centred
        // text and a drop-down chevron.
        const auto search = field == &searchButton;
        const auto bounds = field->getBounds().toFloat();
        const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

        // The field's y is added to the seed, so the search row and the filter row differ, while
        // the three filters, which share y 138, share one seed.
        fillMetalSurface (g, bounds, 3.0f * s, s, juce::Colour (0xff181a1a), juce::Colour (0xff101212),
                          letterSeed ("TOOL") + (uint32_t) field->getY(), true, 1.0f);
        fillPressWash (g, *field, s, 2.5f * s, 0.19f, 0.07f);
        g.setColour (heldHoverRest (*field, { brassColour, 0.78f }, { parchmentColour, 0.34f }, { parchmentColour, 0.17f }));
        g.drawRoundedRectangle (bounds, 3.0f * s, field->isDown() ? 1.2f * s : 0.8f * s);

        if (search)
        {
            const auto cx = x + 16.0f * s, cy = y + h / 2.0f - s;
            g.setColour (parchmentColour.withAlpha (0.7f));
            g.drawEllipse (cx - 5.5f * s, cy - 5.5f * s, 11.0f * s, 11.0f * s, 1.2f * s);
            g.drawLine (cx + 3.8f * s, cy + 3.8f * s, cx + 8.3f * s, cy + 8.3f * s, 1.2f * s);
        }

        const auto textColour = parchmentColour.withAlpha (0.8f);
        // Text starts 25 units further right in the search field to clear the magnifier, and stops
        // 19 units short of the right edge in filters to clear the chevron.
        const auto textLeft = x + 9.0f * s + (search ? 25.0f * s : 0.0f);
        const auto textRight = x + w - (search ? 8.0f : 19.0f) * s;
        g.setColour (textColour);
        g.setFont (labelFont ((search ? 11.5f : 10.0f) * s));
        // Only the word SEARCH is recased; text may be squeezed to 72% width on one line before it
        // is truncated.
        g.drawFittedText (field->getButtonText().replace ("SEARCH", "Search"),
                          juce::Rectangle<float> (textLeft, y, juce::jmax (0.0f, textRight - textLeft), h).toNearestInt(),
                          search ? juce::Justification::centredLeft : juce::Justification::centred, 1, 0.72f);

        if (! search)
        {
            // The downward chevron is centred 10 units in from the field's right edge.
            const auto cx = x + w - 10.0f * s, cy = y + h / 2.0f;
            juce::Path chevron;
            chevron.startNewSubPath (cx - 3.5f * s, cy - 1.75f * s);
            chevron.lineTo (cx, cy + 1.75f * s);
            chevron.lineTo (cx + 3.5f * s, cy - 1.75f * s);
            g.strokePath (chevron, juce::PathStrokeType (s));
        }
    }

    // FAVORITES and LIST tabs at the browser's foot.
    if (hasPlace (favoritesButton))
    {
        const auto bounds = favoritesButton.getBounds().toFloat();
        fillMetalSurface (g, bounds, 3.0f * s, s, juce::Colour (0xff202122), juce::Colour (0xff202122),
                          letterSeed ("TABF"), true, 1.0f);
        drawSurfaceGrain (g, bounds.reduced (2.0f * s), s, juce::Colours::white.withAlpha (0.006f),
                          juce::Colours::transparentBlack, letterSeed ("FAVG"), 2.0f, 1.45f);
    }

    if (hasPlace (listButton))
        fillMetalSurface (g, listButton.getBounds().toFloat(), 3.0f * s, s, juce::Colour (0xff1c1d1e), juce::Colour (0xff1e1f20),
                          letterSeed ("TABL"), true, 0.75f);

    for (const auto* tab : { &favoritesButton, &listButton })
    {
        if (! hasPlace (*tab))
            continue;

        fillPressWash (g, *tab, s, 2.5f * s, 0.22f, 0.08f);
        g.setColour (heldHoverRest (*tab, { brassColour, 0.85f }, { parchmentColour, 0.36f }, { parchmentColour, 0.16f }));
        g.drawRoundedRectangle (tab->getBounds().toFloat(), 3.0f * s, 0.8f * s);
    }

    // Priority runs from held, to the favourites-only filter being on, to hover, and finally to
    // the dimmed rest colour.
    const auto glyphColour = favoritesButton.isDown() ? brassColour.brighter (0.25f)
                           : favoritesOnly             ? brassColour
                           : favoritesButton.isOver()  ? brassColour.brighter (0.14f)
                                                       : brassColour.withAlpha (0.83f);
    g.setColour (glyphColour);

    if (hasPlace (favoritesButton))
        g.strokePath (paint::starPath (favoritesButton.getBounds().toFloat().getCentre(), 8.0f * s, 3.5f * s),
                      juce::PathStrokeType (s, juce::PathStrokeType::mitered));

    if (hasPlace (listButton))
    {
        const auto centre = listButton.getBounds().toFloat().getCentre();
        // Three lines of 15, 12 and 9 units, 5 units apart, with a small bar to the right of the
        // shortest one.
        const auto x0 = centre.x - 8.0f * s, cy = centre.y;
        g.drawLine (x0, cy - 5.0f * s, x0 + 15.0f * s, cy - 5.0f * s, 1.2f * s);
        g.drawLine (x0, cy, x0 + 12.0f * s, cy, 1.2f * s);
        g.drawLine (x0, cy + 5.0f * s, x0 + 9.0f * s, cy + 5.0f * s, 1.2f * s);
        g.fillRoundedRectangle (x0 + 12.0f * s, cy + 4.0f * s, 3.0f * s, 2.0f * s, 0.6f * s);
    }
}

//==============================================================================
juce::String FenzoUiPrototype::libraryStatusText (const FenzoSpacePresentation& p)
{
    juce::String text;

    // notConfigured uses statusDetail as its base text when there is one, and a fixed message
    // otherwise.
    switch (p.libraryStatus)
    {
        case FenzoLibraryStatus::installed:           text = "INSTALLED"; break;
        case FenzoLibraryStatus::availableToDownload: text = "AVAILABLE TO DOWNLOAD"; break;
        case FenzoLibraryStatus::downloading:         text = "DOWNLOADING " + paint::percentText (p.downloadProgress); break;
        case FenzoLibraryStatus::updateAvailable:     text = "UPDATE AVAILABLE"; break;
        case FenzoLibraryStatus::unavailable:         text = p.repairable ? "REPAIR REQUIRED" : "SPACE UNAVAILABLE"; break;
        case FenzoLibraryStatus::notConfigured:       text = p.statusDetail.isNotEmpty() ? p.statusDetail
                                                                                         : juce::String ("LIBRARY DOWNLOADS ARE NOT CONFIGURED"); break;
        case FenzoLibraryStatus::needsAttention:      text = "DOWNLOAD NEEDS ATTENTION"; break;
        case FenzoLibraryStatus::comingSoon:          text = "Coming soon"; break;
        default: break;   // a status this build does not know: no base text
    }

    // A nonzero pack version is appended on the same line after a separator, so an installed pack
    // 3 reads INSTALLED, the separator, then VERSION 3.
    if (p.packVersion != 0)
        text << "  " << juce::String::charToString (0x00b7) << "  VERSION " << juce::String (p.packVersion);

    // Any other status shows statusDetail on a second line; for notConfigured the detail is
    // already the base text, so it is not shown twice.
    if (p.statusDetail.isNotEmpty() && p.libraryStatus != FenzoLibraryStatus::notConfigured)
        text << "\n" << p.statusDetail;

    return text;
}

juce::String FenzoUiPrototype::downloadRequiredText (int packVersion)
{
    const auto separator = " " + juce::String::charToString (0x00b7) + " ";
    juce::String text ("SPACE UNAVAILABLE");

    // Versions below 1 leave out the PACK part: version 2 gives SPACE UNAVAILABLE, PACK 2 and DRY
    // joined by the separator, while version 0 gives only SPACE UNAVAILABLE and DRY.
    if (packVersion >= 1)
        text << separator << "PACK " << juce::String (packVersion);

    return text + separator + "DRY";
}

// Heights below 8 are raised to 8, so at scale 0.8 a 9.5-unit label becomes 8 rather than 7.6;
// kerning is widened by a factor of 0.08.
juce::Font FenzoUiPrototype::labelFont (float height)
{
    // The embedded sans-serif stands in for Arial, which not every machine has.
    return juce::Font (embeddedTypeface (SurfaceFace::sans, false))
               .withHeight (juce::jmax (height, 8.0f))
               .withExtraKerningFactor (0.08f);
}

// drawHeader uses this font at 26 units, bold, for the product title.
juce::Font FenzoUiPrototype::displayFont (float height, bool bold)
{
    // The embedded serif stands in for Georgia.
    return juce::Font (embeddedTypeface (SurfaceFace::serif, bold)).withHeight (height);
}

} // namespace rfenzo::ui
