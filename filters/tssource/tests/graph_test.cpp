// The module loaded from its shared object and created by class id, and the filter playing files
// in a graph into a sink, on a manual clock.

#include <gtest/gtest.h>

#include <filesystem>

#include "helpers.h"
#include "media/graph.h"
#include "media/guids.h"
#include "media/registry.h"
#include "media/source.h"
#include "platform/clock.h"
#include "platform/dynamic_library.h"

namespace bexilo {
namespace {

using media::S_OK;
using test::Bytes;

// Loads the filter module from its shared object, checks how it registers, and then plays files
// through a FilterGraph into a recording ChunkSink on a ManualClock, so padding delays show up as
// clock advances rather than real waits. PlaybackTest follows a fixed order: it loads the module
// and adds and connects the source and sink in SetUp, and in TearDown it stops the graph, removes
// the filters and releases the source before unloading the module. Each playback test sends a
// start record through the control interface, runs the graph, and waits for the sink's cumulative
// end-of-stream count.
const std::string kModulePath = std::string(ZT_BIN_DIR) + "/Bexilo.so";

TEST(BexiloModule, RegistersTheFilterAndMakesItByClassId) {
    // The module path is built from kModuleName and the binary directory, and it must equal the
    // fixed path the tests load.
    EXPECT_EQ(platform::ModulePath(kModuleName, ZT_BIN_DIR), std::filesystem::path(kModulePath));
    media::FilterRegistry registry;
    std::string error;
    ASSERT_EQ(registry.LoadModule(kModulePath, &error), S_OK) << error;

    const auto info = registry.Info(kClsidTsSource);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "MPEG2 TS Source");
    EXPECT_EQ(info->merit, 0x00200000u);
    ASSERT_EQ(info->pins.size(), 1u);
    EXPECT_EQ(info->pins[0].name, "Output");
    EXPECT_EQ(info->pins[0].direction, media::PinDirection::Output);
    ASSERT_EQ(info->pins[0].types.size(), 1u);
    // The registered pin type has a null major type and a null subtype, so the registration names
    // no particular type.
    EXPECT_TRUE(info->pins[0].types[0].major.IsNull() && info->pins[0].types[0].subtype.IsNull());
    media::FilterQuery automatic;
    // Set one step above the filter's registered merit of 0x00200000, so an automatic query must
    // leave this filter out.
    automatic.min_merit = 0x00200001;
    for (const auto& f : registry.EnumMatchingFilters(automatic)) {
        EXPECT_NE(f.class_id, kClsidTsSource) << "never picked by automatic building";
    }
    {
        std::shared_ptr<media::BaseFilter> filter;
        ASSERT_EQ(registry.CreateInstance(kClsidTsSource, &filter), S_OK);
        EXPECT_EQ(filter->ClassId(), kClsidTsSource);
        EXPECT_NE(filter->As<ITsSourceControl>(), nullptr);
        EXPECT_NE(filter->As<media::FileSourceFilter>(), nullptr);
        EXPECT_NE(filter->As<media::MediaSeeking>(), nullptr);
        EXPECT_NE(filter->FindPin("Output"), nullptr);
        EXPECT_EQ(filter->Pins().size(), 1u);
    }
    EXPECT_EQ(registry.UnloadModule(kModulePath), S_OK);
    // After unloading, the registry no longer knows the class id.
    EXPECT_FALSE(registry.Info(kClsidTsSource));
}

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(registry_.LoadModule(kModulePath), S_OK);
        ASSERT_EQ(graph_.AddFilterByClassId(kClsidTsSource, "Source Filter", &source_), S_OK);
        control_ = source_->As<ITsSourceControl>();
        ASSERT_NE(control_, nullptr);
        sink_ = std::make_shared<test::ChunkSink>();
        ASSERT_EQ(graph_.AddFilter(sink_, "Sink"), S_OK);
        ASSERT_EQ(graph_.ConnectDirect(source_->FindPin("Output").get(), &sink_->Input(), nullptr),
                  S_OK);
    }
    void TearDown() override {
        graph_.Stop();
        // The graph is stopped before its filters are removed, so no streaming is still going on
        // while they are taken out.
        for (auto& f : graph_.Filters()) graph_.RemoveFilter(f.get());
        // The fixture's own reference to the filter is dropped before UnloadModule, so the module
        // is not unloaded while this holder still keeps the filter it built.
        source_.reset();
        control_ = nullptr;
        registry_.UnloadModule(kModulePath);
    }
    std::string Write(const Bytes& data) { return dir_.Write("play.ts", data); }
    media::HRESULT Start(const std::string& path, std::int32_t position = kNoSeek) {
        TsSourceStart r = test::StartRecord(path, position);
        return control_->Start(&r);
    }
    std::int64_t Current() {
        std::int64_t v = -1;
        EXPECT_EQ(graph_.GetCurrentPosition(&v), S_OK);
        return v;
    }

    test::TempDir dir_;
    platform::ManualClock clock_;
    media::FilterRegistry registry_;
    // registry_ and clock_ are declared above graph_, so they are built before it and destroyed
    // after it.
    media::FilterGraph graph_{registry_, clock_};
    std::shared_ptr<media::BaseFilter> source_;
    ITsSourceControl* control_ = nullptr;
    std::shared_ptr<test::ChunkSink> sink_;
};

TEST_F(PlaybackTest, PlaysA188001ByteFileThenNinePacedChunksAndEnds) {
    const Bytes file = test::NumberedStream(188001);
    ASSERT_EQ(Start(Write(file)), S_OK);
    const auto before = clock_.Now();
    ASSERT_EQ(graph_.Run(), S_OK);
    ASSERT_TRUE(sink_->WaitForEnds(1));
    const auto samples = sink_->Samples();
    // 101 data chunks plus 8 zero chunks make 109 samples. Each is a full 1880 bytes, and sample i
    // covers media times i to i + 1.
    ASSERT_EQ(samples.size(), 109u);
    Bytes all;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i].data.size(), 1880u);
        EXPECT_EQ(samples[i].media_start, static_cast<std::int64_t>(i));
        EXPECT_EQ(samples[i].media_stop, static_cast<std::int64_t>(i) + 1);
        EXPECT_FALSE(samples[i].sync);
        all.insert(all.end(), samples[i].data.begin(), samples[i].data.end());
    }
    EXPECT_TRUE(std::equal(file.begin(), file.end(), all.begin()));
    EXPECT_TRUE(std::all_of(all.begin() + 188001, all.end(), [](std::uint8_t b) { return b == 0; }));
    // The nine paced chunks (the partial one and the eight zero chunks) each advance the manual
    // clock by 200 ms, 1800 ms in total. The 101 file chunks before them do not advance it.
    EXPECT_EQ(clock_.Now() - before, std::chrono::milliseconds(9 * 200))
        << "the chunks after the end are 200 ms apart on the graph's clock";
    // Once the run is over, both the position and the duration are 100, the whole chunks found on
    // opening.
    EXPECT_EQ(Current(), 100);
    std::int64_t duration = 0;
    EXPECT_EQ(graph_.GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 100);
}

TEST_F(PlaybackTest, StartsFromTheChosenChunk) {
    const Bytes file = test::NumberedStream(40 * 1880);
    const std::string path = Write(file);
    struct Case {
        std::int32_t position;
        std::size_t first_chunk;
    };
    for (const Case c : {Case{25, 25}, Case{50, 0}, Case{kNoSeek, 0}}) {
        SCOPED_TRACE(c.position);
        sink_->Clear();
        // Clear empties only the recorded samples, not the end count, so the target rises with
        // each case: 1, then 2, then 3.
        const int ends = c.position == 25 ? 1 : (c.position == 50 ? 2 : 3);
        ASSERT_EQ(Start(path, c.position), S_OK);
        ASSERT_EQ(graph_.Run(), S_OK);
        ASSERT_TRUE(sink_->WaitForEnds(ends));
        ASSERT_EQ(graph_.Stop(), S_OK);
        const auto samples = sink_->Samples();
        // Starting at chunk 25 gives 15 file chunks plus 9 padding chunks, 24 in all. Position 50
        // falls back to chunk 0 and gives 49.
        ASSERT_EQ(samples.size(), 40 - c.first_chunk + 9);
        const auto want = test::ChunkOf(file, c.first_chunk);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), samples[0].data.begin()));
    }
}

TEST_F(PlaybackTest, RewindThroughMediaSeekingReplaysAnEndedFile) {
    const Bytes file = test::NumberedStream(5 * 1880);
    ASSERT_EQ(Start(Write(file)), S_OK);
    ASSERT_EQ(graph_.Run(), S_OK);
    ASSERT_TRUE(sink_->WaitForEnds(1));
    // Five chunks followed by nine padding chunks make 14 samples.
    ASSERT_EQ(sink_->Samples().size(), 14u);
    sink_->Clear();
    const int flushes = sink_->Flushes();
    std::int64_t zero = 0;
    ASSERT_EQ(graph_.SetPositions(&zero, media::kSeekAbsolute, nullptr, media::kSeekNoPositioning),
              S_OK);
    ASSERT_TRUE(sink_->WaitForEnds(2));
    // The seek flushes the sink and starts the stream again from chunk 0, even though the file had
    // already finished playing.
    EXPECT_GT(sink_->Flushes(), flushes);
    const auto samples = sink_->Samples();
    ASSERT_EQ(samples.size(), 14u);
    const auto first = test::ChunkOf(file, 0);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), samples[0].data.begin()));
}

TEST_F(PlaybackTest, AFileThatShrankBeforePlayingEndsCleanly) {
    const Bytes file = test::NumberedStream(30 * 1880);
    const std::string path = Write(file);
    ASSERT_EQ(Start(path), S_OK);
    // The file is cut after Start has measured it at 30 chunks, so playback finds a shorter file
    // than the length it reports.
    std::filesystem::resize_file(path, 4 * 1880 + 7);
    ASSERT_EQ(graph_.Run(), S_OK);
    ASSERT_TRUE(sink_->WaitForEnds(1));
    const auto samples = sink_->Samples();
    ASSERT_EQ(samples.size(), 4u + 9u);
    // Sample 4 holds the 7 remaining bytes: a packet's first byte from NumberedStream, then the
    // rest of the bytes, and zeros from offset 7 onward.
    EXPECT_EQ(samples[4].data[0], 0x47);
    EXPECT_TRUE(std::all_of(samples[4].data.begin() + 7, samples[4].data.end(),
                            [](std::uint8_t b) { return b == 0; }));
    // The position still reaches 30, the length measured at Start, rather than the 4 whole chunks
    // that were actually played.
    EXPECT_EQ(Current(), 30);
}

TEST_F(PlaybackTest, RunsWithoutAFileAsAnEmptyStream) {
    // With no file started, running the graph still delivers one end of stream and no samples.
    ASSERT_EQ(graph_.Run(), S_OK);
    ASSERT_TRUE(sink_->WaitForEnds(1));
    EXPECT_TRUE(sink_->Samples().empty());
}

TEST(BexiloDemux, ConnectsStraightToTheDemultiplexer) {
    media::FilterRegistry registry;
    ASSERT_EQ(registry.LoadModule(kModulePath), S_OK);
    {
        platform::ManualClock clock;
        // The graph uses the system registry so that it can create the demultiplexer by class id,
        // while the source comes from the registry that loaded the module.
        media::FilterGraph graph(media::SystemRegistry(), clock);
        std::shared_ptr<media::BaseFilter> source, demux;
        ASSERT_EQ(registry.CreateInstance(kClsidTsSource, &source), S_OK);
        ASSERT_EQ(graph.AddFilter(source, "Source Filter"), S_OK);
        ASSERT_EQ(graph.AddFilterByClassId(media::kClsidMpeg2Demultiplexer, "Demux Filter", &demux),
                  S_OK);
        ASSERT_EQ(graph.ConnectDirect(source->UnconnectedPin(media::PinDirection::Output, 0).get(),
                                      demux->UnconnectedPin(media::PinDirection::Input, 0).get(),
                                      nullptr),
                  S_OK);
        media::MediaType type;
        ASSERT_EQ(source->FindPin("Output")->ConnectionMediaType(&type), S_OK);
        // The connection is made with the transport stream type, the only type the output pin
        // offers.
        EXPECT_EQ(type, media::TransportStreamType());
        // Every filter is removed, and the graph goes out of scope, before the module is unloaded
        // below.
        for (auto& f : graph.Filters()) graph.RemoveFilter(f.get());
    }
    EXPECT_EQ(registry.UnloadModule(kModulePath), S_OK);
}

}  // namespace
}  // namespace bexilo
