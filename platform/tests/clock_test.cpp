#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(ManualTimerQueue, FiresEachTimerOncePerIntervalInTimeOrder) {
    platform::ManualClock clock;
    platform::ManualTimerQueue timers(clock);
    std::vector<std::string> fired;
    timers.Start(2, 1000ms, [&] { fired.push_back("2@" + std::to_string(clock.Now().time_since_epoch().count())); });
    timers.Start(4, 4000ms, [&] { fired.push_back("4@" + std::to_string(clock.Now().time_since_epoch().count())); });
    timers.Advance(4500ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"2@1000", "2@2000", "2@3000", "2@4000", "4@4000"}));
}

TEST(ManualTimerQueue, ATimerMayStopItselfOrRestartAnother) {
    platform::ManualClock clock;
    platform::ManualTimerQueue timers(clock);
    int first = 0, second = 0;
    timers.Start(1, 100ms, [&] {
        ++first;
        timers.Stop(1);
        timers.Start(2, 50ms, [&] { ++second; });
    });
    timers.Advance(300ms);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 4);  // due at 150, 200, 250, 300
    timers.StopAll();
    timers.Advance(1000ms);
    EXPECT_EQ(second, 4);
}

TEST(ManualClock, SleepAdvancesInsteadOfWaiting) {
    platform::ManualClock clock;
    uint32_t start = clock.TickCount();
    clock.SleepFor(500ms);
    EXPECT_EQ(clock.TickCount() - start, 500u);
}

TEST(ThreadTimerQueue, RunsCallbacksOnItsOwnThread) {
    platform::ThreadTimerQueue timers;
    std::atomic<int> count{0};
    std::atomic<bool> other_thread{false};
    auto caller = std::this_thread::get_id();
    timers.Start(1, 1ms, [&] {
        other_thread = std::this_thread::get_id() != caller;
        ++count;
    });
    while (count.load() < 3) std::this_thread::sleep_for(1ms);
    timers.StopAll();
    EXPECT_TRUE(other_thread);
}

}  // namespace
