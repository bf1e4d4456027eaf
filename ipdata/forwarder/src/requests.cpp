#include "requests.h"

#include "constants.h"

namespace lumeth {

namespace {

using nelvaro::StatsQuery;

// Statistics buffers: the reset and counter queries hand over a 64-byte buffer but announce 12.
constexpr std::size_t kSmallStatsBytes = 12;
constexpr std::size_t kLargeStatsBytes = 64;
constexpr std::size_t kPidQueryExtraBytes = 4;

std::uint64_t Le(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
    return v;
}

// Sends `query` in `buffer` (in and out); the answer when at least `needed` bytes came back.
std::optional<std::span<const std::uint8_t>> Ask(ControlChannel& device, StatsQuery query,
                                                 std::span<std::uint8_t> buffer,
                                                 std::size_t needed) {
    buffer[0] = static_cast<std::uint8_t>(query);
    const DeviceResult r = device.Call(nelvaro::request::kStatistics, buffer, buffer);
    if (!r.ok || r.bytesReturned < needed || buffer.size() < needed) return std::nullopt;
    return buffer.first(needed);
}

}  // namespace

std::array<std::uint8_t, 4> PidRequestBytes(std::uint16_t pid, std::uint8_t action) {
    return {static_cast<std::uint8_t>(pid), static_cast<std::uint8_t>(pid >> 8), action, 0};
}

std::array<std::uint8_t, 4> UnicastIpBytes(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::uint32_t AddressValue(const std::uint8_t* address) {
    return (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
           (std::uint32_t{address[2]} << 8) | address[3];
}

std::optional<UnicastStats> QueryUnicast(ControlChannel& device) {
    std::array<std::uint8_t, kSmallStatsBytes> buffer{};
    const auto a = Ask(device, StatsQuery::kUnicast, buffer, nelvaro::kUnicastAnswerBytes);
    if (!a) return std::nullopt;
    return UnicastStats{Le(*a, 0, 8), static_cast<std::uint32_t>(Le(*a, 8, 4))};
}

std::optional<std::pair<std::uint64_t, std::uint32_t>> QueryMulticast(ControlChannel& device) {
    std::array<std::uint8_t, kSmallStatsBytes> buffer{};
    if (!Ask(device, StatsQuery::kMulticast, buffer, 8)) return std::nullopt;
    return std::pair{Le(buffer, 0, 8), static_cast<std::uint32_t>(Le(buffer, 8, 4))};
}

std::vector<std::uint8_t> PidBytesQuery(std::span<const std::uint16_t> pids) {
    std::vector<std::uint8_t> buffer(nelvaro::kPidCounterBytes * pids.size() + kPidQueryExtraBytes);
    buffer[0] = static_cast<std::uint8_t>(StatsQuery::kPidBytes);
    for (std::size_t i = 0; i < pids.size(); ++i) {
        buffer[1 + 2 * i] = static_cast<std::uint8_t>(pids[i]);
        buffer[2 + 2 * i] = static_cast<std::uint8_t>(pids[i] >> 8);
    }
    return buffer;
}

std::optional<std::vector<std::uint64_t>> QueryPidBytes(ControlChannel& device,
                                                        std::span<const std::uint16_t> pids) {
    if (pids.empty() || pids.size() > kMaxPids) return std::nullopt;
    std::vector<std::uint8_t> buffer = PidBytesQuery(pids);
    const std::size_t needed = nelvaro::kPidCounterBytes * pids.size();
    const auto a = Ask(device, StatsQuery::kPidBytes, buffer, needed);
    if (!a) return std::nullopt;
    std::vector<std::uint64_t> counters(pids.size());
    for (std::size_t i = 0; i < pids.size(); ++i) counters[i] = Le(*a, 8 * i, 8);
    return counters;
}

bool ResetStatistics(ControlChannel& device) {
    std::array<std::uint8_t, kLargeStatsBytes> buffer{};
    return Ask(device, StatsQuery::kReset, std::span(buffer).first(kSmallStatsBytes), 0).has_value();
}

std::optional<FrameStats> QueryFrames(ControlChannel& device) {
    std::array<std::uint8_t, kLargeStatsBytes> buffer{};
    const auto a = Ask(device, StatsQuery::kFramesAndLost, std::span(buffer).first(kSmallStatsBytes),
                       nelvaro::kFramesAndLostAnswerBytes);
    if (!a) return std::nullopt;
    return FrameStats{static_cast<std::uint32_t>(Le(*a, 0, 4)),
                      static_cast<std::uint32_t>(Le(*a, 4, 4))};
}

}  // namespace lumeth
