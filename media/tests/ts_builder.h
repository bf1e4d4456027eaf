#pragma once
// Builds transport stream packets and PES packets for tests.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace media::test {

using Bytes = std::vector<std::uint8_t>;

// One 188-byte packet; the payload is padded in front with an adaptation field (which carries the
// PCR when given). `payload` must fit.
inline Bytes TsPacket(std::uint16_t pid, bool pusi, std::uint8_t cc, std::span<const std::uint8_t> payload,
                      std::optional<std::uint64_t> pcr = std::nullopt) {
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<std::uint8_t>((pusi ? 0x40 : 0) | (pid >> 8 & 0x1F));
    p[2] = static_cast<std::uint8_t>(pid & 0xFF);
    const std::size_t room = 184;
    const bool need_af = pcr.has_value() || payload.size() < room;
    p[3] = static_cast<std::uint8_t>((need_af ? 0x20 : 0) | (payload.empty() ? 0 : 0x10) | (cc & 0x0F));
    std::size_t pos = 4;
    if (need_af) {
        const std::size_t af_len = room - payload.size() - 1;  // bytes after the length byte
        p[4] = static_cast<std::uint8_t>(af_len);
        pos = 5;
        if (af_len > 0) {
            p[5] = pcr ? 0x10 : 0x00;
            if (pcr) {
                const std::uint64_t base = *pcr / 300, ext = *pcr % 300;
                p[6] = static_cast<std::uint8_t>(base >> 25);
                p[7] = static_cast<std::uint8_t>(base >> 17);
                p[8] = static_cast<std::uint8_t>(base >> 9);
                p[9] = static_cast<std::uint8_t>(base >> 1);
                p[10] = static_cast<std::uint8_t>((base & 1) << 7 | 0x7E | (ext >> 8));
                p[11] = static_cast<std::uint8_t>(ext);
            }
        }
        pos = 5 + af_len;
    }
    std::copy(payload.begin(), payload.end(), p.begin() + static_cast<std::ptrdiff_t>(pos));
    return p;
}

inline void PutTimestamp(Bytes& out, std::uint8_t prefix, std::uint64_t t) {
    out.push_back(static_cast<std::uint8_t>(prefix << 4 | (t >> 29 & 0x0E) | 1));
    out.push_back(static_cast<std::uint8_t>(t >> 22));
    out.push_back(static_cast<std::uint8_t>((t >> 14 & 0xFE) | 1));
    out.push_back(static_cast<std::uint8_t>(t >> 7));
    out.push_back(static_cast<std::uint8_t>((t << 1 & 0xFE) | 1));
}

// A PES packet with a PTS (and DTS when given); `bounded` writes the packet length, else 0.
inline Bytes Pes(std::uint8_t stream_id, std::uint64_t pts, const Bytes& payload, bool bounded = true,
                 std::optional<std::uint64_t> dts = std::nullopt) {
    Bytes h = {0, 0, 1, stream_id, 0, 0, 0x80, static_cast<std::uint8_t>(dts ? 0xC0 : 0x80),
               static_cast<std::uint8_t>(dts ? 10 : 5)};
    PutTimestamp(h, dts ? 3 : 2, pts);
    if (dts) PutTimestamp(h, 1, *dts);
    h.insert(h.end(), payload.begin(), payload.end());
    if (bounded) {
        const std::size_t len = h.size() - 6;
        h[4] = static_cast<std::uint8_t>(len >> 8);
        h[5] = static_cast<std::uint8_t>(len);
    }
    return h;
}

// Cuts a PES into packets of `pid` with continuity counters from `cc`.
inline Bytes Packetize(std::uint16_t pid, const Bytes& pes, std::uint8_t& cc) {
    Bytes out;
    for (std::size_t pos = 0; pos < pes.size();) {
        const std::size_t n = std::min<std::size_t>(184, pes.size() - pos);
        auto pkt = TsPacket(pid, pos == 0, cc++, std::span<const std::uint8_t>(pes).subspan(pos, n));
        out.insert(out.end(), pkt.begin(), pkt.end());
        pos += n;
    }
    return out;
}

}  // namespace media::test
