#include "pid_stat_table.h"

namespace nelvaro::detail {

std::optional<std::uint8_t> PidStatTable::Acquire(std::uint16_t pid) {
    std::optional<std::uint8_t> chosen;
    for (std::size_t i = 0; i < slots_.size() && !chosen; ++i) {
        if (!slots_[i].Free() && slots_[i].pid == pid) chosen = static_cast<std::uint8_t>(i);
    }
    for (std::size_t i = 0; i < slots_.size() && !chosen; ++i) {
        if (slots_[i].Free()) chosen = static_cast<std::uint8_t>(i);
    }
    if (!chosen) return std::nullopt;
    // A reused slot must not carry the frame count of the PID that held it before.
    slots_[*chosen] = PidStatSlot{pid, 0, 0};
    return chosen;
}

void PidStatTable::Release(std::uint8_t index) {
    if (index < slots_.size()) slots_[index] = PidStatSlot{PidStatSlot::kFreed, 0, 0};
}

const PidStatSlot* PidStatTable::Find(std::uint16_t pid) const {
    if (pid >= kNullPid) return nullptr;
    for (const PidStatSlot& slot : slots_) {
        if (slot.pid == pid) return &slot;
    }
    return nullptr;
}

void PidStatTable::Count(std::uint8_t index, std::uint64_t bytes) {
    PidStatSlot& slot = slots_[index];
    slot.bytes += bytes;
    ++slot.frames;
}

void PidStatTable::ResetCounters() {
    for (PidStatSlot& slot : slots_) {
        slot.bytes = 0;
        slot.frames = 0;
    }
}

}  // namespace nelvaro::detail
