#include "pid_filter.h"

#include <algorithm>
#include <cstring>

namespace pellora {

std::optional<std::size_t> FindAlignment(std::span<const std::uint8_t> data) {
    if (data.size() < kMinFilterBytes) return std::nullopt;
    for (std::size_t b = 0; b < kPacketSize; ++b) {
        if (data[b] == kSyncByte && data[b + kPacketSize] == kSyncByte &&
            data[b + 2 * kPacketSize] == kSyncByte) {
            return b;
        }
    }
    return std::nullopt;
}

void PidFilter::SetPids(std::span<const std::uint16_t> pids, std::int32_t count) {
    wanted_.reset();
    const std::size_t n = std::min(pids.size(), static_cast<std::size_t>(std::max(count, 0)));
    for (std::size_t i = 0; i < n; ++i) wanted_.set(pids[i] & (kPidCount - 1));
}

std::optional<FilteredData> PidFilter::Apply(std::span<std::uint8_t> data) {
    const auto alignment = FindAlignment(data);
    if (!alignment) return std::nullopt;
    const std::size_t b = *alignment;

    FilteredData out;
    if ((carry_len_ != 0 || b != 0) && carry_len_ + b == kPacketSize) {
        std::memcpy(completed_.data(), carry_.data(), carry_len_);
        std::memcpy(completed_.data() + carry_len_, data.data(), b);
        if (Wanted(completed_.data())) out.completed = completed_;
    }

    // Kept packets only ever move towards the front, so one forward pass suffices.
    std::uint8_t* base = data.data();
    std::size_t write = 0;
    std::size_t read = b;
    for (; read + kPacketSize <= data.size(); read += kPacketSize) {
        if (!Wanted(base + read)) continue;
        if (write != read) std::memmove(base + write, base + read, kPacketSize);
        write += kPacketSize;
    }
    carry_len_ = data.size() - read;
    std::memcpy(carry_.data(), base + read, carry_len_);
    out.packets = std::span<const std::uint8_t>(base, write);
    return out;
}

}  // namespace pellora
