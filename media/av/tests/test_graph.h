#pragma once
// A playback graph for the decoder and renderer tests: capture source on a transport stream,
// demultiplexer with the live graph's video and audio pin types, then rendering, which brings in
// the decoders and renderers by merit. Also streams made by ffmpeg and tsgen.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "media/av/av_filters.h"
#include "media/av/video_surface.h"
#include "media/capture_source.h"
#include "media/demux.h"
#include "media/graph.h"
#include "media/guids.h"
#include "media/standard_filters.h"

namespace media::av::test {

// Audio kinds of the live graph's audio pin.
enum class AudioKind { Mpeg1 = 0, Mpeg2 = 1, Ac3 = 2 };

// The video pin's type: MPEG-2 video with the live graph's 218-byte MPEG-2 video info block
// (720 x 480, 4:3, main profile at main level, and its sequence header).
inline MediaType LiveVideoPinType() {
    static const std::uint8_t kSequenceHeader[86] = {
        0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0x09, 0xC4, 0x23, 0x81, 0x10, 0x11, 0x11,
        0x12, 0x12, 0x12, 0x13, 0x13, 0x13, 0x13, 0x14, 0x14, 0x14, 0x14, 0x14, 0x15, 0x15, 0x15,
        0x15, 0x15, 0x15, 0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x17, 0x17, 0x17, 0x17, 0x17,
        0x17, 0x17, 0x17, 0x18, 0x18, 0x18, 0x19, 0x18, 0x18, 0x18, 0x19, 0x1A, 0x1A, 0x1A, 0x1A,
        0x19, 0x1B, 0x1B, 0x1B, 0x1B, 0x1B, 0x1C, 0x1C, 0x1C, 0x1C, 0x1E, 0x1E, 0x1E, 0x1F, 0x1F,
        0x21, 0x00, 0x00, 0x01, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00};
    std::vector<std::uint8_t> b(218, 0);
    auto u32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    u32(8, 720);  // source rectangle
    u32(12, 480);
    u32(32, 4'000'000);
    u32(40, 333'667);
    u32(56, 4);
    u32(60, 3);
    u32(72, 40);
    u32(76, 720);
    u32(80, 480);
    u32(96, 2000);
    u32(100, 53031);
    u32(112, 0x0006F498);
    u32(116, 86);
    u32(120, 2);
    u32(124, 2);
    std::copy(std::begin(kSequenceHeader), std::end(kSequenceHeader), b.begin() + 132);
    MediaType t = MakeMediaType(kMediaTypeVideo, kSubtypeMpeg2Video);
    t.fixed_size_samples = false;
    t.format_type = kFormatMpeg2Video;
    t.format = std::move(b);
    return t;
}

// The audio pin's type: the kind's subtype with the live graph's 40-byte MPEG-1 Layer II block.
inline MediaType LiveAudioPinType(AudioKind kind) {
    static const Guid kSubtypes[] = {kSubtypeMpeg1AudioPayload, kSubtypeMpeg2Audio, kSubtypeDolbyAc3};
    std::vector<std::uint8_t> b(40, 0);
    auto u16 = [&](std::size_t at, std::uint32_t v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto u32 = [&](std::size_t at, std::uint32_t v) {
        u16(at, v & 0xFFFF);
        u16(at + 2, v >> 16);
    };
    u16(0, 0x0050);
    u16(2, 2);
    u32(4, 48000);
    u32(8, 32000);
    u16(12, 768);
    u16(14, 0);
    u16(16, 22);
    u16(18, 2);        // layer
    u32(20, 256000);   // bit rate
    u16(24, 1);        // mode
    u16(26, 1);        // mode extension
    u16(28, 1);        // emphasis
    u16(30, 0x001C);   // flags
    MediaType t = MakeMediaType(kMediaTypeAudio, kSubtypes[static_cast<int>(kind)]);
    t.fixed_size_samples = false;
    t.format_type = kFormatWaveFormatEx;
    t.format = std::move(b);
    return t;
}

struct PlayOptions {
    std::uint16_t video_pid = 0;  // 0: none
    std::uint16_t audio_pid = 0;
    AudioKind audio_kind = AudioKind::Mpeg1;
    Presentation presentation = Presentation::AsFastAsPossible;
    bool open_audio_device = false;
};

// One graph playing a transport stream file into a memory surface.
class PlaybackGraph {
public:
    PlaybackGraph(const std::filesystem::path& ts, const PlayOptions& o,
                  platform::Clock& clock = platform::SteadyClock::Instance())
        : surface_(std::make_shared<MemorySurface>()), window_(surface_) {
        RegisterStandardFilters(registry_);
        AvOptions av;
        av.presentation = o.presentation;
        av.open_audio_device = o.open_audio_device;
        EXPECT_EQ(RegisterAvFilters(registry_, av), S_OK);
        graph_ = std::make_shared<FilterGraph>(registry_, clock);

        auto feed = FileFeed::Open(ts, FeedPacing::AsFastAsPossible, clock);
        EXPECT_TRUE(feed);
        source_ = CreateCaptureSource(std::move(feed));
        demux_ = CreateMpeg2Demultiplexer();
        EXPECT_TRUE(Succeeded(graph_->AddFilter(source_, "Video Capture")));
        EXPECT_TRUE(Succeeded(graph_->AddFilter(demux_, "Demux filter")));
        EXPECT_EQ(graph_->ConnectDirect(source_->PinByDirection(PinDirection::Output, 0).get(),
                                        demux_->PinByDirection(PinDirection::Input, 0).get(), nullptr),
                  S_OK);
        auto* dm = demux_->As<Mpeg2Demultiplexer>();
        if (o.video_pid != 0) video_pin_ = MapPin(*dm, LiveVideoPinType(), "video_out", o.video_pid);
        if (o.audio_pid != 0) audio_pin_ = MapPin(*dm, LiveAudioPinType(o.audio_kind), "audio_out", o.audio_pid);
    }
    ~PlaybackGraph() {
        if (graph_) graph_->Stop();
    }

    HRESULT Render() {
        HRESULT hr = S_OK;
        if (video_pin_) hr = graph_->Render(video_pin_.get());
        if (Succeeded(hr) && audio_pin_) hr = graph_->Render(audio_pin_.get());
        if (auto w = graph_->FindInterface<VideoWindow>()) w->put_Owner(window_.Handle());
        return hr;
    }

    // Runs until every renderer reached the end of the stream; false when that takes too long.
    bool PlayToEnd() {
        if (graph_->Run() < 0) return false;
        for (;;) {
            std::int32_t code = 0;
            std::intptr_t p1 = 0, p2 = 0;
            if (graph_->GetEvent(&code, &p1, &p2, 60'000) != S_OK) return false;
            if (code == kEventComplete) return true;
        }
    }

    template <class T>
    std::shared_ptr<T> Find() { return graph_->FindInterface<T>(); }
    std::shared_ptr<BaseFilter> FilterByClass(const Guid& id) {
        for (auto& f : graph_->Filters()) {
            if (f->ClassId() == id) return f;
        }
        return nullptr;
    }
    FilterGraph& Graph() { return *graph_; }
    MemorySurface& Surface() { return *surface_; }
    WindowHandle Window() const { return window_.Handle(); }

private:
    static std::shared_ptr<Pin> MapPin(Mpeg2Demultiplexer& dm, const MediaType& type, const char* name,
                                       std::uint32_t pid) {
        std::shared_ptr<Pin> pin;
        EXPECT_EQ(dm.CreateOutputPin(type, name, &pin), S_OK);
        if (!pin) return nullptr;
        const std::uint32_t pids[] = {pid};
        EXPECT_EQ(pin->As<Mpeg2PidMap>()->MapPID(pids, SampleContent::ElementaryStream), S_OK);
        return pin;
    }

    FilterRegistry registry_;
    std::shared_ptr<MemorySurface> surface_;
    ScopedWindow window_;
    std::shared_ptr<FilterGraph> graph_;
    std::shared_ptr<BaseFilter> source_, demux_;
    std::shared_ptr<Pin> video_pin_, audio_pin_;
};

inline bool HaveTool(const char* tool) {
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Output of a shell command ("" when it fails).
inline std::string Capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) return {};
    return out;
}

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "media_av_XXXXXX").string();
        if (mkdtemp(templ.data()) != nullptr) path_ = templ;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace media::av::test
