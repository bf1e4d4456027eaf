#pragma once
// Teletext in PES: page headers and display rows as EBU data units (Hamming 8/4 addresses,
// odd-parity text), and the DVB subtitling display set used to keep a subtitle stream alive.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tsgen/bytes.h"

namespace tsgen {

// Hamming 8/4 code of a nibble, bit 0 sent first.
uint8_t Hamming84(uint8_t nibble);
// A 7-bit character with bit 7 set so the byte has odd parity.
uint8_t OddParity(uint8_t c);
uint8_t ReverseBits(uint8_t b);

struct TeletextPage {
    uint16_t page = 100;       // 100..899
    uint16_t subcode = 0;
    std::string header;        // up to 32 characters, shown in columns 8..39 of row 0
    std::vector<std::string> rows;  // rows 1..23, up to 40 characters each
    bool subtitle = false;
};

inline constexpr size_t kTeletextUnitSize = 46;  // data_unit_id, length, 44 bytes

// One data unit per packet of the page: the header, then every non-empty row.
std::vector<Bytes> TeletextPageUnits(const TeletextPage& page);
// A stuffing data unit.
Bytes TeletextStuffingUnit();

// Data units per teletext PES so that the PES fills whole transport packets.
inline constexpr size_t kTeletextUnitsPerPes = 7;

// Teletext PES (stream_id 0xBD, header data length 0x24, PTS) holding exactly
// kTeletextUnitsPerPes units: the given ones first, stuffing after.
Bytes BuildTeletextPes(std::span<const Bytes> units, uint64_t pts90k);

// DVB subtitling PES with one empty display set (page composition, end of display set).
Bytes BuildSubtitlePes(uint16_t page_id, uint8_t page_version, uint64_t pts90k);

}  // namespace tsgen
