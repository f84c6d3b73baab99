/*
 * Decodes the six embedded pictures of the built-in spaces on first request and keeps them for the
 * rest of the process, counting each decode attempt. The drawing helpers all clip to a rounded
 * rectangle and scale the image with an affine transform. Aspect-fill first works out a centred
 * source crop of the area's aspect and hands it to drawArtworkSource. Aspect-fit centres the whole
 * picture over a fill of its top-left pixel's colour and feathers the edges of pillar boxes. When
 * no picture is valid, the placeholder draws one of four pictograms under a staggered dot screen.
 */
#include "editor/FenzoArtworkStore.h"

#include "editor/FenzoSurfaceStyle.h"

#include <RFenzoUiPrototypeArtData.h>

#include <array>
#include <atomic>

namespace rfenzo::ui
{

namespace
{
    // Counts decode attempts, failed ones included; it is atomic so it can be read from any
    // thread.
    std::atomic<int> decodeCount { 0 };

    struct ArtworkStore
    {
        ArtworkStore()
        {
            // The order here is the list position builtInArtwork takes: 0 cathedral through 5
            // plate.
            const std::array<std::pair<const char*, int>, 6> resources { {
                { RFenzoUiPrototypeArtData::cathedral_v2_realism_png,                RFenzoUiPrototypeArtData::cathedral_v2_realism_pngSize },
                { RFenzoUiPrototypeArtData::studio_room_v2_realism_png,              RFenzoUiPrototypeArtData::studio_room_v2_realism_pngSize },
                { RFenzoUiPrototypeArtData::concrete_stair_v2_realism_png,           RFenzoUiPrototypeArtData::concrete_stair_v2_realism_pngSize },
                { RFenzoUiPrototypeArtData::chamber_v3_echo_chamber_candidate_png,   RFenzoUiPrototypeArtData::chamber_v3_echo_chamber_candidate_pngSize },
                { RFenzoUiPrototypeArtData::second_floor_signature_v3_capture_png,   RFenzoUiPrototypeArtData::second_floor_signature_v3_capture_pngSize },
                { RFenzoUiPrototypeArtData::silver_resonator_emt140_v1_graphite_png, RFenzoUiPrototypeArtData::silver_resonator_emt140_v1_graphite_pngSize } } };

            for (size_t i = 0; i < resources.size(); ++i)
            {
                // A PNG that fails to decode leaves an invalid image in its slot, which callers
                // treat as "no picture".
                images[i] = juce::ImageFileFormat::loadFrom (resources[i].first, (size_t) resources[i].second);
                ++decodeCount;
            }
        }

        std::array<juce::Image, 6> images;
    };

    // Callers wrap this in a saved state, so the narrowed clip ends with their drawing.
    void clipToRoundedArea (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius)
    {
        juce::Path outline;
        outline.addRoundedRectangle (area, cornerRadius);
        g.reduceClipRegion (outline);
    }
}

const juce::Image& nullArtwork()
{
    // A single default-constructed (invalid) image, so callers can always receive a reference that
    // outlives them.
    static const juce::Image none;
    return none;
}

const juce::Image& builtInArtwork (int position)
{
    // Out-of-range positions return before the store is touched, so they never start the decoding.
    if (position < 0 || position > 5)
        return nullArtwork();

    // Built on the first valid request; function-local statics are initialised exactly once even
    // when several threads get here together.
    static const ArtworkStore store;
    return store.images[(size_t) position];
}

int decodedArtworkCount() noexcept
{
    return decodeCount.load();
}

//==============================================================================
void drawAspectFitArtwork (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, float cornerRadius)
{
    if (! image.isValid())
        return;

    // The clip, colour and opacity set below are undone when this goes out of scope.
    juce::Graphics::ScopedSaveState saved (g);
    clipToRoundedArea (g, area, cornerRadius);

    // The corner colour fills the letter- or pillar-box bars, so the bars blend with the picture's
    // own border.
    const auto corner = image.getPixelAt (0, 0);
    g.setColour (corner);
    g.fillRect (area);

    // Scales the image to fit wholly inside the area with its aspect kept, then centres it: a
    // 400×300 image in a 200×100 area becomes about 133×100 at x offset about 33.
    const auto placed = juce::RectanglePlacement (juce::RectanglePlacement::centred)
                            .appliedTo (image.getBounds().toFloat(), area);
    g.setOpacity (1.0f);
    g.drawImageTransformed (image, juce::AffineTransform::scale (placed.getWidth() / (float) image.getWidth(),
                                                                 placed.getHeight() / (float) image.getHeight())
                                       .translated (placed.getX(), placed.getY()));

    // The picture is narrower than the area, so bars lie at its left and right; the half-pixel
    // margin ignores rounding slack.
    if (placed.getX() > area.getX() + 0.5f)
    {
        // Feather width is 8 % of the smaller side, capped at 14: for 133×100 that is min(10.7, 8,
        // 14) = 8.
        const auto feather = juce::jmin (0.08f * placed.getWidth(), 0.08f * placed.getHeight(), 14.0f);
        const auto clear = corner.withAlpha (0.0f);

        // Over the picture's left edge, the colour fades from the bar colour to transparent across
        // the feather width.
        g.setGradientFill (juce::ColourGradient::horizontal (corner, placed.getX(), clear, placed.getX() + feather));
        g.fillRect (placed.withWidth (feather));

        // Mirrors the left fade onto the picture's right edge.
        g.setGradientFill (juce::ColourGradient::horizontal (clear, placed.getRight() - feather, corner, placed.getRight()));
        g.fillRect (placed.withTrimmedLeft (placed.getWidth() - feather));
    }
}

void drawArtworkSource (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area,
                        juce::Rectangle<float> source, juce::Colour, float cornerRadius)
{
    if (! image.isValid())
        return;

    // The source rectangle is rounded to whole pixels before cropping, so fractional crops lose up
    // to half a pixel per edge.
    const juce::Rectangle<int> crop (juce::roundToInt (source.getX()), juce::roundToInt (source.getY()),
                                     juce::roundToInt (source.getWidth()), juce::roundToInt (source.getHeight()));
    const auto part = image.getClippedImage (crop);

    // An empty crop or area would make the scale below divide by zero or draw nothing.
    if (! part.isValid() || area.isEmpty())
        return;

    juce::Graphics::ScopedSaveState saved (g);
    clipToRoundedArea (g, area, cornerRadius);
    g.setOpacity (1.0f);
    // Scales the crop independently in x and y, so it fills the area exactly even when the aspects
    // differ.
    g.drawImageTransformed (part, juce::AffineTransform::scale (area.getWidth() / (float) part.getWidth(),
                                                                area.getHeight() / (float) part.getHeight())
                                      .translated (area.getX(), area.getY()));
}

void drawAspectFillArtwork (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area,
                            juce::Colour colour, float cornerRadius)
{
    // A zero height would make the aspect below infinite.
    if (! image.isValid() || area.getHeight() <= 0.0f)
        return;

    const auto iw = (float) image.getWidth();
    const auto ih = (float) image.getHeight();
    const auto aspect = area.getWidth() / area.getHeight();

    // Areas narrower than the picture keep its full height and crop the sides; wider ones keep the
    // full width and crop top and bottom. A 200×100 area (aspect 2) over a 1000×1000 picture takes
    // 1000×500 starting at y 250.
    const auto source = aspect < iw / ih ? juce::Rectangle<float> ((iw - aspect * ih) / 2.0f, 0.0f, aspect * ih, ih)
                                         : juce::Rectangle<float> (0.0f, (ih - iw / aspect) / 2.0f, iw, iw / aspect);
    drawArtworkSource (g, image, area, source, colour, cornerRadius);
}

juce::Rectangle<float> chamberFocusCrop (const juce::Image& picture, juce::Rectangle<float> thumbnail)
{
    const auto iw = (float) picture.getWidth(), ih = (float) picture.getHeight();

    // An empty thumbnail has no aspect, so the crop is an empty rectangle.
    if (thumbnail.getWidth() <= 0.0f || thumbnail.getHeight() <= 0.0f)
        return {};

    // For a 1600×1000 picture and a 160×90 thumbnail: sh = 640 and sw = 160 × 640 / 90 ≈ 1138,
    // which fits the width.
    auto sh = 0.64f * ih;
    auto sw = thumbnail.getWidth() * sh / thumbnail.getHeight();

    if (sw > iw)
    {
        sw = iw;
        sh = thumbnail.getHeight() * iw / thumbnail.getWidth();
    }

    // The limits keep the crop inside the picture, and jmax stops the upper limit going negative
    // when the crop fills the picture. In the example, sx = 904 − 569 ≈ 335 and sy = 620 − 320 =
    // 300, both inside their ranges.
    const auto sx = juce::jlimit (0.0f, juce::jmax (0.0f, iw - sw), 0.565f * iw - sw / 2.0f);
    const auto sy = juce::jlimit (0.0f, juce::jmax (0.0f, ih - sh), 0.62f * ih - sh / 2.0f);
    return { sx, sy, sw, sh };
}

//==============================================================================
namespace
{
    // Five arches, each 0.16 of the width and starting at the listed fractions, with straight
    // sides and a cubic top, plus an outlined rectangle 0.12 of the width wide and 0.74 of the
    // height tall.
    void drawArches (juce::Graphics& g, float x, float y, float w, float h, float s)
    {
        const auto bottom = y + h;

        for (auto k : { 0.08f, 0.29f, 0.5f, 0.71f, 0.92f })
        {
            const auto left = x + k * w;
            const auto right = left + 0.16f * w;
            juce::Path arch;
            arch.startNewSubPath (left, bottom - 14.0f * s);
            arch.lineTo (left, y + 0.48f * h);
            arch.cubicTo (left, y + 6.0f * s, right, y + 6.0f * s, right, y + 0.48f * h);
            arch.lineTo (right, bottom - 14.0f * s);
            g.strokePath (arch, juce::PathStrokeType (1.4f * s));
        }

        g.drawRect (juce::Rectangle<float> (x + 0.44f * w, y + 0.13f * h,
                                            juce::jmax (w - 0.88f * w, 0.0f), juce::jmax (h - 0.26f * h, 0.0f)), s);
    }

    // Seven outlined panels spaced w/7 apart, each w/8 wide so gaps remain, then a rounded bar
    // with nine dots along it.
    void drawPanels (juce::Graphics& g, float x, float y, float w, float h, float s)
    {
        const auto bottom = y + h;

        for (int k = 0; k < 7; ++k)
            g.drawRect (juce::Rectangle<float> (x + (float) k * w / 7.0f, y + 14.0f * s, w / 8.0f, 0.52f * h), s);

        g.drawRoundedRectangle (x + 0.26f * w, bottom - 38.0f * s, 0.48f * w, 20.0f * s, 4.0f * s, 1.2f * s);

        for (int k = 0; k < 9; ++k)
            g.fillEllipse (x + 0.31f * w + (float) k * 0.047f * w, bottom - 33.0f * s, 2.5f * s, 2.5f * s);
    }

    void drawStair (juce::Graphics& g, float x, float y, float w, float h, float s)
    {
        const auto bottom = y + h;
        const auto run = 0.58f * w / 8.0f;
        const auto rise = 0.075f * h;

        // Eight steps, each one run to the right and one rise higher than the last, climbing to
        // the right.
        for (int k = 0; k < 8; ++k)
            g.drawRect (juce::Rectangle<float> (x + 0.2f * w + (float) k * run, bottom - 18.0f * s - (float) k * rise, run, rise), s);

        // This colour change lasts past the stair; drawArtworkPlaceholder sets the dot-screen
        // colour again after the switch.
        g.setColour (inkColour.withAlpha (0.6f));
        g.drawLine (x + 0.18f * w, bottom - 12.0f, x + 0.69f * w, y + 12.0f * s, 1.3f * s);
    }

    // An arched outline with a line hanging from its top to a filled disc near the bottom.
    void drawHangingPlate (juce::Graphics& g, float x, float y, float w, float h, float s)
    {
        const auto bottom = y + h;
        juce::Path plate;
        plate.startNewSubPath (x + 0.12f * w, bottom - 12.0f * s);
        plate.cubicTo (x + 0.1f * w, y + 6.0f * s, x + 0.9f * w, y + 6.0f * s, x + 0.88f * w, bottom - 12.0f * s);
        g.strokePath (plate, juce::PathStrokeType (1.5f * s));

        g.drawLine (x + 0.5f * w, y + 13.0f * s, x + 0.5f * w, bottom - 58.0f * s, s);
        g.fillEllipse (x + 0.5f * w - 7.0f * s, bottom - 59.0f * s, 14.0f * s, 14.0f * s);
    }
}

void drawArtworkPlaceholder (juce::Graphics& g, juce::Rectangle<int> area, int id, juce::Colour accent, float s)
{
    const auto bounds = area.toFloat();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    g.setColour (accent.withAlpha (0.18f));
    g.fillRoundedRectangle (bounds, 4.0f * s);

    g.setColour (inkColour.withAlpha (0.54f));

    switch (id)
    {
        case 0:  drawArches (g, x, y, w, h, s); break;
        case 1:  drawPanels (g, x, y, w, h, s); break;
        case 2:  drawStair (g, x, y, w, h, s); break;
        // Every id other than 0, 1 and 2, negatives included, gets the hanging plate.
        default: drawHangingPlate (g, x, y, w, h, s); break;
    }

    // A fine dot screen over the pictogram, every other row shifted by half a step.
    g.setColour (inkColour.withAlpha (0.12f));
    // The steps are held to at least 5 and 12, so both loops below always advance even at tiny
    // scales.
    const auto rowStep = (float) (scaledPixels (10.0f, s) < 6 ? 5 : scaledPixels (10.0f, s));
    const auto dotStep = (float) (scaledPixels (23.0f, s) < 13 ? 12 : scaledPixels (23.0f, s));
    const auto dot = 1.1f * s;

    for (auto rowY = y + (float) scaledPixels (7.0f, s); rowY < y + h; rowY += rowStep)
    {
        // Which rows shift depends on rowY's position counted from the origin, so the staggering
        // is the same wherever the area lies.
        const auto shifted = ((int) std::floor (rowY / rowStep)) % 2 != 0;
        const auto offset = shifted ? (float) scaledPixels (11.0f, s) : 0.0f;

        for (auto dotX = x + offset; dotX < x + w; dotX += dotStep)
            g.fillEllipse (dotX, rowY, dot, dot);
    }
}

void drawSpaceArtwork (juce::Graphics& g, juce::Rectangle<int> area, int id, juce::Colour accent,
                       const juce::Image& picture, float scale)
{
    if (! picture.isValid())
    {
        drawArtworkPlaceholder (g, area, id, accent, scale);
        return;
    }

    const auto bounds = area.toFloat();

    // Id 5 is fitted whole, with its bars feathered; every other picture is cropped to fill the
    // area.
    if (id == 5)
        drawAspectFitArtwork (g, picture, bounds, 4.0f * scale);
    else
        drawAspectFillArtwork (g, picture, bounds, {}, 4.0f * scale);
}

} // namespace rfenzo::ui
