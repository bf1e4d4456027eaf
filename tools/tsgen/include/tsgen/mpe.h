#pragma once
// IP data for multiprotocol encapsulation: IPv4/UDP datagrams, the datagram sections that
// carry them, and datagrams taken from a pcap capture.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tsgen/bytes.h"

namespace tsgen {

using MacAddress = std::array<uint8_t, 6>;  // most significant byte first

struct UdpDatagram {
    uint32_t src_ip = 0;  // first address byte most significant
    uint32_t dst_ip = 0;
    uint16_t src_port = 0;
    uint16_t dst_port = 0;
    uint8_t ttl = 64;
    uint16_t identification = 0;
    Bytes payload;
};

// IPv4 header (20 bytes, checksum set), UDP header (checksum set) and payload.
Bytes BuildIpv4Udp(const UdpDatagram& d);

// The Ethernet multicast address of an IPv4 group (01-00-5E and the low 23 bits).
MacAddress MulticastMac(uint32_t group_ip);

// Largest datagram a section can carry.
inline constexpr size_t kMaxMpeDatagram = 4084;

// Datagram section (table_id 0x3E, no LLC/SNAP, no scrambling, CRC-32). Empty when the
// datagram is too large.
Bytes BuildMpeSection(const MacAddress& destination, std::span<const uint8_t> datagram,
                      uint8_t section_number = 0, uint8_t last_section_number = 0);

struct PcapDatagrams {
    bool ok = false;
    std::string error;
    std::vector<Bytes> datagrams;  // IPv4 datagrams in capture order
};
// Reads a classic pcap file (either byte order, micro- or nanosecond stamps) with Ethernet,
// Linux cooked or raw IP frames; frames that are not whole IPv4 datagrams are skipped.
PcapDatagrams ReadPcapIpv4(std::span<const uint8_t> file);

}  // namespace tsgen
