/*
 * Paints one card of the surface's space list: a metal plate with a selection glow and hover wash,
 * a thumbnail from the owner's artwork or a drawn placeholder, title and descriptor text, download
 * progress, a pending dot, a selected check mark and the star of the favourite button lying over
 * it. The card reads everything from its owner: the presentation at its index, the scale, which
 * space is shown or previewed, and its own action button's position, which decides how much room
 * the text gets. Every size is written at scale 1 and multiplied by the surface scale.
 */
#include "editor/FenzoArtworkStore.h"
#include "editor/FenzoSurfacePaintKit.h"
#include "editor/FenzoSurfaceStyle.h"
#include "editor/FenzoSurfaceTextures.h"
#include "editor/FenzoUiPrototype.h"

namespace rfenzo::ui
{

void FenzoUiPrototype::SpaceCardButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // An index outside the owner's presentations paints nothing, leaving the button blank.
    if (index < 0 || (size_t) index >= owner.presentations.size())
        return;

    const auto& p = owner.presentations[(size_t) index];
    const auto s = owner.uiScale();
    const auto px = [s] (float n) { return scaledPixels (n, s); };

    const auto* preview = owner.downloadPreviewPresentation();
    // While a download preview is open, selection follows the previewed space; otherwise it
    // follows the space shown on the surface.
    const auto selected = preview != nullptr ? preview->id == p.id : owner.displayedSpaceForVisual() == p.id;
    const auto pending = owner.hasPendingForVisual() && owner.pendingSpaceForVisual() == p.id;

    // The card is inset by 0.75 scaled pixels: at scale 2 a 300 x 80 button gives a plate at (1.5,
    // 1.5) of 297 x 77.
    const juce::Rectangle<float> card (0.75f * s, 0.75f * s, juce::jmax ((float) getWidth() - 1.5f * s, 0.0f),
                                       juce::jmax ((float) getHeight() - 1.5f * s, 0.0f));
    const auto R = card.getRight(), B = card.getBottom();
    // The thumbnail keeps a 7 margin and is at most 80 wide; text starts 15 to its right and ends
    // 16 before the card's edge. At scale 1 on a 300 x 80 card the thumbnail is 80 x 64.5 at x
    // 7.75 and the text starts at 102.75, about 180 wide.
    const juce::Rectangle<float> thumbnail (card.getX() + 7.0f * s, card.getY() + 7.0f * s,
                                            juce::jmin (juce::jmax (card.getWidth() - 14.0f * s, 0.0f), 80.0f * s),
                                            juce::jmax (card.getHeight() - 14.0f * s, 0.0f));
    const auto X = thumbnail.getRight() + 15.0f * s;
    const auto textWidth = juce::roundToInt (R - 16.0f * s - X);

    // Plate, selection glow, outline and hover wash.
    fillMetalSurface (g, card, 4.0f * s, s, juce::Colour (selected ? 0xff463f31 : 0xff282928),
                      juce::Colour (selected ? 0xff322e26 : 0xff1e1f1f), letterSeed ("CARD") + (uint32_t) index, false, 1.0f);

    if (selected)
    {
        g.setGradientFill (juce::ColourGradient (brassColour.withAlpha (0.055f), card.getTopLeft(),
                                                 brassColour.withAlpha (0.0f), card.getBottomRight(), false));
        g.fillRoundedRectangle (card.reduced (s), 3.0f * s);
    }

    g.setColour (selected ? brassColour.withAlpha (0.92f) : parchmentColour.withAlpha (0.1f));
    // Keyboard focus thickens the outline whether or not the card is selected.
    g.drawRoundedRectangle (card, 4.0f * s, hasKeyboardFocus (false) ? 1.7f * s : 0.8f * s);

    if (highlighted || down)
    {
        g.setColour (juce::Colours::white.withAlpha (down ? 0.075f : 0.035f));
        g.fillRoundedRectangle (card.reduced (2.0f * s), 3.5f * s);
    }

    // Thumbnail.
    const auto& picture = owner.getArtwork (p.id);

    if (picture.isValid() && ! thumbnail.isEmpty())
    {
        // Id 3 is cropped around its picture's focus point, id 5 is fitted whole inside the
        // thumbnail, and every other picture fills it, cropped to its aspect.
        if (p.id == 3)
            drawArtworkSource (g, picture, thumbnail, chamberFocusCrop (picture, thumbnail), {}, 3.0f * s);
        else if (p.id == 5)
            drawAspectFitArtwork (g, picture, thumbnail, 3.0f * s);
        else
            drawAspectFillArtwork (g, picture, thumbnail, {}, 3.0f * s);
    }
    else if (! picture.isValid())
    {
        // The tinted plate with a peak outline appears only when there is no picture; a valid
        // picture with an empty thumbnail draws nothing here.
        g.setColour (p.accent.withAlpha (0.35f));
        g.fillRoundedRectangle (thumbnail, 3.0f * s);

        juce::Path peak;
        peak.startNewSubPath (thumbnail.getX() + 8.0f * s, thumbnail.getBottom() - 7.0f * s);
        peak.lineTo (thumbnail.getCentreX(), thumbnail.getY() + 7.0f * s);
        peak.lineTo (thumbnail.getRight() - 7.0f * s, thumbnail.getBottom() - 7.0f * s);
        g.setColour (parchmentColour.withAlpha (0.66f));
        g.strokePath (peak, juce::PathStrokeType (s));
    }

    // The thumbnail outline is drawn in every case, over the picture or the placeholder.
    g.setColour (parchmentColour.withAlpha (0.13f));
    g.drawRoundedRectangle (thumbnail, 3.0f * s, 0.8f * s);

    // Titles.
    const auto textX = juce::roundToInt (X);
    const auto descriptorFont = labelFont (juce::jmax (9.0f * s, 8.0f));
    g.setColour (parchmentColour.withAlpha (0.91f));
    g.setFont (displayFont (juce::jmax (15.0f * s, 12.0f), true));

    // Only the status card with its Retry button showing takes this layout; without the button it
    // falls through to the ordinary one.
    if (isLibraryStatusCard (p) && actionButton.isVisible())
    {
        // The library's status card with its Retry: one title line, then the reason wrapped into
        // the lines above the button (shortened at the end when it needs more; the tooltip has it all).
        const auto title = titleArea().withHeight (px (26));
        g.drawFittedText (p.shortTitle, title, juce::Justification::centredLeft, 1, 1.0f);

        const auto reason = juce::Rectangle<int> (textX, title.getBottom(), textWidth,
                                                  juce::jmax (0, actionButton.getY() - px (3) - title.getBottom()));
        // Each descriptor line takes 1.1 times the font height, so a 40-pixel gap with a 10-pixel
        // font holds 3 lines; with no whole line the reason is not drawn.
        const auto lines = (int) ((float) reason.getHeight() / (descriptorFont.getHeight() * 1.1f));

        if (lines > 0)
        {
            g.setColour (parchmentColour.withAlpha (0.78f));
            g.setFont (descriptorFont);
            g.drawFittedText (p.descriptors, reason, juce::Justification::topLeft, lines, 1.0f);
        }
    }
    else
    {
        g.drawFittedText (p.shortTitle, titleArea(), juce::Justification::centredLeft, 2, 0.75f);

        // In the downloads view a card's action button sits below the titles; on the shorter cards of a
        // long list it reaches up into the descriptor line, which then gives way to it.
        auto descriptorBand = juce::Rectangle<int> (textX, juce::roundToInt (card.getY() + 48.0f * s), textWidth, px (18));

        // For example a band from 48 to 66 with the action button at 60 shrinks to 12 high, and
        // the check below then hides the line if 12 is under the font height.
        if (actionButton.isVisible() && actionButton.getY() < descriptorBand.getBottom())
            descriptorBand.setBottom (juce::jmax (descriptorBand.getY(), actionButton.getY()));

        // On the shorter cards the selected mark rises beside the descriptor line, which then ends before it.
        if (selected && B - 21.0f * s < (float) descriptorBand.getBottom())
            descriptorBand.setRight (juce::jmax (descriptorBand.getX(), juce::roundToInt (R - 30.0f * s)));

        // The descriptor is drawn only when the shrunken band still holds a full line of the font;
        // otherwise it is left out rather than squeezed.
        if ((float) descriptorBand.getHeight() >= descriptorFont.getHeight())
        {
            g.setColour (parchmentColour.withAlpha (0.78f));
            g.setFont (descriptorFont);
            // A descriptor too long for its single line ends in an ellipsis.
            g.drawText (p.descriptors, descriptorBand, juce::Justification::centredLeft, true);
        }
    }

    // Download progress: a track near the bottom, with its percentage above it outside the downloads view.
    if (p.libraryStatus == FenzoLibraryStatus::downloading)
    {
        // In the downloads view the track sits 3 above the card's bottom with no label; elsewhere
        // it sits 15 above, leaving room for the percentage line over it.
        const auto inView = owner.downloadBrowserEnabled && owner.downloadsOnly;
        const juce::Rectangle<float> track (X, B + (inView ? -3.0f : -15.0f) * s, R - X - 14.0f * s, 2.0f * s);
        // A NaN or infinite progress draws an empty track; finite values are clamped to 0 to 1 for
        // the bar's length.
        const auto progress = std::isfinite (p.downloadProgress) ? p.downloadProgress : 0.0f;

        g.setColour (parchmentColour.withAlpha (0.25f));
        g.fillRoundedRectangle (track, s);
        g.setColour (p.accent);
        g.fillRoundedRectangle (track.withWidth (juce::jmax (track.getWidth() * juce::jlimit (0.0f, 1.0f, progress), 0.0f)), s);

        if (! inView)
        {
            g.setColour (brassColour.brighter (0.18f));
            g.setFont (labelFont (juce::jmax (7.5f * s, 8.0f)));
            g.drawText ("DOWNLOADING " + paint::percentText (p.downloadProgress),
                        juce::Rectangle<float> ((float) textX, track.getY() - 12.0f * s,
                                                (float) juce::roundToInt (track.getWidth()), 2.0f * s),
                        juce::Justification::centredLeft, false);
        }
    }

    // Pending dot and selected check mark.
    if (pending)
    {
        g.setColour (p.accent);
        // The dot is 6 across, vertically centred, with its left edge 15 in from the card's right
        // edge.
        g.fillEllipse (R - 15.0f * s, card.getY() + card.getHeight() / 2.0f - 3.0f * s, 6.0f * s, 6.0f * s);
    }

    if (selected)
    {
        // The mark is centred 20 from the right and 13 from the bottom, the spot that makes the
        // descriptor band end early on short selected cards.
        const auto cx = R - 20.0f * s, cy = B - 13.0f * s;
        const auto mark = juce::Rectangle<float> (16.0f * s, 16.0f * s).withCentre ({ cx, cy });
        g.setColour (brassColour.withAlpha (0.22f));
        g.fillEllipse (mark);
        g.setColour (brassColour.withAlpha (0.88f));
        g.drawEllipse (mark, s);

        juce::Path check;
        check.startNewSubPath (cx - 4.0f * s, cy);
        check.lineTo (cx - s, cy + 3.0f * s);
        check.lineTo (cx + 5.0f * s, cy - 4.0f * s);
        g.strokePath (check, paint::roundStroke (1.8f * s));
    }

    // The favourite star of the favourite button lying over this card.
    if ((size_t) index < owner.favoriteButtons.size())
    {
        const auto* favorite = owner.favoriteButtons[(size_t) index].get();

        if (favorite != nullptr && favorite->isVisible())
        {
            // The favourite button shares the card's parent, so its centre is moved into this
            // card's coordinates by subtracting the card's position.
            const auto centre = favorite->getBounds().toFloat().getCentre() - getPosition().toFloat();
            const auto star = paint::starPath (centre, 7.0f * s, 3.0f * s);
            const auto on = favorite->getToggleState();
            const auto held = favorite->isDown();

            // The star is filled only when it is on or held; otherwise only its outline shows,
            // heavier while held.
            if (on || held)
            {
                g.setColour (on ? brassColour : parchmentColour.withAlpha (favorite->isOver() ? 0.82f : 0.48f));
                g.fillPath (star);
            }

            g.setColour (on ? brassColour.brighter (0.22f) : parchmentColour.withAlpha (held ? 0.92f : 0.64f));
            g.strokePath (star, paint::roundStroke (held ? 1.5f * s : s));
        }
    }
}

} // namespace rfenzo::ui
