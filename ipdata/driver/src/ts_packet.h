#pragma once
// The header fields of one 188-byte transport packet, read in place.

#include <cstddef>
#include <cstdint>
#include <span>

#include "nelvaro/constants.h"

namespace nelvaro::detail {

using TsPacket = std::span<const std::uint8_t, kTsPacketSize>;

struct TsHeader {
    std::uint16_t pid = 0;
    bool payloadUnitStart = false;
    bool hasPayload = false;  // adaptation_field_control 1 or 3
    bool hasAdaptationField = false;
    std::uint8_t continuityCounter = 0;
};

inline TsHeader ReadTsHeader(TsPacket p) {
    TsHeader h;
    h.pid = static_cast<std::uint16_t>(((p[1] << 8) | p[2]) & kPidMask);
    h.payloadUnitStart = (p[1] & 0x40) != 0;
    const unsigned afc = (p[3] >> 4) & 0x3;
    h.hasPayload = (afc & 0x1) != 0;
    h.hasAdaptationField = (afc & 0x2) != 0;
    h.continuityCounter = p[3] & 0x0F;
    return h;
}

// Offset of the payload, or 0 when the adaptation field would leave none (its length byte says
// more than the 183 bytes after it).
inline std::size_t PayloadOffset(TsPacket p, const TsHeader& h) {
    constexpr std::size_t kHeader = 4;
    if (!h.hasAdaptationField) return kHeader;
    const std::size_t length = p[kHeader];
    if (length > kTsPacketSize - kHeader - 1) return 0;
    return kHeader + 1 + length;
}

}  // namespace nelvaro::detail
