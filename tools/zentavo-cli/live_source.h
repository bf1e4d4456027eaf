#pragma once
// Where a command's live graph takes its stream from: a transport stream file standing in for the
// card (--ts FILE), or the card's front end tuned with the same options as `zentavo-cli tune`.
// Opening a source registers the capture device the live graph binds to in the process's filter
// registry; the graph is then built on CaptureDevice() as the player builds it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli_context.h"
#include "tuning.h"

namespace zcli {

struct LiveSourceOptions {
    std::filesystem::path ts;  // set: the file; empty: tune the board
    TuneOptions tune;
};

// --ts and every tuning option.
void AddLiveSourceOptions(CLI::App* cmd, LiveSourceOptions& o);

// How the stream is delivered.
struct LiveFeedSettings {
    bool real_time = true;  // at the stream's own rate; false: as fast as it is read
    bool loop = false;      // a file starts again at its end (the card's stream never ends)
};

class LiveSource {
public:
    // Checks the file, or opens the board and tunes (throws CliError without a lock), then
    // registers the capture device.
    LiveSource(Context& ctx, const LiveSourceOptions& o, LiveFeedSettings feed = {});
    ~LiveSource();
    LiveSource(const LiveSource&) = delete;
    LiveSource& operator=(const LiveSource&) = delete;

    // The capture device's name, for moxana::CGraph.
    const std::string& CaptureDevice() const { return device_; }
    bool IsFile() const { return !file_.empty(); }
    // The file's path, or the id of the stream the front end is locked to.
    std::string Name() const;
    // The simulated card when the board is the simulated one; null otherwise.
    std::shared_ptr<board_sim::SimCard> Card() const;
    // Up to `max_bytes` of the stream from the start of a feed of its own, gathered for at most
    // `max_time` from its first data: for finding a program's PMT before the graph runs. Waits
    // up to two minutes for the stream to start; empty when it does not.
    std::vector<std::uint8_t> Sample(std::size_t max_bytes, std::chrono::milliseconds max_time) const;

private:
    std::filesystem::path file_;
    LiveFeedSettings feed_;
    std::unique_ptr<Board> board_;
    std::unique_ptr<TunerDriver> driver_;
    std::string device_;
    std::filesystem::path sky_dir_;  // of the card's stream ids; empty: the card's default
};

}  // namespace zcli
