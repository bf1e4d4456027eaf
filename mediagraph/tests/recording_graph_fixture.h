#pragma once
// A live graph on the stand-in filters with a scratch folder for recordings, for the recorder's
// tests. The clock is manual: nothing in them waits in real time.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "media/registry.h"
#include "mediagraph/graph.h"
#include "platform/clock.h"
#include "stand_ins.h"

namespace moxana::test {

class RecordingGraphTest : public ::testing::Test {
protected:
    explicit RecordingGraphTest(const std::string& tag) {
        RegisterStandIns(registry, made);
        GraphEnvironment env;
        env.registry = &registry;
        env.clock = &clock;
        graph = std::make_unique<CGraph>(u"RX5230 AVStream Capture", env);
        EXPECT_EQ(graph->InitGraph(0, 0), media::S_OK);
        dir = std::filesystem::temp_directory_path() / (tag + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    ~RecordingGraphTest() override {
        graph.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    media::FilterRegistry registry;
    Made made;
    platform::ManualClock clock;
    std::unique_ptr<CGraph> graph;
    std::filesystem::path dir;
};

}  // namespace moxana::test
