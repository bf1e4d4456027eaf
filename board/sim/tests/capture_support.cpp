#include "capture_support.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>

namespace board_sim::test {

std::optional<LockedSignal> StandInCard::Locked() const {
    ++lock_queries_;
    std::lock_guard lock(mutex_);
    return locked_;
}
bool StandInCard::StreamRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}
std::vector<PidSlot> StandInCard::PidSlots() const {
    std::lock_guard lock(mutex_);
    return slots_;
}
bool StandInCard::PidFilterBypassed() const {
    std::lock_guard lock(mutex_);
    return bypass_;
}
void StandInCard::Lock(const std::string& id) {
    std::lock_guard lock(mutex_);
    LockedSignal s;
    s.satellite = 0;
    s.transponder = 0;
    s.id = id;
    locked_ = s;
}
void StandInCard::UseSlotOf(std::shared_ptr<const SimCard> card) {
    std::lock_guard lock(mutex_);
    slot_card_ = std::move(card);
}
std::vector<uint16_t> StandInCard::CamClearPids() const {
    std::lock_guard lock(mutex_);
    return slot_card_ ? slot_card_->CamClearPids() : std::vector<uint16_t>{};
}
void StandInCard::Unlock() {
    std::lock_guard lock(mutex_);
    locked_.reset();
}
void StandInCard::SetRunning(bool running) {
    std::lock_guard lock(mutex_);
    running_ = running;
}
void StandInCard::SetSlots(std::vector<PidSlot> slots, bool bypass) {
    std::lock_guard lock(mutex_);
    slots_ = std::move(slots);
    bypass_ = bypass;
}

TempDir::TempDir() {
    std::random_device random;
    path = std::filesystem::temp_directory_path() /
           ("simfeed-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path);
}
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void WriteFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string AudioMultiplex(uint16_t transport_stream_id, const std::vector<TestService>& services) {
    nlohmann::json list = nlohmann::json::array();
    for (const TestService& s : services) {
        nlohmann::json service = {
            {"service_id", s.service_id},
            {"pmt_pid", s.pmt_pid},
            {"name", "Test " + std::to_string(s.service_id)},
            {"streams", {{{"type", 3}, {"pid", s.audio_pid}}}},
        };
        if (s.scrambled) {
            service["scrambling"] = {{"control", 2}, {"payload", s.payload_clear ? "clear" : "scrambled"}};
        }
        list.push_back(service);
    }
    const nlohmann::json d = {{"transport_stream_id", transport_stream_id},
                              {"audio", {{"bit_rate", 64000}}},
                              {"services", list}};
    return d.dump(2);
}

uint16_t PidOf(std::span<const uint8_t> p) { return uint16_t((p[1] & 0x1F) << 8 | p[2]); }
int CcOf(std::span<const uint8_t> p) { return p[3] & 0x0F; }
bool HasPayload(std::span<const uint8_t> p) { return (p[3] & 0x10) != 0; }
int ScramblingOf(std::span<const uint8_t> p) { return p[3] >> 6; }

std::optional<uint64_t> PcrOf(std::span<const uint8_t> p) {
    if ((p[3] & 0x20) == 0 || p[4] < 7 || (p[5] & 0x10) == 0) return std::nullopt;
    const uint8_t* f = p.data() + 6;
    const uint64_t base = uint64_t(f[0]) << 25 | uint64_t(f[1]) << 17 | uint64_t(f[2]) << 9 |
                          uint64_t(f[3]) << 1 | (f[4] >> 7);
    return base * 300 + (uint64_t(f[4] & 1) << 8 | f[5]);
}

std::optional<uint64_t> PtsOf(std::span<const uint8_t> p) {
    if ((p[1] & 0x40) == 0 || !HasPayload(p)) return std::nullopt;
    size_t offset = 4;
    if (p[3] & 0x20) offset += 1 + p[4];
    if (offset + 14 > p.size()) return std::nullopt;
    const uint8_t* pes = p.data() + offset;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || pes[3] < 0xC0 || (pes[7] & 0x80) == 0) {
        return std::nullopt;
    }
    const uint8_t* f = pes + 9;
    return uint64_t(f[0] >> 1 & 7) << 30 | uint64_t(f[1]) << 22 | uint64_t(f[2] >> 1) << 15 |
           uint64_t(f[3]) << 7 | (f[4] >> 1);
}

std::optional<uint16_t> PatTransportStreamId(std::span<const uint8_t> stream) {
    for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
        auto p = stream.subspan(at, 188);
        if (PidOf(p) != 0 || (p[1] & 0x40) == 0 || (p[3] & 0x20) != 0) continue;
        const size_t section = 5 + p[4];
        if (section + 5 > 188 || p[section] != 0x00) continue;
        return uint16_t(p[section + 3] << 8 | p[section + 4]);
    }
    return std::nullopt;
}

std::vector<std::string> ContinuityBreaks(std::span<const uint8_t> stream) {
    std::map<uint16_t, int> last;
    std::vector<std::string> breaks;
    for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
        auto p = stream.subspan(at, 188);
        const uint16_t pid = PidOf(p);
        if (pid == 0x1FFF) continue;
        if (auto it = last.find(pid); it != last.end()) {
            const int expected = HasPayload(p) ? (it->second + 1) & 0x0F : it->second;
            if (CcOf(p) != expected) {
                breaks.push_back("PID " + std::to_string(pid) + " packet " +
                                 std::to_string(at / 188) + ": " + std::to_string(CcOf(p)) +
                                 " after " + std::to_string(it->second));
            }
        }
        last[pid] = CcOf(p);
    }
    return breaks;
}

bool HaveTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string RunCommand(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 4096> chunk;
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0) out.append(chunk.data(), n);
    return out;
}

}  // namespace board_sim::test
