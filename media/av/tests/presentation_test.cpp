// When the renderers present: at each sample's time on the graph's reference clock (driven here
// by a manual platform clock, so nothing waits in real time), or at once; and the audio renderer
// on SDL's dummy and disk drivers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "test_graph.h"
#include "tsgen/description.h"
#include "tsgen/renderer.h"

namespace media::av::test {
namespace {

// Remembers, for each picture, its stream time and the reference time at which it was shown.
class ClockedSurface final : public VideoSurface {
public:
    // Keeps a reference to the clock, not a copy, so the clock must outlive the surface; the test
    // reads the same clock when it captures the start and run times.
    explicit ClockedSurface(platform::Clock& clock) : clock_(clock) {}
    Rect ClientRect() const override { return {0, 0, 720, 576}; }
    void Place(const Placement&) override {}
    void Present(const FrameView& frame) override {
        // Scales the clock's count by the same factor of 10,000 that the test uses for its run
        // time, so presentation times and the renderer's start time compare in one unit.
        const RefTime now = static_cast<RefTime>(clock_.Now().time_since_epoch().count()) * 10'000;
        // Present and All may run on different threads, so both take the mutex before touching the
        // list.
        std::lock_guard lock(mutex_);
        shown_.push_back({frame.time, now});
    }
    struct Shown {
        RefTime stream_time;
        RefTime at;
    };
    // Returns a copy made under the lock, so the caller can walk the list without holding the
    // mutex.
    std::vector<Shown> All() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    platform::Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
};

std::filesystem::path RenderStream(const TempDir& dir, double seconds) {
    // One service with MPEG-2 video on PID 272 and MPEG-1 audio on PID 273; the tests map exactly
    // these PIDs.
    auto d = tsgen::ParseDescription(R"({"video": {"width": 176, "height": 144, "bit_rate": 300000},
        "services": [{"service_id": 1, "pmt_pid": 256, "streams": [
          {"type": 2, "pid": 272}, {"type": 3, "pid": 273}]}]})");
    EXPECT_TRUE(d) << d.error();
    auto ts = tsgen::RenderToBuffer(*d, seconds);
    EXPECT_TRUE(ts) << ts.error();
    const auto path = dir.Path() / "clocked.ts";
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(ts->data()),
                                                static_cast<std::streamsize>(ts->size()));
    return path;
}

// Polls the graph for its complete event without touching the manual clock.
bool WaitComplete(FilterGraph& graph) {
    // The limit is measured in real time on the steady clock, because the manual clock never moves
    // here.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        std::int32_t code = 0;
        std::intptr_t p1 = 0, p2 = 0;
        // A timeout of 0 only drains events already queued; the inner loop ends at the first call
        // that does not return S_OK.
        while (graph.GetEvent(&code, &p1, &p2, 0) == S_OK) {
            if (code == kEventComplete) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST(Presentation, TimedPicturesWaitForTheirTimeFastOnesDoNot) {
    TempDir dir;
    const auto ts = RenderStream(dir, 1.5);
    // Each mode gets a fresh clock, surface, window and graph, so nothing carries over from the
    // timed pass.
    for (Presentation mode : {Presentation::Timed, Presentation::AsFastAsPossible}) {
        const bool timed = mode == Presentation::Timed;
        SCOPED_TRACE(timed ? "timed" : "as fast as possible");
        platform::ManualClock clock;
        auto surface = std::make_shared<ClockedSurface>(clock);
        ScopedWindow window(surface);
        PlayOptions o;
        o.video_pid = 272;
        o.presentation = mode;
        // The graph gets the same clock as the surface, so the renderer's start time and each
        // recorded presentation time share one time base.
        PlaybackGraph g(ts, o, clock);
        ASSERT_EQ(g.Render(), S_OK);
        // The renderer only draws on the surface once its owner is the window that names it.
        g.Find<VideoWindow>()->put_Owner(window.Handle());
        // Captured before Run: in the fast mode no one advances the clock, so every picture must
        // be recorded at exactly this time.
        const RefTime run_at = static_cast<RefTime>(clock.Now().time_since_epoch().count()) * 10'000;
        ASSERT_EQ(g.Graph().Run(), S_OK);
        ASSERT_TRUE(WaitComplete(g.Graph()));

        auto renderer = g.FilterByClass(kClsidVideoRenderer);
        // Stream time zero maps to this reference time, so a picture is due at start plus its
        // stream time.
        const RefTime start = renderer->StartTime();
        const auto shown = surface->All();
        // 1.5 seconds of stream must give at least 15 pictures.
        ASSERT_GE(shown.size(), 15u);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            SCOPED_TRACE(i);
            if (i > 0) {
                EXPECT_GT(shown[i].stream_time, shown[i - 1].stream_time);
            }
            if (timed) {
                // Shown once its time came, and not a wait step (5 ms) later.
                EXPECT_GE(shown[i].at, start + shown[i].stream_time);
                // The stream time is clamped at 0 because pictures with negative times are due at
                // the start. The bound adds the 50,000 wait step plus 10,000 of slack. Example:
                // stream time 400,000 and start S give an accepted range from S + 400,000 up to,
                // but not including, S + 460,000.
                EXPECT_LT(shown[i].at, start + std::max<RefTime>(shown[i].stream_time, 0) + 50'000 + 10'000);
            } else {
                EXPECT_EQ(shown[i].at, run_at);  // the clock never had to move
            }
        }
        // Every presented picture counts as rendered, and in both modes none counts as late.
        EXPECT_EQ(renderer->As<RendererControl>()->Rendered(), static_cast<std::int64_t>(shown.size()));
        EXPECT_EQ(renderer->As<RendererControl>()->Late(), 0);
    }
}

// SDL's drivers chosen through its environment; restored afterwards.
class SdlDriver {
public:
    // Overwrites any existing value; the disk file variable is only set when a path is given.
    SdlDriver(const char* driver, const std::string& file) {
        setenv("SDL_AUDIODRIVER", driver, 1);
        if (!file.empty()) setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    }
    // Removes both variables, whatever values they held before the object was made.
    ~SdlDriver() {
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }
};

TEST(AudioDevice, DummyDriverConsumesAndCountsEverySample) {
    TempDir dir;
    const auto ts = RenderStream(dir, 1.0);
    // The driver choice stays in effect for both graphs below.
    SdlDriver driver("dummy", "");
    PlayOptions o;
    o.audio_pid = 273;
    o.open_audio_device = true;
    PlaybackGraph with_device(ts, o);
    ASSERT_EQ(with_device.Render(), S_OK);
    ASSERT_TRUE(with_device.PlayToEnd());
    // Only the device flag differs between the two runs, so any change in counts comes from
    // opening the device.
    o.open_audio_device = false;
    PlaybackGraph headless(ts, o);
    ASSERT_EQ(headless.Render(), S_OK);
    ASSERT_TRUE(headless.PlayToEnd());
    const auto count = [](PlaybackGraph& g) {
        return g.FilterByClass(kClsidAudioRenderer)->As<RendererControl>()->Rendered();
    };
    EXPECT_GT(count(headless), 0);
    EXPECT_EQ(count(with_device), count(headless));
}

// The disk driver writes what was played: the balance silences one side and leaves the other.
TEST(AudioDevice, BalanceSilencesOneChannelOfWhatIsPlayed) {
    TempDir dir;
    const auto ts = RenderStream(dir, 1.0);
    struct Case {
        const char* name;
        std::int32_t balance;
        int silent_channel;
    };
    // Full right balance (10000) must silence channel 0, and full left must silence channel 1.
    const Case cases[] = {{"right", 10000, 0}, {"left", -10000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own file, so one case cannot read the other's output.
        const auto raw = dir.Path() / (std::string(c.name) + ".raw");
        SdlDriver driver("disk", raw.string());
        PlayOptions o;
        o.audio_pid = 273;
        o.open_audio_device = true;
        PlaybackGraph g(ts, o);
        ASSERT_EQ(g.Render(), S_OK);
        ASSERT_EQ(g.Find<BasicAudio>()->put_Balance(c.balance), S_OK);
        ASSERT_TRUE(g.PlayToEnd());
        // The driver writes in real time; a quarter of a second of sound is plenty.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Waits for 48,000 bytes, which is 24,000 16-bit samples, the amount the assertion below
        // requires. The wait gives up after 20 seconds.
        while (std::chrono::steady_clock::now() < give_up &&
               (!std::filesystem::exists(raw) || std::filesystem::file_size(raw) < 48000)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Playback is stopped before the file is read.
        g.Graph().Stop();
        std::ifstream in(raw, std::ios::binary);
        std::vector<std::int16_t> pcm;
        std::int16_t s = 0;
        while (in.read(reinterpret_cast<char*>(&s), sizeof s)) pcm.push_back(s);
        ASSERT_GE(pcm.size(), 24000u);
        std::int64_t loud[2] = {0, 0};
        // The samples are interleaved, so even indices belong to channel 0 and odd ones to channel
        // 1. Each channel sums absolute values, so any non-zero sample makes the total positive.
        for (std::size_t i = 0; i < pcm.size(); ++i) loud[i % 2] += std::abs(pcm[i]);
        EXPECT_EQ(loud[c.silent_channel], 0);
        EXPECT_GT(loud[1 - c.silent_channel], 0);
    }
}

}  // namespace
}  // namespace media::av::test
