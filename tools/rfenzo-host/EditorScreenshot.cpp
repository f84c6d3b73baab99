#include "tools/rfenzo-host/EditorScreenshot.h"
#include "tools/rfenzo-host/EditorWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace rfenzo::host
{
namespace
{
/** The pixels of a window's area as the display shows them (children included), or an invalid
    image when the display refuses (say, the area reaches off the screen). */
juce::Image captureWindowArea (juce::ComponentPeer& peer, juce::Rectangle<int> area)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return {};

    XSync (display, False);
    const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    auto* captured = XGetImage (display, window, area.getX(), area.getY(), (unsigned) area.getWidth(),
                                (unsigned) area.getHeight(), AllPlanes, ZPixmap);
    juce::Image image;

    if (captured != nullptr)
    {
        image = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto value = XGetPixel (captured, x, y);
                pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) ((value & captured->red_mask) >> 16),
                                                           (juce::uint8) ((value & captured->green_mask) >> 8),
                                                           (juce::uint8) (value & captured->blue_mask)));
            }

        XDestroyImage (captured);
    }

    XCloseDisplay (display);
    return image;
}

/** True when the picture holds more than one colour: an editor that has not drawn yet shows its
    window's plain background. */
bool showsADrawing (const juce::Image& image)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto first = pixels.getPixelColour (0, 0);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (pixels.getPixelColour (x, y) != first)
                return true;

    return false;
}

bool samePicture (const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        return false;

    const juce::Image::BitmapData first (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData second (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (first.getLinePointer (y), second.getLinePointer (y), (size_t) (a.getWidth() * first.pixelStride)) != 0)
            return false;

    return true;
}

/** A loaded machine can leave the editor drawing, or settling on its size, long after the wait:
    the capture is taken once two looks this far apart show the same drawing. */
constexpr int settleLookMilliseconds = 400;
/** Only guards against an editor that never holds still. */
constexpr int settleDeadlineMilliseconds = 120000;
} // namespace

juce::Result writeEditorScreenshot (HostedPlugin& plugin, const EditorScreenshotRequest& request)
{
    if (! juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return juce::Result::fail ("--editor-screenshot needs a display (set DISPLAY, or run it under tools/with-display.sh).");

    auto& instance = plugin.getInstance();

    if (! instance.hasEditor())
        return juce::Result::fail ("The plug-in has no editor.");

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditor());

    if (editor == nullptr)
        return juce::Result::fail ("The plug-in did not open its editor.");

    auto window = std::make_unique<EditorWindow> (*editor);

    // The host's part of a resize: ask for a size; the plug-in's view may correct it.
    editor->setSize (request.width, request.height);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (juce::jmax (1, request.waitMilliseconds));

    const auto giveUpAt = juce::Time::getMillisecondCounterHiRes() + settleDeadlineMilliseconds;
    juce::Image image, previous;

    for (;;)
    {
        auto* peer = window->getPeer();

        if (peer == nullptr || ! window->isShowing())
            return juce::Result::fail ("The editor's window did not appear on the display.");

        image = captureWindowArea (*peer, window->getLocalArea (editor.get(), editor->getLocalBounds()));

        if (! image.isValid())
            return juce::Result::fail ("The display did not give the window's pixels (is the window larger than the screen?).");

        if (showsADrawing (image) && samePicture (image, previous))
            break;

        if (juce::Time::getMillisecondCounterHiRes() > giveUpAt)
            return juce::Result::fail ("The editor did not finish drawing within "
                                       + juce::String (settleDeadlineMilliseconds / 1000) + " s.");

        previous = image;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (settleLookMilliseconds);
    }

    window.reset();
    editor.reset();

    request.output.deleteFile();
    juce::FileOutputStream stream (request.output);
    juce::PNGImageFormat png;

    if (! stream.openedOk() || ! png.writeImageToStream (image, stream) || (stream.flush(), stream.getStatus().failed()))
        return juce::Result::fail ("Could not write '" + request.output.getFullPathName() + "'.");

    return juce::Result::ok();
}
} // namespace rfenzo::host
