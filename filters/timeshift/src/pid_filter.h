#pragma once
// Keeps the transport packets of a PID list in a sample, in place. Packets cut at the end of one
// sample are completed from the start of the next.

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>

#include "ts_packet.h"

namespace pellora {

// The kept bytes of one sample: a packet completed from the previous sample's tail (empty or
// one packet, held by the filter) followed by the kept whole packets, moved to the front of the
// sample's own buffer.
struct FilteredData {
    std::span<const std::uint8_t> completed;
    std::span<const std::uint8_t> packets;
    std::size_t Size() const { return completed.size() + packets.size(); }
};

class PidFilter {
public:
    // Keeps the first `count` PIDs of `pids` (count is clamped to the list).
    void SetPids(std::span<const std::uint16_t> pids, std::int32_t count);
    // Forgets a carried packet start (after a gap in the stream).
    void ResetCarry() { carry_len_ = 0; }
    std::size_t CarryLength() const { return carry_len_; }

    // Filters `data` in place. Fails (nullopt, carry kept) when the data is shorter than three
    // packets or shows no three sync bytes 188 apart within its first 188 bytes. The result's
    // spans stay valid until the next call.
    std::optional<FilteredData> Apply(std::span<std::uint8_t> data);

private:
    bool Wanted(const std::uint8_t* packet) const { return wanted_[PacketPid(packet)]; }

    std::bitset<kPidCount> wanted_;
    std::array<std::uint8_t, kPacketSize> carry_{};
    std::size_t carry_len_ = 0;
    std::array<std::uint8_t, kPacketSize> completed_{};
};

// The first offset 0..187 at which the byte and those 188 and 376 further on are sync bytes.
std::optional<std::size_t> FindAlignment(std::span<const std::uint8_t> data);

}  // namespace pellora
