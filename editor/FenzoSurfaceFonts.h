#pragma once

#include <juce_graphics/juce_graphics.h>

namespace rfenzo::ui
{

/*  The two text faces the surface asks for by name, Arial and Georgia, are not installed on every
    machine (Debian ships neither), and a missing family falls back silently to whatever the system
    has. The plug-in therefore carries free faces of its own (Liberation Sans for Arial, Liberation
    Serif for Georgia, both under the SIL Open Font Licence, which allows embedding), loaded from
    memory once per process.
*/

enum class SurfaceFace { sans, serif };

/** The embedded face, regular or bold; loaded on first use and kept for the process's life. */
juce::Typeface::Ptr embeddedTypeface (SurfaceFace face, bool bold);

/** The embedded face standing in for a font requested by name ("Arial", "Georgia" or the embedded
    families' own names), in its weight; null for any other family. */
juce::Typeface::Ptr resolveSurfaceTypeface (const juce::Font& font);

} // namespace rfenzo::ui
