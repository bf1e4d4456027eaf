#pragma once
// Transport packet constants shared by the filter's parts.

#include <cstddef>
#include <cstdint>

namespace pellora {

inline constexpr std::size_t kPacketSize = 188;
inline constexpr std::uint8_t kSyncByte = 0x47;
inline constexpr std::size_t kPidCount = 8192;
// Three sync bytes in a row fix the packet alignment of a sample.
inline constexpr std::size_t kAlignmentPackets = 3;
inline constexpr std::size_t kMinFilterBytes = kPacketSize * kAlignmentPackets;

inline std::uint16_t PacketPid(const std::uint8_t* packet) {
    return static_cast<std::uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
}

}  // namespace pellora
