#pragma once
// The per-PID byte and frame counters the statistics requests report. A slot belongs to one open
// channel; the counters of a PID live as long as its channel.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "nelvaro/constants.h"

namespace nelvaro::detail {

struct PidStatSlot {
    static constexpr std::uint16_t kUnused = 0xFFFF;  // never held since start
    static constexpr std::uint16_t kFreed = kNullPid; // released by a channel

    std::uint16_t pid = kUnused;
    std::uint64_t bytes = 0;
    std::uint32_t frames = 0;

    bool Free() const { return pid >= kNullPid; }
};

class PidStatTable {
public:
    // The slot already holding pid, else the first free one; its counters start at 0.
    std::optional<std::uint8_t> Acquire(std::uint16_t pid);
    void Release(std::uint8_t index);
    // The slot of a PID, or null (PIDs of free slots never match).
    const PidStatSlot* Find(std::uint16_t pid) const;
    void Count(std::uint8_t index, std::uint64_t bytes);
    const PidStatSlot& At(std::uint8_t index) const { return slots_[index]; }
    void ResetCounters();

private:
    std::array<PidStatSlot, kPidStatSlots> slots_{};
};

}  // namespace nelvaro::detail
