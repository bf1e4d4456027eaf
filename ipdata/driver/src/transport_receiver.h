#pragma once
// The receive path of transport packets: finds the packet's channel, checks continuity, skips the
// adaptation field, follows the pointer field and feeds the section assembler.

#include <cstdint>
#include <span>

#include "datagram_processor.h"
#include "receive_context.h"

namespace nelvaro::detail {

class TransportReceiver {
public:
    TransportReceiver(ReceiveContext& context, DatagramProcessor& processor)
        : context_(context), processor_(processor) {}

    // packets.size() must be a multiple of kTsPacketSize.
    void Receive(std::span<const std::uint8_t> packets);

private:
    void ReceivePacket(std::span<const std::uint8_t, kTsPacketSize> packet);

    ReceiveContext& context_;
    DatagramProcessor& processor_;
};

}  // namespace nelvaro::detail
