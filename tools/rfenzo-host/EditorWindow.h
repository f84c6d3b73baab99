#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace rfenzo::host
{
/** A top-level desktop window holding a plug-in's editor (or any component), sized by it, at the
    screen's top left. Closing it is the tool's business, not the window's. Message thread. */
class EditorWindow final : public juce::DocumentWindow
{
public:
    explicit EditorWindow (juce::Component& content)
        : juce::DocumentWindow ("R-Fenzo", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&content, true);
        setTopLeftPosition (0, 0);
        setVisible (true);
    }

    void closeButtonPressed() override {}
};
} // namespace rfenzo::host
