#pragma once
// The open MPE channels (at most kMaxChannels), in opening order, with a PID index so that the
// receive path finds a packet's channel in one step.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "mpe_channel.h"
#include "nelvaro/constants.h"
#include "pid_stat_table.h"

namespace nelvaro::detail {

class ChannelTable {
public:
    ChannelTable();

    // Success when the channel exists or was opened; kInsufficientResources when kMaxChannels
    // are open (or no stat slot or memory is left).
    Status Open(std::uint16_t pid, PidStatTable& slots);
    // kNotFound when no channel has that PID.
    Status Close(std::uint16_t pid, PidStatTable& slots);
    void CloseAll(PidStatTable& slots);

    MpeChannel* Find(std::uint16_t pid) {
        const std::uint8_t i = index_[pid & kPidMask];
        return i == kNone ? nullptr : channels_[i].get();
    }
    std::size_t Count() const { return channels_.size(); }
    const std::vector<std::unique_ptr<MpeChannel>>& All() const { return channels_; }

private:
    static constexpr std::uint8_t kNone = 0xFF;
    void Reindex();

    std::vector<std::unique_ptr<MpeChannel>> channels_;
    std::array<std::uint8_t, kPidMask + 1> index_;  // PID -> position in channels_
};

}  // namespace nelvaro::detail
