// The time-shift filter between a pushing source and a recording sink in a graph on a manual
// clock: pass-through, buffering, reading from the ring, control rules and capacity by time.

#include "time_shift_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "graph_parts.h"
#include "media/graph.h"
#include "media/guids.h"
#include "packets.h"
#include "platform/debug.h"
#include "platform/program_dir.h"
#include "platform/ui_port.h"
#include "temp_dir.h"

namespace pellora {
namespace {

using media::S_OK;
using test::Bytes;
using test::Packets;

constexpr std::uint16_t kKeep = 0x100;

_PIDs PidList(std::initializer_list<std::uint16_t> pids) {
    _PIDs out;
    for (auto p : pids) out.wPIDs[out.nCount++] = p;
    return out;
}

class FilterTest : public ::testing::Test {
protected:
    void Build(media::AllocatorProperties upstream = {4, 188 * 20, 0, 0}) {
        source_ = std::make_shared<test::PushSource>(media::TransportStreamType(), upstream);
        filter_ = std::make_shared<TimeShiftFilter>(dir_.File("ts.tmp"));
        sink_ = std::make_shared<test::RecordingSink>();
        ASSERT_EQ(graph_.AddFilter(source_, "Source"), S_OK);
        ASSERT_EQ(graph_.AddFilter(filter_, "TimeShift"), S_OK);
        ASSERT_EQ(graph_.AddFilter(sink_, "Sink"), S_OK);
        ASSERT_EQ(graph_.ConnectDirect(&source_->Output(), &filter_->Input(), nullptr), S_OK);
        ASSERT_EQ(graph_.ConnectDirect(&filter_->Output(), &sink_->Input(), nullptr), S_OK);
        control_ = filter_->As<ITimeShiftControl>();
        ASSERT_NE(control_, nullptr);
    }
    void SetUp() override { Build(); }
    void TearDown() override { graph_.Stop(); }

    void Run() { ASSERT_TRUE(media::Succeeded(graph_.Run())); }
    std::int32_t Total() {
        std::int32_t n = -1;
        EXPECT_EQ(control_->GetTotal(&n), S_OK);
        return n;
    }
    std::uint32_t ActualSize() {
        std::uint32_t n = 0;
        EXPECT_EQ(control_->GetBufferActualSize(&n), S_OK);
        return n;
    }
    std::uint32_t Capacity() {
        std::uint32_t n = 0;
        EXPECT_EQ(control_->GetBufferSize(&n), S_OK);
        return n;
    }
    void StartBuffering(std::initializer_list<std::uint16_t> pids = {kKeep}) {
        ASSERT_EQ(control_->SetPIDs(PidList(pids)), S_OK);
        ASSERT_EQ(control_->EnableTimeShift(), S_OK);
    }

    test::TempDir dir_;
    platform::ManualClock clock_;
    media::FilterRegistry registry_;
    media::FilterGraph graph_{registry_, clock_};
    std::shared_ptr<test::PushSource> source_;
    std::shared_ptr<TimeShiftFilter> filter_;
    std::shared_ptr<test::RecordingSink> sink_;
    ITimeShiftControl* control_ = nullptr;
};

TEST_F(FilterTest, PassesSamplesThroughUnchangedWhileBufferingIsOff) {
    Run();
    struct Case {
        Bytes data;
        test::PushOptions options;
    };
    const Case cases[] = {
        {Packets({0x100, 0x200, 0x300}), {10, 20, 5, true, false, false}},
        {Bytes(77, 0xAB), {-1, -1, -1, false, true, true}},
        {Bytes{}, {30, -1, -1, false, false, false}},
    };
    for (const auto& c : cases) ASSERT_EQ(source_->Push(c.data, c.options), S_OK);
    const auto got = sink_->Samples();
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& o = cases[i].options;
        EXPECT_EQ(got[i].data, cases[i].data);
        EXPECT_EQ(got[i].has_time, o.start >= 0);
        if (o.start >= 0) {
            EXPECT_EQ(got[i].start, o.start);
        }
        EXPECT_EQ(got[i].has_media_time, o.media_start >= 0);
        EXPECT_EQ(got[i].sync, o.sync);
        EXPECT_EQ(got[i].preroll, o.preroll);
        EXPECT_EQ(got[i].discontinuity, o.discontinuity);
    }
    EXPECT_EQ(Total(), 0);
}

TEST(FilterAllocator, OutputFollowsTheUpstreamAllocator) {
    struct Case {
        media::AllocatorProperties upstream;
        std::int32_t buffers;
        std::int32_t size;
    } const cases[] = {
        {{4, 188 * 20, 0, 0}, 4, 188 * 21},
        {{16, 24064, 16, 0}, 16, 24064 + 188},
        {{1, 1000, 0, 0}, 1, 1188},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        platform::ManualClock clock;
        media::FilterRegistry registry;
        media::FilterGraph graph(registry, clock);
        auto source = std::make_shared<test::PushSource>(media::TransportStreamType(), c.upstream);
        auto filter = std::make_shared<TimeShiftFilter>(dir.File("a.tmp"));
        auto sink = std::make_shared<test::RecordingSink>();
        graph.AddFilter(source, "Source");
        graph.AddFilter(filter, "TimeShift");
        graph.AddFilter(sink, "Sink");
        std::int32_t package = -1;
        EXPECT_EQ(filter->GetPackageSize(&package), S_OK);
        EXPECT_EQ(package, 0) << "nothing negotiated yet";
        ASSERT_EQ(graph.ConnectDirect(&source->Output(), &filter->Input(), nullptr), S_OK);
        ASSERT_EQ(graph.ConnectDirect(&filter->Output(), &sink->Input(), nullptr), S_OK);
        media::MediaType out_type;
        ASSERT_EQ(filter->Output().ConnectionMediaType(&out_type), S_OK);
        EXPECT_EQ(out_type, media::TransportStreamType()) << "the output offers the input's type";
        media::AllocatorProperties props;
        ASSERT_EQ(filter->Output().Allocator()->GetProperties(&props), S_OK);
        EXPECT_EQ(props.buffers, c.buffers);
        EXPECT_EQ(props.size, c.size);
        EXPECT_EQ(filter->GetPackageSize(&package), S_OK);
        EXPECT_EQ(package, c.size);
    }
}

TEST_F(FilterTest, BuffersTheListedPacketsAndFeedsTheOutputFromTheRing) {
    Run();
    StartBuffering({kKeep, 0x101});
    const std::vector<Bytes> samples = {
        Packets({0x100, 0x200, 0x101, 0x100}),
        Packets({0x200, 0x200, 0x100, 0x300, 0x101}),
        Packets({0x100, 0x100, 0x100}),
    };
    std::uint32_t kept = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(source_->Push(samples[i], {static_cast<media::RefTime>(i) * 100, -1, -1,
                                             true, false, false}),
                  S_OK);
        kept += static_cast<std::uint32_t>(test::KeepPids(samples[i], {0x100, 0x101}).size());
    }
    EXPECT_TRUE(sink_->Samples().empty()) << "buffering only: nothing read from the ring";
    EXPECT_EQ(Total(), 3);
    EXPECT_EQ(ActualSize(), kept);

    // Back to record 1: the output flushes, then carries the records from there, one per input.
    ASSERT_EQ(control_->SetPosition(1), S_OK);
    EXPECT_EQ(sink_->Flushes(), 1);
    std::int32_t position = -1;
    EXPECT_EQ(control_->GetPosition(&position), S_OK);
    EXPECT_EQ(position, 1);
    std::uint32_t play_pos = 0;
    EXPECT_EQ(control_->GetPlayPos(&play_pos), S_OK);
    EXPECT_EQ(play_pos, 188u * 3);
    const Bytes live = Packets({0x101, 0x101, 0x101});
    ASSERT_EQ(source_->Push(live), S_OK);
    ASSERT_EQ(source_->Push(live), S_OK);
    ASSERT_EQ(source_->Push(live), S_OK);
    const auto got = sink_->Samples();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].data, test::KeepPids(samples[1], {0x100, 0x101}));
    EXPECT_EQ(got[0].start, 100);
    EXPECT_TRUE(got[0].sync);
    EXPECT_EQ(got[1].data, test::KeepPids(samples[2], {0x100, 0x101}));
    EXPECT_EQ(got[2].data, live);
    EXPECT_EQ(control_->GetPosition(&position), S_OK);
    EXPECT_EQ(position, 4);
}

TEST_F(FilterTest, SamplesWithNothingToKeepAreNotBuffered) {
    Run();
    StartBuffering();
    platform::DebugCapture debug;
    const Bytes three = Packets({kKeep, kKeep, kKeep});
    struct Case {
        const char* name;
        Bytes data;
        const char* message;
    } const cases[] = {
        {"563 bytes", Bytes(three.begin(), three.end() - 1), nullptr},
        {"no listed pid", Packets({0x200, 0x201, 0x202}), "Sample Actual data length is zero.\n"},
        {"no alignment", Bytes(600, 0x00), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        debug.Clear();
        ASSERT_EQ(source_->Push(c.data), S_OK);
        EXPECT_EQ(Total(), 0);
        if (c.message) {
            EXPECT_TRUE(debug.Contains(c.message));
        }
    }
    EXPECT_TRUE(sink_->Samples().empty());
}

TEST_F(FilterTest, PacketsSplitBetweenSamplesAreBufferedWhole) {
    Run();
    StartBuffering();
    const Bytes stream = Packets({kKeep, 0x200, kKeep, kKeep, kKeep, 0x200, kKeep, kKeep});
    const std::size_t cut = 188 * 4 + 61;
    ASSERT_EQ(source_->Push(std::span(stream).first(cut)), S_OK);
    ASSERT_EQ(source_->Push(std::span(stream).subspan(cut)), S_OK);
    ASSERT_EQ(control_->PlayTimeshift(1), S_OK);
    ASSERT_EQ(control_->SetPosition(0), S_OK);
    ASSERT_EQ(source_->Push(Packets({0x300, 0x300, 0x300})), S_OK);  // nothing kept; a record is read
    ASSERT_EQ(source_->Push(Packets({0x300, 0x300, 0x300})), S_OK);
    EXPECT_EQ(sink_->Bytes(), test::KeepPids(stream, {kKeep}));
}

TEST_F(FilterTest, ControlOperationsFollowTheirRules) {
    Run();
    StartBuffering();
    ASSERT_EQ(source_->Push(Packets({kKeep, kKeep, kKeep})), S_OK);
    ASSERT_EQ(source_->Push(Packets({kKeep, kKeep, kKeep})), S_OK);
    const std::uint32_t capacity = Capacity();
    char name[8] = "XXXXXXX";
    std::int32_t seconds = 0;
    struct Case {
        const char* name;
        std::function<media::HRESULT()> call;
        media::HRESULT expected;
    } const cases[] = {
        {"SetPosition to the record count", [&] { return control_->SetPosition(2); }, media::E_FAIL},
        {"SetPosition below 0", [&] { return control_->SetPosition(-1); }, media::E_FAIL},
        {"SetPosition to the last record", [&] { return control_->SetPosition(1); }, S_OK},
        {"SetBufferSize while running", [&] { return control_->SetBufferSize(4096); }, media::E_FAIL},
        {"SetFileName while running", [&] { return control_->SetFileName("x"); }, media::E_FAIL},
        {"SetFileName null", [&] { return control_->SetFileName(nullptr); }, media::E_POINTER},
        {"GetFileName short buffer", [&] { return control_->GetFileName(name, 8); }, media::E_FAIL},
        {"GetFileName null", [&] { return control_->GetFileName(nullptr, 8); }, media::E_POINTER},
        {"GetFileName size 0", [&] { return control_->GetFileName(name, 0); }, media::E_POINTER},
        {"GetPosition null", [&] { return control_->GetPosition(nullptr); }, media::E_POINTER},
        {"GetTotal null", [&] { return control_->GetTotal(nullptr); }, media::E_POINTER},
        {"GetPackageSize null", [&] { return control_->GetPackageSize(nullptr); }, media::E_POINTER},
        {"GetBufferSize null", [&] { return control_->GetBufferSize(nullptr); }, media::E_POINTER},
        {"GetBufferActualSize null",
         [&] { return control_->GetBufferActualSize(nullptr); }, media::E_POINTER},
        {"GetPlayPos null", [&] { return control_->GetPlayPos(nullptr); }, media::E_POINTER},
        {"SetPlayPos past every record", [&] { return control_->SetPlayPos(1u << 30); }, S_OK},
        {"SetTimeShiftMaxBufTime", [&] { return control_->SetTimeShiftMaxBufTime(90); }, S_OK},
        {"GetTimeShiftMaxBufTime", [&] { return control_->GetTimeShiftMaxBufTime(seconds); }, S_OK},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_EQ(Capacity(), capacity) << "the capacity is kept";
    EXPECT_STREQ(name, "XXXXXXX") << "a failed GetFileName leaves the buffer";
    EXPECT_EQ(seconds, 90);
    std::int32_t position = -1;
    control_->GetPosition(&position);
    EXPECT_EQ(position, 1) << "SetPlayPos found no record and left the read point";

    graph_.Stop();
    EXPECT_EQ(control_->SetBufferSize(0), media::E_FAIL);
    platform::DebugCapture debug;
    EXPECT_EQ(control_->SetBufferSize(1 << 20), S_OK);
    EXPECT_TRUE(debug.Contains("m_dwMaxSize = 1048576\n"));
    EXPECT_EQ(Capacity(), 1u << 20);
}

TEST_F(FilterTest, GetFileNameCopiesThePathAndClearsTheRest) {
    const std::string path = dir_.File("ts.tmp");
    std::vector<char> buffer(path.size() + 5, 'X');
    ASSERT_EQ(control_->GetFileName(buffer.data(), static_cast<int>(path.size() + 5)), S_OK);
    EXPECT_EQ(std::string(buffer.data()), path);
    for (std::size_t i = path.size(); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0);
    ASSERT_EQ(control_->GetFileName(buffer.data(), static_cast<int>(path.size())), media::E_FAIL);
}

TEST_F(FilterTest, SetFileNameMovesTheBufferToANewFile) {
    const std::string next = dir_.File("next.tmp");
    ASSERT_EQ(control_->SetFileName(next.c_str()), S_OK);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("ts.tmp")));
    EXPECT_TRUE(std::filesystem::exists(next));
    platform::DebugCapture debug;
    EXPECT_EQ(control_->SetFileName(dir_.File("no/such/dir.tmp").c_str()), media::E_FAIL);
    EXPECT_FALSE(std::filesystem::exists(next));
}

TEST_F(FilterTest, DisablingEmptiesTheBufferAndPassesThroughAgain) {
    Run();
    StartBuffering();
    ASSERT_EQ(control_->PlayTimeshift(1), S_OK);
    const Bytes mixed = Packets({kKeep, 0x200, kKeep});
    ASSERT_EQ(source_->Push(mixed), S_OK);
    EXPECT_EQ(sink_->Bytes(), test::KeepPids(mixed, {kKeep}));
    ASSERT_EQ(control_->DisableTimeShift(), S_OK);
    EXPECT_EQ(Total(), 0);
    EXPECT_EQ(ActualSize(), 0u);
    EXPECT_EQ(std::filesystem::file_size(dir_.File("ts.tmp")), 0u);
    sink_->Clear();
    ASSERT_EQ(source_->Push(mixed), S_OK);
    EXPECT_EQ(sink_->Bytes(), mixed);
}

TEST_F(FilterTest, CapacityIsFixedByTimeAndThenHolds) {
    Run();
    StartBuffering();
    const Bytes sample = Packets({kKeep, kKeep, kKeep, 0x200});
    const std::uint32_t per_second = 3 * 188;
    platform::DebugCapture debug;
    for (int second = 0; second < 60; ++second) {
        ASSERT_EQ(source_->Push(sample), S_OK);
        clock_.Advance(std::chrono::seconds(1));
    }
    EXPECT_FALSE(filter_->CapacityFixedByTime());
    EXPECT_EQ(Capacity(), kDefaultBufferSize);
    ASSERT_EQ(source_->Push(sample), S_OK);  // at 60 s
    EXPECT_TRUE(filter_->CapacityFixedByTime());
    EXPECT_EQ(Capacity(), 60 * per_second) << "the bytes buffered in the first 60 seconds";
    EXPECT_TRUE(debug.Contains("60,60," + std::to_string(60 * per_second) + ".\n"));
    for (int second = 0; second < 100; ++second) {
        ASSERT_EQ(source_->Push(sample), S_OK);
        clock_.Advance(std::chrono::seconds(1));
        ASSERT_LE(ActualSize(), 60 * per_second);
    }
    EXPECT_EQ(Total(), 60);
    EXPECT_EQ(Capacity(), 60 * per_second);

    // The ring keeps its size through a disable and enable; a fresh measure starts with them.
    ASSERT_EQ(control_->DisableTimeShift(), S_OK);
    ASSERT_EQ(control_->SetTimeShiftMaxBufTime(10), S_OK);
    ASSERT_EQ(control_->EnableTimeShift(), S_OK);
    ASSERT_EQ(source_->Push(sample), S_OK);
    EXPECT_FALSE(filter_->CapacityFixedByTime()) << "an empty ring clears the mark";
    EXPECT_EQ(Total(), 1);
}

TEST_F(FilterTest, TheTimeToFixTheCapacityCountsFromTheFirstBufferedData) {
    Run();
    StartBuffering();
    clock_.Advance(std::chrono::seconds(120));
    ASSERT_EQ(source_->Push(Packets({0x200, 0x200, 0x200})), S_OK);
    EXPECT_FALSE(filter_->CapacityFixedByTime()) << "never a ring of 0 bytes";
    const Bytes sample = Packets({kKeep, kKeep, kKeep});
    for (int second = 0; second < 60; ++second) {
        ASSERT_EQ(source_->Push(sample), S_OK);
        clock_.Advance(std::chrono::seconds(1));
        ASSERT_EQ(Capacity(), kDefaultBufferSize);
    }
    ASSERT_EQ(source_->Push(sample), S_OK);
    EXPECT_TRUE(filter_->CapacityFixedByTime());
    EXPECT_EQ(Capacity(), 60u * 3 * 188);
}

TEST_F(FilterTest, AFailingBufferFileIsShownOnceAndReportedEachTime) {
    platform::ScriptedUi ui;
    filter_->As<ITimeShiftReporting>()->SetUiPort(&ui);
    EXPECT_EQ(control_->SetFileName(dir_.File("gone/x.tmp").c_str()), media::E_FAIL);
    Run();
    StartBuffering();
    platform::DebugCapture debug;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(source_->Push(Packets({kKeep, kKeep, kKeep})), S_OK);
    const auto shown = ui.History();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Error");
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Error);
    EXPECT_FALSE(shown[0].text.empty());
    int failures = 0;
    for (const auto& m : debug.Messages()) failures += m == "Write file failed.(pos = 0, size = 564)\n";
    EXPECT_EQ(failures, 3);
    EXPECT_EQ(Total(), 0);
    filter_->SetUiPort(nullptr);
}

TEST(FilterFile, DefaultBufferFileLivesInTheCacheFolderAndGoesWithTheFilter) {
    test::TempDir dir;
    platform::SetProgramDirectory(dir.Path());
    const auto expected = dir.Path() / kCacheFolder / kBufferFileName;
    {
        auto filter = std::make_shared<TimeShiftFilter>();
        EXPECT_TRUE(std::filesystem::exists(expected));
        char name[1024] = {};
        ASSERT_EQ(filter->GetFileName(name, sizeof name), S_OK);
        EXPECT_EQ(std::string(name), expected.string());
        std::uint32_t capacity = 0;
        filter->GetBufferSize(&capacity);
        EXPECT_EQ(capacity, 0xFFFFFFFFu);
        std::int32_t seconds = 0;
        filter->GetTimeShiftMaxBufTime(seconds);
        EXPECT_EQ(seconds, 60);
    }
    EXPECT_FALSE(std::filesystem::exists(expected));
    platform::SetProgramDirectory({});
}

}  // namespace
}  // namespace pellora
