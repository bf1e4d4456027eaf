#include "live_source.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stop_token>
#include <thread>

#include "board/backend.h"
#include "board_sim/capture_feed.h"
#include "board_sim/sim_card.h"
#include "media/capture_source.h"
#include "media/registry.h"
#include "media/ts_feed.h"
#include "platform/program_dir.h"
#include "player/curset.h"

namespace zcli {

namespace {

constexpr std::size_t kPacket = 188;
// The simulated card renders a transponder's stream on its first use (longer under sanitizers).
constexpr std::chrono::milliseconds kStreamStartLimit{120000};

// Reads `feed` until `max_bytes`, or until `max_time` after the first data, or until no data
// came within `start_limit`.
std::vector<std::uint8_t> Drain(media::TsFeed& feed, std::size_t max_bytes, std::chrono::milliseconds max_time,
                                std::chrono::milliseconds start_limit) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::uint8_t> bytes;
    std::stop_source stop;
    std::atomic<Clock::rep> until{(Clock::now() + start_limit).time_since_epoch().count()};
    std::vector<std::uint8_t> chunk(kPacket * 348);
    // A capture feed waits for data while there is none: a watchdog ends the wait in time.
    std::jthread watchdog([&stop, &until](std::stop_token done) {
        while (!done.stop_requested() && Clock::now().time_since_epoch().count() < until.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop.request_stop();
    });
    while (bytes.size() < max_bytes && !stop.stop_requested()) {
        const std::ptrdiff_t n = feed.Read(chunk, stop.get_token());
        if (n <= 0) break;
        if (bytes.empty()) until = (Clock::now() + max_time).time_since_epoch().count();
        const auto take = std::min<std::size_t>(std::size_t(n), max_bytes - bytes.size());
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(take));
    }
    watchdog.request_stop();
    return bytes;
}

// Where the card's stream ids (description files) are found: beside the --sky index when one
// is given, else the card's default.
std::filesystem::path SkyDirectory(const BoardOptions& board) {
    return board.sky.empty() ? std::filesystem::path() : std::filesystem::path(board.sky).parent_path();
}

}  // namespace

void AddLiveSourceOptions(CLI::App* cmd, LiveSourceOptions& o) {
    cmd->add_option("--ts", o.ts, "Transport stream file standing in for the card (default: tune the card)")
        ->check(CLI::ExistingFile);
    AddTuningOptions(cmd, o.tune);
}

LiveSource::LiveSource(Context& ctx, const LiveSourceOptions& o, LiveFeedSettings feed)
    : file_(o.ts), feed_(feed) {
    auto& registry = media::SystemRegistry();
    if (!file_.empty()) {
        device_ = player::CursetFile(platform::ProgramDirectory()).Get(player::curset::kDeviceName);
        const auto pacing = feed_.real_time ? media::FeedPacing::Pcr : media::FeedPacing::AsFastAsPossible;
        const bool loop = feed_.loop;
        const std::filesystem::path path = file_;
        media::RegisterCaptureDevice(registry, device_, [path, pacing, loop] {
            return media::FileFeed::Open(path, pacing, platform::SteadyClock::Instance(), loop);
        });
        return;
    }
    if (o.tune.frequency <= 0) throw CliError("give --ts FILE, or the transponder to tune with --frequency");
    board_ = std::make_unique<Board>(ctx, o.tune.board);
    driver_ = std::make_unique<TunerDriver>(*board_);
    if (!Tune(ctx, o.tune, *board_, *driver_, false)) {
        char text[64];
        std::snprintf(text, sizeof text, "no lock at %g MHz", o.tune.frequency);
        throw CliError(text, 2);
    }
    if (!board_->card()) throw CliError("the live stream of board \"" + o.tune.board.board + "\" is not available");
    board_sim::CaptureFeedOptions capture;
    capture.pace = feed_.real_time ? board_sim::CapturePace::BitRate : board_sim::CapturePace::AsFastAsPossible;
    capture.sky_dir = sky_dir_ = SkyDirectory(o.tune.board);
    device_ = board_sim::kCaptureDeviceName;
    if (media::Failed(board_sim::RegisterSimCaptureDevice(registry, capture))) {
        throw CliError("cannot register the simulated card's capture device");
    }
}

LiveSource::~LiveSource() = default;

std::string LiveSource::Name() const {
    if (IsFile()) return file_.string();
    if (auto card = Card()) {
        if (auto locked = card->Locked()) return locked->id;
    }
    return device_;
}

std::shared_ptr<board_sim::SimCard> LiveSource::Card() const { return board_ ? board_->card() : nullptr; }

std::vector<std::uint8_t> LiveSource::Sample(std::size_t max_bytes, std::chrono::milliseconds max_time) const {
    std::unique_ptr<media::TsFeed> feed;
    if (IsFile()) {
        feed = media::FileFeed::Open(file_, media::FeedPacing::AsFastAsPossible, platform::SteadyClock::Instance());
    } else if (auto card = Card()) {
        board_sim::CaptureFeedOptions capture;
        capture.pace = board_sim::CapturePace::AsFastAsPossible;
        capture.sky_dir = sky_dir_;
        feed = board_sim::CreateCaptureFeed(std::shared_ptr<const board_sim::SimCard>(card), capture);
    }
    if (!feed) throw CliError("cannot read the stream of " + Name());
    return Drain(*feed, max_bytes, max_time, kStreamStartLimit);
}

}  // namespace zcli
