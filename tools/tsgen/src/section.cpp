#include "tsgen/section.h"

#include "tsgen/crc32.h"

namespace tsgen {

Bytes BuildLongSection(const LongSectionHeader& h, std::span<const uint8_t> body) {
    Bytes out;
    out.reserve(body.size() + kLongSectionOverhead);
    ByteWriter w(out);
    w.U8(h.table_id);
    size_t len = w.OpenLength12(0x8 | (h.private_indicator ? 0x4 : 0) | 0x3);
    w.U16(h.table_id_extension);
    w.U8(0xC0 | ((h.version & 0x1F) << 1) | (h.current_next ? 1 : 0));
    w.U8(h.section_number);
    w.U8(h.last_section_number);
    w.Append(body);
    w.U32(0);  // CRC placeholder, counted in section_length
    w.CloseLength12(len);
    RestampCrc(out);
    return out;
}

Bytes BuildShortSection(uint8_t table_id, std::span<const uint8_t> body, bool bit14) {
    Bytes out;
    ByteWriter w(out);
    w.U8(table_id);
    size_t len = w.OpenLength12((bit14 ? 0x4 : 0) | 0x3);
    w.Append(body);
    w.CloseLength12(len);
    return out;
}

void RestampCrc(Bytes& s) {
    if (s.size() < 4) return;
    uint32_t crc = Crc32Mpeg2(std::span<const uint8_t>(s.data(), s.size() - 4));
    size_t at = s.size() - 4;
    s[at] = static_cast<uint8_t>(crc >> 24);
    s[at + 1] = static_cast<uint8_t>(crc >> 16);
    s[at + 2] = static_cast<uint8_t>(crc >> 8);
    s[at + 3] = static_cast<uint8_t>(crc);
}

}  // namespace tsgen
