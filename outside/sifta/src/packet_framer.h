#pragma once
// Cuts a byte stream into 188-byte transport packets. Buffers may split packets anywhere; junk
// between packets and lost sync bytes are skipped: once out of step, a sync byte counts only
// when another follows it one packet later (or the data ends before that can be seen).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace sifta {

inline constexpr std::size_t kPacketSize = 188;
inline constexpr std::uint8_t kSyncByte = 0x47;

class PacketFramer {
public:
    using PacketSink = std::function<void(std::span<const std::uint8_t, kPacketSize>)>;

    void Feed(std::span<const std::uint8_t> data, const PacketSink& sink);
    void Reset();
    std::uint64_t SkippedBytes() const { return skipped_; }

private:
    std::array<std::uint8_t, kPacketSize> carry_{};
    std::size_t carried_ = 0;
    bool in_step_ = false;
    std::uint64_t skipped_ = 0;
};

}  // namespace sifta
