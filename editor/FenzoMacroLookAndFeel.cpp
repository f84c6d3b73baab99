/*
 * Gives the editor its look: the constructor sets the colours of popup menus, tooltips, scroll
 * bars and text editors, every popup menu window is recorded as it opens so that closeMenuWindows
 * can shut them all at once, and a menu without a parent of its own opens inside the surface. The
 * surface is held through a safe pointer, so once it is deleted surfaceScale yields nothing and
 * menus are given no parent here.
 */
#include "editor/FenzoSurfacePalette.h"
#include "editor/FenzoUiPrototype.h"

namespace rfenzo::ui
{

using LookAndFeel = FenzoUiPrototype::FenzoMacroLookAndFeel;

LookAndFeel::FenzoMacroLookAndFeel (FenzoUiPrototype& surface)
    : surfaceReference (&surface)
{
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff1c1e1e));
    setColour (juce::PopupMenu::textColourId, parchmentColour.withAlpha (0.94f));
    setColour (juce::PopupMenu::headerTextColourId, brassColour.brighter (0.15f));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff53432f));
    setColour (juce::PopupMenu::highlightedTextColourId, parchmentColour);
    setColour (juce::TooltipWindow::backgroundColourId, juce::Colour (0xff202222));
    setColour (juce::TooltipWindow::textColourId, parchmentColour);
    setColour (juce::TooltipWindow::outlineColourId, brassColour.withAlpha (0.65f));
    setColour (juce::ScrollBar::thumbColourId, brassColour.withAlpha (0.72f));
    setColour (juce::ScrollBar::trackColourId, juce::Colours::transparentBlack);
    setColour (juce::ScrollBar::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::TextEditor::highlightColourId, brassColour.withAlpha (0.42f));
    setColour (juce::TextEditor::highlightedTextColourId, parchmentColour);
    setColour (juce::CaretComponent::caretColourId, brassColour);
}

LookAndFeel::~FenzoMacroLookAndFeel()
{
    knurlCache.clear();
    menuWindows.clear();
    surfaceReference = nullptr;
}

void LookAndFeel::preparePopupMenuWindow (juce::Component& window)
{
    // Windows deleted since they opened read as null through their safe pointers, so pruning them
    // here keeps the list from growing with every menu shown.
    menuWindows.erase (std::remove_if (menuWindows.begin(), menuWindows.end(),
                                       [] (const auto& w) { return w == nullptr; }),
                       menuWindows.end());
    menuWindows.emplace_back (&window);
}

juce::Component* LookAndFeel::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    if (auto* parent = options.getParentComponent())
        return parent;

    // Menus open inside the editor, as children of the surface, while it exists.
    return surfaceReference.getComponent();
}

void LookAndFeel::closeMenuWindows()
{
    // The loop works on a copy and the list is emptied first, so a window that registers again
    // while it leaves its modal state cannot change the list being iterated.
    const auto windows = menuWindows;
    menuWindows.clear();

    for (const auto& window : windows)
    {
        if (window == nullptr)
            continue;

        window->setLookAndFeel (nullptr);
        window->exitModalState (0);
    }
}

std::optional<float> LookAndFeel::surfaceScale() const
{
    // Only a surface that really is a FenzoUiPrototype has a scale; a deleted surface or any other
    // component gives nullopt, which callers turn into 1.
    if (auto* surface = dynamic_cast<const FenzoUiPrototype*> (surfaceReference.getComponent()))
        return surface->uiScale();

    return std::nullopt;
}

} // namespace rfenzo::ui
