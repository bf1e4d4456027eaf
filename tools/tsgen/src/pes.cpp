#include "tsgen/pes.h"

namespace tsgen {

void EncodeTimestamp(uint8_t prefix, uint64_t ts, uint8_t* out) {
    ts &= (uint64_t{1} << 33) - 1;
    out[0] = static_cast<uint8_t>((prefix << 4) | ((ts >> 29) & 0x0E) | 1);
    out[1] = static_cast<uint8_t>(ts >> 22);
    out[2] = static_cast<uint8_t>(((ts >> 14) & 0xFE) | 1);
    out[3] = static_cast<uint8_t>(ts >> 7);
    out[4] = static_cast<uint8_t>(((ts << 1) & 0xFE) | 1);
}

Bytes BuildPes(const PesHeader& h, std::span<const uint8_t> payload) {
    Bytes opt;  // optional fields behind PES_header_data_length
    uint8_t flags2 = 0;
    if (h.pts) {
        uint8_t ts[5];
        if (h.dts && *h.dts != *h.pts) {
            flags2 = 0xC0;
            EncodeTimestamp(0x3, *h.pts, ts);
            opt.insert(opt.end(), ts, ts + 5);
            EncodeTimestamp(0x1, *h.dts, ts);
            opt.insert(opt.end(), ts, ts + 5);
        } else {
            flags2 = 0x80;
            EncodeTimestamp(0x2, *h.pts, ts);
            opt.insert(opt.end(), ts, ts + 5);
        }
    }
    if (opt.size() < h.min_header_data_length) opt.resize(h.min_header_data_length, 0xFF);

    size_t after_length = 3 + opt.size() + payload.size();
    if (!h.unbounded_length && after_length > 0xFFFF) return {};

    Bytes out;
    out.reserve(6 + after_length);
    ByteWriter w(out);
    w.U24(0x000001);
    w.U8(h.stream_id);
    w.U16(h.unbounded_length && after_length > 0xFFFF ? 0 : static_cast<uint32_t>(after_length));
    w.U8(0x80 | (h.data_alignment ? 0x04 : 0));
    w.U8(flags2);
    w.U8(static_cast<uint32_t>(opt.size()));
    w.Append(opt);
    w.Append(payload);
    return out;
}

}  // namespace tsgen
