#include "packet_framer.h"

#include <algorithm>
#include <cstring>

namespace sifta {

void PacketFramer::Reset() {
    carried_ = 0;
    in_step_ = false;
}

void PacketFramer::Feed(std::span<const std::uint8_t> data, const PacketSink& sink) {
    std::size_t pos = 0;
    if (carried_ > 0) {
        const std::size_t take = std::min(kPacketSize - carried_, data.size());
        std::memcpy(carry_.data() + carried_, data.data(), take);
        carried_ += take;
        pos = take;
        if (carried_ < kPacketSize) return;
        carried_ = 0;
        sink(std::span<const std::uint8_t, kPacketSize>(carry_));
        in_step_ = true;
    }
    while (pos < data.size()) {
        const std::size_t left = data.size() - pos;
        const bool sync_here = data[pos] == kSyncByte;
        // Out of step, a sync byte needs a second one a packet later to be believed.
        const bool believed = sync_here && (in_step_ || left <= kPacketSize || data[pos + kPacketSize] == kSyncByte);
        if (!believed) {
            in_step_ = false;
            ++pos;
            ++skipped_;
            continue;
        }
        if (left < kPacketSize) {
            std::memcpy(carry_.data(), data.data() + pos, left);
            carried_ = left;
            return;
        }
        sink(std::span<const std::uint8_t, kPacketSize>(data.subspan(pos, kPacketSize)));
        in_step_ = true;
        pos += kPacketSize;
    }
}

}  // namespace sifta
