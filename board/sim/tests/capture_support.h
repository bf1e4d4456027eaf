#pragma once
// Fixtures for the capture device tests: a stand-in card state, small sky directories, packet
// field readers and the outside tools.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board_sim/sim_card.h"

namespace board_sim::test {

// What the card tells a capture device, set by the test.
class StandInCard final : public CaptureQuery {
public:
    std::optional<LockedSignal> Locked() const override;
    bool StreamRunning() const override;
    std::vector<PidSlot> PidSlots() const override;
    bool PidFilterBypassed() const override;

    void Lock(const std::string& id);
    void Unlock();
    void SetRunning(bool running);
    void SetSlots(std::vector<PidSlot> slots, bool bypass);
    // The CI slot of `card` answers CamClearPids (none: nothing is cleared).
    void UseSlotOf(std::shared_ptr<const SimCard> card);
    std::vector<uint16_t> CamClearPids() const override;
    // How often the feed has asked for the lock (a read that waits keeps asking).
    int LockQueries() const { return lock_queries_; }

private:
    mutable std::mutex mutex_;
    std::optional<LockedSignal> locked_;
    bool running_ = true;
    std::vector<PidSlot> slots_;
    bool bypass_ = false;
    std::shared_ptr<const SimCard> slot_card_;
    mutable std::atomic<int> lock_queries_{0};
};

// A fresh directory under the system temp directory, removed at the end.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

// Writes `text` to `file`, creating its directory.
void WriteFile(const std::filesystem::path& file, const std::string& text);

// Small audio-only multiplexes that render fast: transport stream id, services with their
// PMT and audio PIDs.
struct TestService {
    uint16_t service_id;
    uint16_t pmt_pid;
    uint16_t audio_pid;
    bool scrambled = false;
    bool payload_clear = false;  // scrambled: only the scrambling control is set
};
std::string AudioMultiplex(uint16_t transport_stream_id, const std::vector<TestService>& services);

// Packet fields.
uint16_t PidOf(std::span<const uint8_t> packet);
int CcOf(std::span<const uint8_t> packet);
bool HasPayload(std::span<const uint8_t> packet);
int ScramblingOf(std::span<const uint8_t> packet);
std::optional<uint64_t> PcrOf(std::span<const uint8_t> packet);  // 27 MHz
std::optional<uint64_t> PtsOf(std::span<const uint8_t> packet);  // 90 kHz
// Transport stream id of the first PAT section that starts in `stream`.
std::optional<uint16_t> PatTransportStreamId(std::span<const uint8_t> stream);

// Continuity faults of a stream: one line per PID and packet where the counter does not follow.
std::vector<std::string> ContinuityBreaks(std::span<const uint8_t> stream);

bool HaveTool(const std::string& name);
// Runs a shell command; its standard output.
std::string RunCommand(const std::string& command);

}  // namespace board_sim::test
