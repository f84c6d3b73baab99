/*
 * Turns requests for two named font families into typefaces built from font bytes compiled into
 * the binary, so drawing does not depend on what the machine has installed. embeddedTypeface
 * creates all four faces together on its first call and returns the same pointers afterwards.
 * resolveSurfaceTypeface reads a font's family name and weight and forwards to it, returning null
 * for any other family so the caller can fall back to its usual lookup.
 */
#include "editor/FenzoSurfaceFonts.h"

#include <RFenzoFontData.h>

namespace rfenzo::ui
{

namespace
{
    juce::Typeface::Ptr loadFace (const char* data, int size)
    {
        // The face is built from the bytes in memory, not looked up among installed system fonts.
        return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    }
}

juce::Typeface::Ptr embeddedTypeface (SurfaceFace face, bool bold)
{
    // Function-local statics: loaded once, on first use, whichever editor asks first.
    static const juce::Typeface::Ptr sansRegular  = loadFace (RFenzoFontData::LiberationSansRegular_ttf,  RFenzoFontData::LiberationSansRegular_ttfSize);
    static const juce::Typeface::Ptr sansBold     = loadFace (RFenzoFontData::LiberationSansBold_ttf,     RFenzoFontData::LiberationSansBold_ttfSize);
    static const juce::Typeface::Ptr serifRegular = loadFace (RFenzoFontData::LiberationSerifRegular_ttf, RFenzoFontData::LiberationSerifRegular_ttfSize);
    static const juce::Typeface::Ptr serifBold    = loadFace (RFenzoFontData::LiberationSerifBold_ttf,    RFenzoFontData::LiberationSerifBold_ttfSize);

    if (face == SurfaceFace::sans)
        return bold ? sansBold : sansRegular;

    return bold ? serifBold : serifRegular;
}

juce::Typeface::Ptr resolveSurfaceTypeface (const juce::Font& font)
{
    const auto name = font.getTypefaceName();

    // The name match is exact and case-sensitive, so "arial" gets null; the embedded family's own
    // name is accepted so a font already resolved once maps to the same face.
    if (name == "Arial" || name == "Liberation Sans")
        return embeddedTypeface (SurfaceFace::sans, font.isBold());

    if (name == "Georgia" || name == "Liberation Serif")
        return embeddedTypeface (SurfaceFace::serif, font.isBold());

    return nullptr;
}

} // namespace rfenzo::ui
