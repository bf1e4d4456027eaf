#pragma once
// The settings and statistics requests to the adapter: their input buffers and the reading of
// their answers. Every answer is checked for length before it is read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "control_channel.h"

namespace lumeth {

// PID low byte, PID high byte, action, one byte of no meaning.
std::array<std::uint8_t, 4> PidRequestBytes(std::uint16_t pid, std::uint8_t action);
// The 32-bit value little-endian: for an address a.b.c.d the bytes d, c, b, a.
std::array<std::uint8_t, 4> UnicastIpBytes(std::uint32_t value);
// a.b.c.d as the value the adapter reads (a most significant).
std::uint32_t AddressValue(const std::uint8_t* address);

struct UnicastStats {
    std::uint64_t bytes = 0;
    std::uint32_t lastAddress = 0;
};
struct FrameStats {
    std::uint32_t frames = 0;
    std::uint32_t lost = 0;
};

// The statistics queries; nullopt when the request fails or the answer is too short.
std::optional<UnicastStats> QueryUnicast(ControlChannel& device);
// Multicast bytes and the answer's third word.
std::optional<std::pair<std::uint64_t, std::uint32_t>> QueryMulticast(ControlChannel& device);
// One counter per PID; pids.size() must be 1..kMaxPids.
std::optional<std::vector<std::uint64_t>> QueryPidBytes(ControlChannel& device,
                                                        std::span<const std::uint16_t> pids);
bool ResetStatistics(ControlChannel& device);
std::optional<FrameStats> QueryFrames(ControlChannel& device);

// The statistics buffer of a per-PID query: 8n + 4 bytes, byte 0 = 2, the PIDs from byte 1.
std::vector<std::uint8_t> PidBytesQuery(std::span<const std::uint16_t> pids);

}  // namespace lumeth
