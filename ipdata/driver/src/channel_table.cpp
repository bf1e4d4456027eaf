#include "channel_table.h"

namespace nelvaro::detail {

ChannelTable::ChannelTable() {
    index_.fill(kNone);
    channels_.reserve(kMaxChannels);
}

Status ChannelTable::Open(std::uint16_t pid, PidStatTable& slots) {
    if (Find(pid) != nullptr) return Status::kSuccess;
    if (channels_.size() >= kMaxChannels) return Status::kInsufficientResources;
    // Allocated first: a failed allocation (bad_alloc, caught at the request boundary) leaves
    // the table and the slots untouched.
    auto channel = std::make_unique<MpeChannel>(pid, std::uint8_t{0});
    const std::optional<std::uint8_t> slot = slots.Acquire(pid);
    if (!slot) return Status::kInsufficientResources;
    channel->slot = *slot;
    index_[pid & kPidMask] = static_cast<std::uint8_t>(channels_.size());
    channels_.push_back(std::move(channel));  // capacity reserved: cannot throw
    return Status::kSuccess;
}

Status ChannelTable::Close(std::uint16_t pid, PidStatTable& slots) {
    const std::uint8_t i = index_[pid & kPidMask];
    if (i == kNone) return Status::kNotFound;
    slots.Release(channels_[i]->slot);
    channels_.erase(channels_.begin() + i);
    Reindex();
    return Status::kSuccess;
}

void ChannelTable::CloseAll(PidStatTable& slots) {
    for (const auto& channel : channels_) slots.Release(channel->slot);
    channels_.clear();
    index_.fill(kNone);
}

void ChannelTable::Reindex() {
    index_.fill(kNone);
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        index_[channels_[i]->pid & kPidMask] = static_cast<std::uint8_t>(i);
    }
}

}  // namespace nelvaro::detail
