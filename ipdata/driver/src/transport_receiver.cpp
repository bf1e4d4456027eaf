#include "transport_receiver.h"

#include "ts_packet.h"

namespace nelvaro::detail {

void TransportReceiver::Receive(std::span<const std::uint8_t> packets) {
    const std::size_t count = packets.size() / kTsPacketSize;
    for (std::size_t i = 0; i < count; ++i) {
        ReceivePacket(packets.subspan(i * kTsPacketSize).first<kTsPacketSize>());
    }
    context_.counters.transportBytes += count * kTsPacketSize;
}

void TransportReceiver::ReceivePacket(std::span<const std::uint8_t, kTsPacketSize> packet) {
    if (packet[0] != kTsSyncByte) return;
    const TsHeader header = ReadTsHeader(packet);
    MpeChannel* channel = context_.channels.Find(header.pid);
    // Packets without payload do not step the continuity counter and carry no section bytes.
    if (channel == nullptr || !header.hasPayload) return;

    const ContinuityVerdict continuity = channel->continuity.Next(header.continuityCounter);
    if (continuity.duplicate) return;
    ++channel->packets;
    if (continuity.lost != 0) {
        channel->continuityErrors += continuity.lost;
        context_.counters.lostPackets += continuity.lost;
        channel->assembler.Drop();
    }

    // A packet that cannot be parsed also ends the section in progress: its bytes are missing.
    const std::size_t offset = PayloadOffset(packet, header);
    if (offset == 0) {
        channel->assembler.Drop();
        return;
    }
    const auto onSection = [&](CompletedSection section) { processor_.Process(*channel, section); };
    std::span<const std::uint8_t> payload = packet.subspan(offset);
    if (!header.payloadUnitStart) {
        channel->assembler.Continue(payload, onSection);
        return;
    }
    // The section announced by payload_unit_start must begin inside this packet.
    if (payload.empty() || std::size_t{payload[0]} + 1 >= payload.size()) {
        channel->assembler.Drop();
        return;
    }
    const std::uint8_t pointer = payload[0];
    channel->assembler.Start(pointer, payload.subspan(1), onSection);
}

}  // namespace nelvaro::detail
