#pragma once
// Section framing: the long form (syntax indicator 1, version, section numbers, CRC-32) and the
// short form (no CRC) that TDT, ECM and EMM sections use.

#include <cstdint>
#include <span>

#include "tsgen/bytes.h"

namespace tsgen {

// Largest section_length of PSI/SI tables (whole section at most 1024 bytes) and of private
// sections (4096 bytes).
inline constexpr size_t kMaxPsiSectionLength = 1021;
inline constexpr size_t kMaxPrivateSectionLength = 4093;
// Bytes a long section adds around its body: 8 header bytes and the CRC.
inline constexpr size_t kLongSectionOverhead = 12;

struct LongSectionHeader {
    uint8_t table_id = 0;
    uint16_t table_id_extension = 0;
    uint8_t version = 0;  // 5 bits
    bool current_next = true;
    uint8_t section_number = 0;
    uint8_t last_section_number = 0;
    bool private_indicator = false;
};

// Header, body and CRC. The body is what follows last_section_number.
Bytes BuildLongSection(const LongSectionHeader& header, std::span<const uint8_t> body);

// Short form: table_id, flags and section_length, then the body; no CRC. `bit14` is the
// private_indicator of private sections and the reserved_future_use bit (1) of DVB tables.
Bytes BuildShortSection(uint8_t table_id, std::span<const uint8_t> body, bool bit14 = true);

// Recomputes the CRC of a long section in place (after a caller changed its bytes).
void RestampCrc(Bytes& section);

}  // namespace tsgen
