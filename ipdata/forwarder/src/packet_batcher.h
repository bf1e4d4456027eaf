#pragma once
// Gathers the cutter's packets into transport packet requests of up to kPacketsPerRequest
// packets, so the adapter is asked once per batch instead of once per packet.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "control_channel.h"
#include "packet_cutter.h"

namespace lumeth {

struct BatchCounters {
    std::uint64_t packetsSent = 0;
    std::uint64_t packetsFailed = 0;
    std::uint64_t requests = 0;
};

class PacketBatcher final : public PacketSink {
public:
    explicit PacketBatcher(ControlChannel& device, std::size_t packetsPerRequest = kPacketsPerRequest);

    void Packets(std::span<const std::uint8_t> packets) override;
    // Sends what is gathered; called at the end of every cut block so nothing waits for the next.
    void Flush();

    const BatchCounters& Counters() const { return counters_; }

private:
    ControlChannel& device_;
    std::size_t batchBytes_;
    std::vector<std::uint8_t> batch_;  // reserved once, never beyond batchBytes_
    BatchCounters counters_;
};

}  // namespace lumeth
