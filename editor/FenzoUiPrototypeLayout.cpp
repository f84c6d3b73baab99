/*
 * Positions every child of the editor from fixed design coordinates on a 1200-wide canvas, each
 * multiplied by uiScale and rounded to whole pixels. It also stores the header, browser, hero,
 * macro-strip and wet-meter rectangles that the paint methods draw into. Card heights depend on
 * how many cards are visible at the moment it runs, and the cards sit inside a scrolling viewport.
 * When no card is visible, an empty-state label and a clear-filters button take the viewport's
 * place. Macro labels and sliders are placed by index: three large and seven small.
 */
#include "editor/FenzoUiPrototype.h"

namespace rfenzo::ui
{

void FenzoUiPrototype::resized()
{
    const auto s = uiScale();
    // Rounds to the nearest pixel, so at scale 1.5 the 62-unit header becomes 93 pixels tall.
    const auto px = [s] (float n) { return juce::roundToInt (n * s); };
    const auto place = [&px] (juce::Component& c, float x, float y, float w, float h)
    {
        c.setBounds (px (x), px (y), px (w), px (h));
    };

    headerArea     = { px (0),    px (0),   px (1200), px (62) };
    browserArea    = { px (0),    px (77),  px (320),  px (673) };
    heroArea       = { px (330),  px (77),  px (855),  px (368) };
    macroStripArea = { px (326),  px (462), px (754),  px (288) };
    wetMeterArea   = { px (1085), px (462), px (103),  px (288) };

    // Each entry holds the control's design x and width; all of them share y 17 and height 34.
    const std::pair<juce::Component*, std::pair<float, float>> headerControls[] = {
        { &previousSpaceButton, { 394, 34 } }, { &nextSpaceButton, { 698, 44 } },
        { &comparisonAButton, { 769, 42 } },   { &comparisonBButton, { 811, 42 } },
        { &undoButton, { 871, 43 } },          { &redoButton, { 914, 43 } },
        { &bypassButton, { 976, 78 } },        { &mixLockButton, { 1071, 37 } },
        { &settingsButton, { 1126, 37 } },
    };

    for (const auto& [control, xw] : headerControls)
        place (*control, xw.first, 17, xw.second, 34);

    libraryButton.setVisible (false);

    // The search button and the search editor get the same bounds, so one sits over the other.
    place (searchButton, 18, 101, 291, 29);
    place (searchEditor, 18, 101, 291, 29);
    place (typeFilterButton, 18, 138, 85, 29);
    place (sizeFilterButton, 109, 138, 87, 29);
    place (characterFilterButton, 201, 138, 108, 29);
    place (favoritesButton, 17, 710, 43, 32);
    place (listButton, 63, 710, 43, 32);
    place (downloadsButton, 112, 710, 196, 32);

    // Cards: up to six share the viewport's height, more scroll.
    const auto vx = px (16), vy = px (183), vw = px (296), vh = px (567) - px (39);
    // Keeps the scroll bar at least 5 pixels wide: at scale 0.6, px (7) rounds to 4, so 5 is used
    // instead.
    const auto thickness = juce::jmax (px (7), 5);
    cardViewport.setScrollBarThickness (thickness);

    const auto visibleCards = (int) std::count_if (cards.begin(), cards.end(),
                                                   [] (const auto& card) { return card->isVisible(); });
    const auto gap = px (6);
    const auto shown = juce::jlimit (1, 6, visibleCards);
    // Cards shrink so that up to six fit in the viewport, but they never grow past 97 design
    // units. At scale 1 the viewport is 528 tall: three cards give (528 - 12) / 3 = 172, capped to
    // 97; eight cards fit six, so (528 - 30) / 6 = 83.
    const auto cardHeight = juce::jmin ((vh - (shown - 1) * gap) / shown, px (97));
    // With no visible card the content is 1 pixel tall rather than zero; at scale 1, eight cards
    // of 83 need 7 * 6 + 8 * 83 = 706 pixels.
    const auto contentHeight = visibleCards < 1 ? 1 : (visibleCards - 1) * gap + visibleCards * cardHeight;
    // When the content overflows the viewport, the width leaves room for the scroll bar plus two
    // pixels, which is 296 - 9 = 287 at scale 1; it never drops below 1.
    const auto contentWidth = juce::jmax (1, contentHeight > vh ? vw - (thickness + px (2)) : vw);

    cardViewport.setBounds (vx, vy, vw, vh);
    cardViewport.setVisible (visibleCards > 0);
    cardContainer.setSize (contentWidth, juce::jmax (vh, contentHeight));

    // The favourite button's side drops to 18 whenever the scaled 28 comes out under 19.
    const auto favoriteSide = px (28) < 19 ? 18 : px (28);
    auto y = 0;

    for (size_t i = 0; i < cards.size(); ++i)
    {
        // favoriteButtons may be shorter than cards; a card without a matching button simply gets
        // no star.
        auto* favorite = i < favoriteButtons.size() ? favoriteButtons[i].get() : nullptr;

        if (! cards[i]->isVisible())
        {
            // Hidden cards and their buttons get empty bounds and do not advance y, so the visible
            // cards stack without gaps.
            cards[i]->setBounds ({});

            if (favorite != nullptr)
                favorite->setBounds ({});

            continue;
        }

        cards[i]->setBounds (0, y, contentWidth, cardHeight);

        if (favorite != nullptr)
            favorite->setBounds (contentWidth - favoriteSide - px (5), y + px (4), favoriteSide, favoriteSide);

        y += cardHeight + gap;
    }

    // The empty-state controls collapse whenever any card is visible, and they show when there are
    // no cards at all.
    if (! cards.empty() && visibleCards > 0)
    {
        emptyLabel.setBounds ({});
        clearFiltersButton.setBounds ({});
    }
    else
    {
        const auto g = px (2);
        // The label takes up to 84 pixels of the viewport, and the button takes what is left after
        // a gap of up to 8; at scale 1 that gives 84, then 8, then a 34-pixel button.
        const auto labelHeight = juce::jmin (juce::jmax (vh, 0), px (84));
        const auto rest = juce::jmax (vh, 0) - labelHeight;
        const auto spacing = juce::jmin (rest, px (8));
        emptyLabel.setFont (labelFont (10.0f * s));
        emptyLabel.setBounds (vx + g, vy, juce::jmax (0, vw - 2 * g), labelHeight);
        clearFiltersButton.setBounds (vx + g, vy + labelHeight + spacing, juce::jmax (0, vw - 2 * g),
                                      juce::jmin (rest - spacing, px (34)));
    }

    // The three large knobs, then the seven small ones, left to right.
    const std::pair<int, float> largeControls[] = { { 2, 399 }, { 1, 650 }, { 7, 903 } };
    // These are indices into macroLabels and macroSliders; together with the large list they cover
    // 0 to 9, each once.
    const int smallControls[] = { 0, 3, 4, 5, 6, 8, 9 };

    for (auto& label : macroLabels)
        label.setFont (labelFont (9.5f * s));

    for (const auto& [index, labelX] : largeControls)
    {
        macroLabels[(size_t) index].setBounds (px (labelX), px (476), px (114), px (17));
        place (macroSliders[(size_t) index], labelX + 4, 495, 106, 106);
    }

    for (int k = 0; k < 7; ++k)
    {
        const auto index = (size_t) smallControls[k];
        // Small knobs step 110 design units apart: k = 0 puts the label at 321 and the slider at
        // 340, and k = 6 puts them at 981 and 1000.
        macroLabels[index].setBounds (px (321.0f + 110.0f * (float) k), px (646), px (104), px (18));
        place (macroSliders[index], 340.0f + 110.0f * (float) k, 664, 66, 66);
    }
}

} // namespace rfenzo::ui
