#pragma once
// The PIDs the program asked the adapter to decode, mirrored here only as the gate that lets
// blocks through once at least one is set. Changed by the caller's thread; the grabber reads the
// count alone, without the lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "constants.h"
#include "lumeth/lumeth.h"

namespace lumeth {

class PidTable {
public:
    // Add keeps one entry per PID and at most kMaxPids; Remove closes the gap; RemoveAll empties.
    // Any other action changes nothing.
    void Apply(std::uint16_t pid, std::uint8_t action);

    std::uint8_t Count() const { return count_.load(std::memory_order_relaxed); }
    std::vector<std::uint16_t> Pids() const;

private:
    mutable std::mutex mutex_;  // guards pids_ and writes of count_
    std::array<std::uint16_t, kMaxPids> pids_{};
    std::atomic<std::uint8_t> count_{0};
};

}  // namespace lumeth
