#pragma once
// A rendered stretch of transport stream that repeats without a visible seam: each repetition
// shifts continuity counters, PCRs and PES time stamps on by one stretch, so packet n of the
// endless stream is computed from packet n mod length of the stretch in constant time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace board_sim {

inline constexpr std::size_t kTsPacketBytes = 188;

class LoopedStream {
public:
    // Null (and `error` set) unless `bytes` is a non-empty whole number of packets and
    // `mux_rate` (bit/s) is non-zero. Packets without a sync byte are passed on untouched.
    static std::unique_ptr<LoopedStream> Create(std::vector<std::uint8_t> bytes,
                                                std::uint32_t mux_rate, std::string* error);

    std::uint64_t PacketsPerLoop() const { return packets_; }
    std::uint32_t MuxRate() const { return mux_rate_; }
    // Writes packet `index` of the endless stream into `out`.
    void Packet(std::uint64_t index, std::span<std::uint8_t, kTsPacketBytes> out) const;
    // The PID of packet `index` (0x1FFF for a packet without a sync byte).
    std::uint16_t Pid(std::uint64_t index) const;

private:
    LoopedStream(std::vector<std::uint8_t> bytes, std::uint32_t mux_rate);
    void Analyse();

    std::vector<std::uint8_t> bytes_;
    std::uint64_t packets_ = 0;
    std::uint32_t mux_rate_ = 0;
    // Continuity counter step per repetition, per PID.
    std::array<std::uint8_t, 8192> cc_step_{};
};

}  // namespace board_sim
