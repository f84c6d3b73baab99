// rfenzo-surface-snapshot OUT.png [--size WxH] [--state NAME]
// Paints the editor surface off screen in a named state and writes it as a PNG.

#include "tools/rfenzo-surface-snapshot/SurfaceStates.h"

#include <iostream>

namespace
{
    int usage()
    {
        std::cerr << "usage: rfenzo-surface-snapshot OUT.png [--size WxH] [--state NAME]\n"
                  << "states: " << rfenzo::tools::surfaceStateNames().joinIntoString (", ") << "\n";
        // Exit status 2 marks a usage error; a failed write gives 1.
        return 2;
    }
}

// Arguments are read left to right. The first plain argument is the output path; a second plain
// argument, "--help", or any other option starting with "--" prints the usage.
int main (int argc, char* argv[])
{
    juce::String output, state = "default";
    int width = 1200, height = 800;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);

        if (argument == "--size" && i + 1 < argc)
        {
            const juce::String size (argv[++i]);
            // "1920x1080" gives 1920 and 1080. The check below refuses either side outside
            // 1..8192, or a text without a lowercase 'x'.
            width = size.upToFirstOccurrenceOf ("x", false, true).getIntValue();
            height = size.fromFirstOccurrenceOf ("x", false, true).getIntValue();

            if (width < 1 || height < 1 || width > 8192 || height > 8192 || ! size.containsChar ('x'))
                return usage();
        }
        else if (argument == "--state" && i + 1 < argc)
        {
            state = argv[++i];
        }
        else if (argument == "--help" || argument.startsWith ("--") || output.isNotEmpty())
        {
            return usage();
        }
        else
        {
            output = argument;
        }
    }

    if (output.isEmpty())
        return usage();

    // The GUI environment must exist before the surface is built. Declared first, it is destroyed
    // last.
    juce::ScopedJuceInitialiser_GUI gui;
    rfenzo::ui::FenzoUiPrototype surface;
    surface.setSize (width, height);

    if (! rfenzo::tools::applySurfaceState (surface, state))
    {
        std::cerr << "unknown state: " << state << "\n";
        return usage();
    }

    const auto image = rfenzo::tools::renderSurface (surface);
    // A relative output path is resolved against the working directory.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (output);
    // Deleted first because FileOutputStream writes at the end of an existing file instead of
    // replacing it.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;

    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "could not write " << output << "\n";
        return 1;
    }

    return 0;
}
