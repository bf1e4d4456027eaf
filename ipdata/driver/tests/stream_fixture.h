#pragma once
// Streams of datagram sections on one PID, built for the receive path tests.

#include <functional>
#include <vector>

#include "adapter_harness.h"

namespace nelvaro_test {

inline constexpr std::uint16_t kMpePid = 0x0123;
inline constexpr Ipv4 kSourceIp = {10, 0, 0, 1};
inline constexpr Ipv4 kGroupIp = {239, 1, 1, 1};
inline constexpr MacAddress kGroupMac = {0x01, 0x00, 0x5E, 0x01, 0x01, 0x01};

struct SectionStream {
    std::vector<Bytes> datagrams;
    std::vector<Bytes> sections;
    Bytes packets;
};

// Multicast datagrams (no filter applies) whose sections have exactly the given sizes; each
// datagram's content differs.
inline SectionStream MakeStream(const std::vector<std::size_t>& sectionSizes, std::uint8_t firstCc = 0,
                                int adaptationFieldLength = -1) {
    SectionStream s;
    for (std::size_t i = 0; i < sectionSizes.size(); ++i) {
        s.datagrams.push_back(BuildUdpDatagram(kSourceIp, kGroupIp, DatagramSizeForSection(sectionSizes[i]),
                                               static_cast<std::uint8_t>(17 * i)));
        s.sections.push_back(BuildDatagramSection(kGroupMac, s.datagrams.back()));
    }
    TsPacketizer packetizer(kMpePid, firstCc);
    packetizer.SetAdaptationFieldLength(adaptationFieldLength);
    s.packets = packetizer.Packetize(s.sections);
    return s;
}

inline std::span<std::uint8_t> PacketAt(Bytes& stream, std::size_t i) {
    return std::span(stream).subspan(i * kTsPacketSize, kTsPacketSize);
}

inline void RemovePacket(Bytes& stream, std::size_t i) {
    const auto at = stream.begin() + static_cast<std::ptrdiff_t>(i * kTsPacketSize);
    stream.erase(at, at + kTsPacketSize);
}

inline void InsertPacket(Bytes& stream, std::size_t before, std::span<const std::uint8_t> packet) {
    stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(before * kTsPacketSize), packet.begin(), packet.end());
}

// Gives packets from `first` on the counters cc, cc + 1, ...
inline void Renumber(Bytes& stream, std::size_t first, std::uint8_t cc) {
    for (std::size_t i = first; i < PacketCount(stream); ++i) {
        SetContinuityCounter(stream, i, static_cast<std::uint8_t>(cc + (i - first)));
    }
}

inline std::uint8_t ContinuityCounterAt(std::span<const std::uint8_t> stream, std::size_t i) {
    return stream[i * kTsPacketSize + 3] & 0x0F;
}

}  // namespace nelvaro_test
