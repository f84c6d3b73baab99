// Cost of painting the editor surface on the message thread: a full paint at the design size and at
// the largest size, and one frame of the editor's 30 Hz poll while a transition runs and the meter
// moves (the setters decide what to repaint; only those regions are painted). Each benchmark reports
// its mean per iteration and, as the counter worst_ms, its slowest iteration.

#include "tools/rfenzo-surface-snapshot/SurfaceStates.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{
    using Clock = std::chrono::steady_clock;

    // A surface that collects the regions it asks to repaint, as a window's peer would, so a frame
    // paints exactly those.
    struct RecordingSurface : rfenzo::ui::FenzoUiPrototype
    {
        juce::RectangleList<int> dirty;

        void requestRepaint() override                            { dirty.add (getLocalBounds()); }
        void requestRepaintArea (juce::Rectangle<int> area) override { dirty.add (area.getIntersection (getLocalBounds())); }
    };

    struct WorstTime
    {
        double worstSeconds = 0.0;

        template <typename Work>
        void time (benchmark::State& state, Work&& work)
        {
            const auto start = Clock::now();
            work();
            const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();
            worstSeconds = std::max (worstSeconds, seconds);
            state.SetIterationTime (seconds);
        }

        void report (benchmark::State& state) const   { state.counters["worst_ms"] = worstSeconds * 1000.0; }
    };

    void fullPaint (benchmark::State& state)
    {
        juce::ScopedJuceInitialiser_GUI gui;
        RecordingSurface surface;
        surface.setSize ((int) state.range (0), (int) state.range (1));
        rfenzo::tools::applySurfaceState (surface, "default");

        juce::Image image (juce::Image::ARGB, surface.getWidth(), surface.getHeight(), true);
        WorstTime worst;

        for (auto _ : state)
        {
            juce::Graphics g (image);
            worst.time (state, [&] { surface.paintEntireComponent (g, true); });
        }

        worst.report (state);
    }

    void transitionFrame (benchmark::State& state)
    {
        juce::ScopedJuceInitialiser_GUI gui;
        RecordingSurface surface;
        surface.setSize ((int) state.range (0), (int) state.range (1));
        rfenzo::tools::applySurfaceState (surface, "transition");

        juce::Image image (juce::Image::ARGB, surface.getWidth(), surface.getHeight(), true);
        { juce::Graphics g (image); surface.paintEntireComponent (g, true); }   // warm caches: pictures, rings

        WorstTime worst;
        int frame = 0;

        for (auto _ : state)
        {
            worst.time (state, [&]
            {
                // One poll: the transition advances by a frame of a 0.5 s change, the meter swings.
                const auto progress = (float) (frame % 15) / 15.0f;
                const auto level = 0.2f + 0.15f * std::sin ((float) frame * 0.7f);
                surface.dirty.clear();
                surface.applyExternalSnapshot (0, 2, 2, progress, true, false);
                surface.setOutputLevels (level, level * 0.8f);

                if (! surface.dirty.isEmpty())
                {
                    juce::Graphics g (image);
                    g.reduceClipRegion (surface.dirty);
                    surface.paintEntireComponent (g, true);
                }
            });

            ++frame;
        }

        worst.report (state);
    }
}

BENCHMARK (fullPaint)->Args ({ 1200, 800 })->Args ({ 2040, 1360 })->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (transitionFrame)->Args ({ 1200, 800 })->Args ({ 2040, 1360 })->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
