#include "packet_batcher.h"

#include <algorithm>

namespace lumeth {

PacketBatcher::PacketBatcher(ControlChannel& device, std::size_t packetsPerRequest)
    : device_(device),
      batchBytes_(std::clamp<std::size_t>(packetsPerRequest, 1, kPacketsPerRequest) * kPacketSize) {
    batch_.reserve(batchBytes_);
}

void PacketBatcher::Packets(std::span<const std::uint8_t> packets) {
    while (!packets.empty()) {
        const std::size_t room = batchBytes_ - batch_.size();
        const std::size_t take = std::min(room, packets.size());
        batch_.insert(batch_.end(), packets.begin(), packets.begin() + static_cast<std::ptrdiff_t>(take));
        packets = packets.subspan(take);
        if (batch_.size() == batchBytes_) Flush();
    }
}

void PacketBatcher::Flush() {
    if (batch_.empty()) return;
    const std::uint64_t count = batch_.size() / kPacketSize;
    const DeviceResult r = device_.Call(nelvaro::request::kTransportPackets, batch_, {});
    ++counters_.requests;
    (r.ok ? counters_.packetsSent : counters_.packetsFailed) += count;
    batch_.clear();
}

}  // namespace lumeth
