#include "pid_table.h"

#include <algorithm>

namespace lumeth {

void PidTable::Apply(std::uint16_t pid, std::uint8_t action) {
    std::lock_guard hold(mutex_);
    std::size_t n = count_.load(std::memory_order_relaxed);
    const auto begin = pids_.begin();
    const auto end = begin + static_cast<std::ptrdiff_t>(n);
    switch (static_cast<PidAction>(action)) {
        case PidAction::kAdd:
            if (std::find(begin, end, pid) == end && n < kMaxPids) pids_[n++] = pid;
            break;
        case PidAction::kRemove:
            if (const auto it = std::find(begin, end, pid); it != end) {
                std::copy(it + 1, end, it);
                --n;
            }
            break;
        case PidAction::kRemoveAll:
            n = 0;
            break;
        default:
            return;
    }
    count_.store(static_cast<std::uint8_t>(n), std::memory_order_relaxed);
}

std::vector<std::uint16_t> PidTable::Pids() const {
    std::lock_guard hold(mutex_);
    return {pids_.begin(), pids_.begin() + count_.load(std::memory_order_relaxed)};
}

}  // namespace lumeth
