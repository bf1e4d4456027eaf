#pragma once
// Hand-made transport packets for the filter's tests.

#include <cstdint>
#include <vector>

#include "ts_packet.h"

namespace pellora::test {

using Bytes = std::vector<std::uint8_t>;

// One packet of `pid` whose payload bytes are all `fill`.
inline Bytes Packet(std::uint16_t pid, std::uint8_t fill) {
    Bytes p(kPacketSize, fill);
    p[0] = kSyncByte;
    p[1] = static_cast<std::uint8_t>((pid >> 8) & 0x1F);
    p[2] = static_cast<std::uint8_t>(pid & 0xFF);
    p[3] = 0x10;
    return p;
}

// Packets of the given PIDs, the i-th filled with i.
inline Bytes Packets(const std::vector<std::uint16_t>& pids) {
    Bytes out;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const Bytes p = Packet(pids[i], static_cast<std::uint8_t>(i));
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The packets of `stream` (aligned at 0) whose PID is in `keep`.
inline Bytes KeepPids(const Bytes& stream, const std::vector<std::uint16_t>& keep) {
    Bytes out;
    for (std::size_t at = 0; at + kPacketSize <= stream.size(); at += kPacketSize) {
        const std::uint16_t pid = PacketPid(stream.data() + at);
        for (auto k : keep) {
            if (k == pid) {
                out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                           stream.begin() + static_cast<std::ptrdiff_t>(at + kPacketSize));
                break;
            }
        }
    }
    return out;
}

}  // namespace pellora::test
