#include "tsgen/teletext.h"

#include <algorithm>

#include "tsgen/pes.h"

namespace tsgen {
namespace {

constexpr uint8_t kUnitEbuTeletext = 0x02;
constexpr uint8_t kUnitEbuSubtitle = 0x03;
constexpr uint8_t kUnitStuffing = 0xFF;
constexpr uint8_t kUnitLength = 0x2C;
constexpr uint8_t kFramingCode = 0xE4;
constexpr uint8_t kDataIdentifierEbu = 0x10;
constexpr uint8_t kTeletextHeaderDataLength = 0x24;
constexpr int kFirstLine = 7;

// Bytes of the data unit after the framing code are sent MSB first on the wire of the PES,
// the reverse of their order on a VBI line.
Bytes Unit(bool subtitle, int line, uint8_t mrag1, uint8_t mrag2, std::span<const uint8_t> data40) {
    Bytes u;
    u.reserve(kTeletextUnitSize);
    u.push_back(subtitle ? kUnitEbuSubtitle : kUnitEbuTeletext);
    u.push_back(kUnitLength);
    u.push_back(static_cast<uint8_t>(0xC0 | 0x20 | (line & 0x1F)));  // field parity 1
    u.push_back(kFramingCode);
    u.push_back(ReverseBits(mrag1));
    u.push_back(ReverseBits(mrag2));
    for (uint8_t b : data40) u.push_back(ReverseBits(b));
    return u;
}

void Text(std::string_view s, size_t n, uint8_t* out) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = i < s.size() ? static_cast<unsigned char>(s[i]) : ' ';
        if (c < 0x20 || c > 0x7E) c = ' ';
        out[i] = OddParity(c);
    }
}

}  // namespace

uint8_t Hamming84(uint8_t nibble) {
    static constexpr uint8_t kCode[16] = {0x15, 0x02, 0x49, 0x5E, 0x64, 0x73, 0x38, 0x2F,
                                          0xD0, 0xC7, 0x8C, 0x9B, 0xA1, 0xB6, 0xFD, 0xEA};
    return kCode[nibble & 0x0F];
}

uint8_t OddParity(uint8_t c) {
    c &= 0x7F;
    int ones = __builtin_popcount(c);
    return static_cast<uint8_t>(ones % 2 == 0 ? c | 0x80 : c);
}

uint8_t ReverseBits(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    return b;
}

std::vector<Bytes> TeletextPageUnits(const TeletextPage& p) {
    std::vector<Bytes> units;
    uint8_t magazine = static_cast<uint8_t>((p.page / 100) % 8);
    uint8_t tens = static_cast<uint8_t>(p.page / 10 % 10);
    uint8_t units_digit = static_cast<uint8_t>(p.page % 10);
    auto mrag = [&](int row, uint8_t& a, uint8_t& b) {
        a = Hamming84(static_cast<uint8_t>(magazine | (row & 1) << 3));
        b = Hamming84(static_cast<uint8_t>(row >> 1));
    };
    uint8_t data[40];
    // Header: page units, tens, subcode S1..S4 with control bits, C7-C10, C11-C14, text.
    data[0] = Hamming84(units_digit);
    data[1] = Hamming84(tens);
    data[2] = Hamming84(p.subcode & 0x0F);
    data[3] = Hamming84(static_cast<uint8_t>((p.subcode >> 4 & 0x07) | 0x08));  // C4 erase page
    data[4] = Hamming84(p.subcode >> 8 & 0x0F);
    data[5] = Hamming84(static_cast<uint8_t>((p.subcode >> 12 & 0x03) | (p.subtitle ? 0x08 : 0)));
    data[6] = Hamming84(0);
    data[7] = Hamming84(0x01);  // C11: magazines sent serially
    Text(p.header, 32, data + 8);
    int line = kFirstLine;
    uint8_t a, b;
    mrag(0, a, b);
    units.push_back(Unit(p.subtitle, line++, a, b, data));
    for (size_t r = 0; r < p.rows.size() && r < 23; ++r) {
        if (p.rows[r].empty()) continue;
        Text(p.rows[r], 40, data);
        mrag(static_cast<int>(r + 1), a, b);
        units.push_back(Unit(p.subtitle, line, a, b, data));
        line = line >= 22 ? kFirstLine : line + 1;
    }
    return units;
}

Bytes TeletextStuffingUnit() {
    Bytes u(kTeletextUnitSize, 0xFF);
    u[0] = kUnitStuffing;
    u[1] = kUnitLength;
    return u;
}

Bytes BuildTeletextPes(std::span<const Bytes> units, uint64_t pts) {
    Bytes payload;
    payload.push_back(kDataIdentifierEbu);
    for (size_t i = 0; i < kTeletextUnitsPerPes; ++i) {
        if (i < units.size() && units[i].size() == kTeletextUnitSize) {
            payload.insert(payload.end(), units[i].begin(), units[i].end());
        } else {
            Bytes s = TeletextStuffingUnit();
            payload.insert(payload.end(), s.begin(), s.end());
        }
    }
    PesHeader h;
    h.stream_id = kStreamIdPrivate1;
    h.pts = pts;
    h.min_header_data_length = kTeletextHeaderDataLength;
    return BuildPes(h, payload);
}

Bytes BuildSubtitlePes(uint16_t page_id, uint8_t page_version, uint64_t pts) {
    constexpr uint8_t kDataIdentifierSubtitle = 0x20;
    constexpr uint8_t kSegmentSync = 0x0F;
    constexpr uint8_t kPageComposition = 0x10;
    constexpr uint8_t kEndOfDisplaySet = 0x80;
    constexpr uint8_t kPageStateModeChange = 0x02;
    constexpr uint8_t kPageTimeOutSeconds = 5;
    Bytes payload;
    ByteWriter w(payload);
    w.U8(kDataIdentifierSubtitle);
    w.U8(0x00);  // subtitle_stream_id
    w.U8(kSegmentSync);
    w.U8(kPageComposition);
    w.U16(page_id);
    w.U16(2);
    w.U8(kPageTimeOutSeconds);
    w.U8(static_cast<uint32_t>(page_version & 0x0F) << 4 | kPageStateModeChange << 2 | 0x03);
    w.U8(kSegmentSync);
    w.U8(kEndOfDisplaySet);
    w.U16(page_id);
    w.U16(0);
    w.U8(0xFF);  // end_of_PES_data_field_marker
    PesHeader h;
    h.stream_id = kStreamIdPrivate1;
    h.pts = pts;
    return BuildPes(h, payload);
}

}  // namespace tsgen
