#pragma once
// PES packets with PTS and DTS (90 kHz, 33 bits).

#include <cstdint>
#include <optional>
#include <span>

#include "tsgen/bytes.h"

namespace tsgen {

inline constexpr uint8_t kStreamIdPrivate1 = 0xBD;  // AC-3, teletext, subtitles
inline constexpr uint8_t kStreamIdAudio = 0xC0;
inline constexpr uint8_t kStreamIdVideo = 0xE0;

struct PesHeader {
    uint8_t stream_id = kStreamIdVideo;
    std::optional<uint64_t> pts;  // 90 kHz, taken modulo 2^33
    std::optional<uint64_t> dts;  // only written together with a PTS
    bool data_alignment = true;
    // PES_header_data_length is raised to at least this with 0xFF stuffing (teletext wants 0x24).
    uint8_t min_header_data_length = 0;
    // PES_packet_length 0 ("unbounded") is only allowed for video; otherwise the builder
    // writes the real length and refuses payloads that do not fit.
    bool unbounded_length = false;
};

// Returns the PES packet, or an empty buffer when the payload is too large for a bounded length.
Bytes BuildPes(const PesHeader& header, std::span<const uint8_t> payload);

// Writes the 5-byte PTS/DTS field with the given 4-bit prefix.
void EncodeTimestamp(uint8_t prefix, uint64_t ts90k, uint8_t* out5);

}  // namespace tsgen
