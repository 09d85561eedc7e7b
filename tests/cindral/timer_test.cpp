// TCindralTimer: repeating and one-shot firings, restarts, and the promises about stopping
// (never waiting for a running callback, a callback destroying its own timer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <quorvel/cindral/timer.h>

#include "helpers.h"

using namespace Cindral;
using namespace CindralTest;
using namespace std::chrono_literals;

namespace {

struct TCounter : Rtl::TObject {
    // The counter is atomic because the test thread reads it while timer callbacks increment it.
    std::atomic<int> Count{0};
};

TCindralTimer<TCounter>::TCallback Counting() {
    return [](TCounter* C) { ++C->Count; };
}

}  // namespace

TEST(CindralTimer, RepeatingTimerKeepsFiringWithItsData) {
    TCounter Counter;
    // The arguments are the callback, the data pointer handed to it, a 5 ms interval and the
    // repeat mode.
    TCindralTimer<TCounter> Timer(Counting(), &Counter, 5, ttRepeat);
    EXPECT_TRUE(Timer.Active());
    EXPECT_TRUE(WaitUntil([&] { return Counter.Count >= 3; }));
    // An interval of -1 stops the timer.
    Timer.Update(-1, ttOnce);
    EXPECT_FALSE(Timer.Active());
}

TEST(CindralTimer, OneShotTimerFiresOnce) {
    TCounter Counter;
    TCindralTimer<TCounter> Timer(Counting(), &Counter, 5, ttOnce);
    EXPECT_TRUE(WaitUntil([&] { return Counter.Count == 1; }));
    // 100 ms is twenty intervals, long enough for a second firing to show up if the one-shot timer
    // repeated.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(1, Counter.Count);
    EXPECT_FALSE(Timer.Active());
}

TEST(CindralTimer, UpdateReplacesTheScheduleAndMinusOneStops) {
    TCounter Counter;
    // An interval of -1 at construction creates the timer stopped.
    TCindralTimer<TCounter> Timer(Counting(), &Counter, -1, ttOnce);  // created stopped
    EXPECT_FALSE(Timer.Active());
    Timer.Update(3600 * 1000, ttOnce);
    Timer.Update(5, ttOnce);  // the hour-long countdown is gone, this one fires
    EXPECT_TRUE(WaitUntil([&] { return Counter.Count == 1; }));

    Timer.Update(5, ttRepeat);
    EXPECT_TRUE(WaitUntil([&] { return Counter.Count >= 3; }));
    Timer.Update(-1, ttOnce);
    Timer.StopAndWait();  // a firing that was under way has returned now
    const int AtStop = Counter.Count;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(AtStop, Counter.Count);

    // A timer without a callback never becomes active, even with an interval and repeat mode.
    TCindralTimer<TCounter> NoCallback(nullptr, &Counter, 5, ttRepeat);
    EXPECT_FALSE(NoCallback.Active());
}

TEST(CindralTimer, ACallbackMayDestroyItsOwnTimer) {
    struct THolder : Rtl::TObject {
        std::unique_ptr<TCindralTimer<THolder>> Timer;
        TGate Done;
    } Holder;
    // The timer is created stopped (-1), so its callback cannot fire before Holder.Timer is
    // assigned. The callback's reset would otherwise find nothing to destroy.
    Holder.Timer = TCindralTimer<THolder>::Create(
        [](THolder* H) {
            H->Timer.reset();
            H->Done.Open();
        },
        &Holder, -1, ttOnce);
    Holder.Timer->Update(5, ttRepeat);  // started only once the holder owns it
    ASSERT_TRUE(Holder.Done.Wait());
    EXPECT_EQ(nullptr, Holder.Timer);
}

TEST(CindralTimer, DestroyingATimerDoesNotWaitForItsRunningCallback) {
    auto Entered = std::make_shared<TGate>();
    auto Release = std::make_shared<TGate>();
    auto Finished = std::make_shared<TGate>();
    // The callback owns what it uses, so it may outlive the timer.
    auto Timer = std::make_unique<TCindralTimer<>>(
        [=](Rtl::TObject*) {
            Entered->Open();
            Release->Wait();
            Finished->Open();
        },
        nullptr, 5, ttOnce);
    ASSERT_TRUE(Entered->Wait());
    Timer.reset();  // returns although the callback is blocked until after this line
    // Finished is still closed, which proves the destructor returned while the callback was
    // blocked.
    EXPECT_FALSE(Finished->IsOpen());
    Release->Open();
    EXPECT_TRUE(Finished->Wait());
}

TEST(CindralTimer, StopAndWaitWaitsForTheRunningCallback) {
    TGate Entered;
    TGate Release;
    std::atomic<bool> CallbackDone{false};
    TCindralTimer<> Timer(
        [&](Rtl::TObject*) {
            Entered.Open();
            Release.Wait();
            CallbackDone = true;
        },
        nullptr, 5, ttOnce);
    ASSERT_TRUE(Entered.Wait());
    std::atomic<bool> Stopped{false};
    std::thread Stopper([&] {
        Timer.StopAndWait();
        Stopped = true;
    });
    // The pause gives Stopper time to enter StopAndWait. Stopped still being false shows it is
    // waiting for the callback.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(Stopped);
    Release.Open();
    Stopper.join();
    EXPECT_TRUE(CallbackDone);
}

TEST(CindralTimer, ASlowCallbackDelaysNoOtherTimer) {
    TGate Release;
    TGate Entered;
    TCindralTimer<> Slow(
        [&](Rtl::TObject*) {
            Entered.Open();
            Release.Wait();
        },
        nullptr, 5, ttOnce);
    ASSERT_TRUE(Entered.Wait());
    TCounter Counter;
    // Fast has to keep firing while Slow's callback sits blocked in Release.Wait.
    TCindralTimer<TCounter> Fast(Counting(), &Counter, 5, ttRepeat);
    EXPECT_TRUE(WaitUntil([&] { return Counter.Count >= 3; }));
    Release.Open();
    // Slow's callback is waited for before the gates it references go out of scope.
    Slow.StopAndWait();
}

TEST(CindralTimer, ManyTimersRestartedFromManyThreads) {
    // The way request threads restart an instance's idle countdown while it may fire.
    TCounter Counter;
    std::vector<std::unique_ptr<TCindralTimer<TCounter>>> Timers;
    // These are 20 one-shot timers of 1 ms, all sharing one counter.
    for (int I = 0; I < 20; ++I) Timers.push_back(TCindralTimer<TCounter>::Create(Counting(), &Counter, 1, ttOnce));
    std::vector<std::thread> Threads;
    for (int T = 0; T < 4; ++T)
        Threads.emplace_back([&, T] {
            // Index (T * 7 + I) % 20 sends the four threads over all timers, with overlaps.
            // Intervals run from 1 to 3 ms and the mode alternates, so updates race with firings.
            for (int I = 0; I < 500; ++I) Timers[(T * 7 + I) % Timers.size()]->Update(1 + I % 3, I % 2 ? ttOnce : ttRepeat);
        });
    for (auto& T : Threads) T.join();
    // After StopAndWait on every timer, none may fire again, so the count must stay the same.
    for (auto& T : Timers) T->StopAndWait();
    const int AtStop = Counter.Count;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(AtStop, Counter.Count);
}
