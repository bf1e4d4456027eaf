#include "platform/debug.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(DebugChannel, CapturesSeeEveryMessageWhileTheyLive) {
    platform::DebugPrint("before\n");
    platform::DebugCapture outer;
    {
        platform::DebugCapture inner;
        platform::DebugPrint("Call Lock\n");
        platform::DebugPrintf("Write file failed.(pos = %ld, size = %ld)\n", 10L, 188L);
        EXPECT_EQ(inner.Messages(), (std::vector<std::string>{
                                        "Call Lock\n", "Write file failed.(pos = 10, size = 188)\n"}));
    }
    platform::DebugPrint("after\n");
    EXPECT_TRUE(outer.Contains("after\n"));
    EXPECT_FALSE(outer.Contains("before\n"));
    EXPECT_EQ(outer.Messages().size(), 3u);
}

TEST(DebugChannel, ConcurrentSendersLoseNothing) {
    platform::DebugCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) platform::DebugPrint("x\n");
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(capture.Messages().size(), 2000u);
}

}  // namespace
