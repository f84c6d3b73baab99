// The framework's timer thread as the bundle compiles it: this test links the bundle's patched copy
// of the event module in place of the archive's (see cmake/RFenzoJuceTargets.cmake).

#include "tests/support/Eventually.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace juce
{
// The framework's own step of its message loop (what runDispatchLoopUntil repeats in builds that
// permit modal loops).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
/** Delivers the messages that arrive for the given time. */
void pump (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    while (juce::Time::getMillisecondCounter() < end);
}

/** Context switches of the thread named "JUCE Timer" in this process (only the times it slept
    if asked); -1 while there is none. */
long long timerThreadSwitches (bool onlyVoluntary = false)
{
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        std::ifstream nameFile ((task.getFullPathName() + "/comm").toStdString());
        std::string name;
        std::getline (nameFile, name);

        if (name != "JUCE Timer")
            continue;

        std::ifstream statusFile ((task.getFullPathName() + "/status").toStdString());
        std::stringstream status;
        status << statusFile.rdbuf();
        long long total = 0;

        for (const std::string key : { "\nvoluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:" })
        {
            if (onlyVoluntary && key.front() != '\n')
                continue;

            if (const auto at = status.str().find (key); at != std::string::npos)
                total += std::stoll (status.str().substr (at + key.size()));
        }

        return total;
    }

    return -1;
}

struct CountingTimer : juce::Timer
{
    void timerCallback() override   { ++calls; }
    int calls = 0;
};

/** Delivers messages until the condition holds; false after a deadline that only a hang reaches. */
template <typename Condition>
bool dispatchUntil (Condition&& condition)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) rfenzo::test::hangLimitMilliseconds;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        pump (5);
    }

    return true;
}
} // namespace

// While no timer runs the thread sleeps (the framework's own looked in ten times a second), and
// a timer started later still fires, again and again.
TEST (TimerThread, SleepsWhileNoTimerRunsAndServesATimerStartedLater)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    CountingTimer timer;

    timer.startTimer (10);
    ASSERT_TRUE (dispatchUntil ([&] { return timer.calls >= 1 && timerThreadSwitches() >= 0; }));
    timer.stopTimer();

    // It notices the timer is gone at its next look (within 100 ms) and then sleeps. Only the times
    // it went to sleep are counted: being preempted (a busy machine) is no wake-up of its own. A
    // thread that had not yet noticed by the first reading sleeps at most twice more (the tick it
    // was waiting for, then for good); one that looks in ten times a second sleeps some fifteen.
    pump (300);
    const auto asleep = timerThreadSwitches (true);
    pump (1500);
    EXPECT_LE (timerThreadSwitches (true) - asleep, 2) << "the timer thread woke while no timer ran";

    const auto callsBefore = timer.calls;
    timer.startTimer (20);
    EXPECT_TRUE (dispatchUntil ([&] { return timer.calls >= callsBefore + 3; })) << "the timer started later never fired";
    timer.stopTimer();
}

// Each tick the thread posts its message and sleeps straight on to the next due time: it sleeps
// once a tick. Waiting for each answer before sleeping on (as the framework did) slept two or
// three times a tick, each a wake-up of the host's process.
TEST (TimerThread, SleepsOnceATick)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    CountingTimer timer;

    timer.startTimer (40);
    ASSERT_TRUE (dispatchUntil ([&] { return timer.calls >= 2 && timerThreadSwitches() >= 0; }));

    const auto callsBefore = timer.calls;
    const auto sleepsBefore = timerThreadSwitches (true);
    ASSERT_TRUE (dispatchUntil ([&] { return timer.calls >= callsBefore + 25; }));
    const auto sleeps = timerThreadSwitches (true) - sleepsBefore;
    const auto ticks = timer.calls - callsBefore;
    timer.stopTimer();

    EXPECT_LE ((double) sleeps, 1.5 * ticks) << sleeps << " sleeps in " << ticks << " ticks";
}

// A message thread that stops answering (a modal loop, a long callback) is waited for: the thread
// does not post a message every tick meanwhile, and the timer fires again once it answers.
TEST (TimerThread, WaitsForAMessageThreadThatStopsAnswering)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    CountingTimer timer;

    timer.startTimer (10);
    ASSERT_TRUE (dispatchUntil ([&] { return timer.calls >= 2 && timerThreadSwitches() >= 0; }));

    const auto sleepsBefore = timerThreadSwitches (true);
    std::this_thread::sleep_for (std::chrono::milliseconds (900));
    const auto sleepsWhileStalled = timerThreadSwitches (true) - sleepsBefore;
    EXPECT_LE (sleepsWhileStalled, 12) << "a tick every 10 ms would have slept about 90 times";

    const auto callsBefore = timer.calls;
    EXPECT_TRUE (dispatchUntil ([&] { return timer.calls >= callsBefore + 5; })) << "the timer never fired again";
    timer.stopTimer();
}
