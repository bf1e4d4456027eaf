#pragma once
// Media types: what flows over a pin connection.

#include <cstdint>
#include <string>
#include <vector>

#include "media/guid.h"

namespace media {

// 100-nanosecond units, the framework's time unit.
using RefTime = std::int64_t;
inline constexpr RefTime kUnitsPerSecond = 10'000'000;

struct MediaType {
    Guid major;
    Guid subtype;
    bool fixed_size_samples = true;
    bool temporal_compression = false;
    std::uint32_t sample_size = 0;
    Guid format_type;
    std::vector<std::uint8_t> format;

    friend bool operator==(const MediaType&, const MediaType&) = default;

    // Whether major type and subtype are both given.
    bool IsFullySpecified() const { return !major.IsNull() && !subtype.IsNull(); }
    // Whether this type agrees with every identifier `partial` gives (null ones match anything).
    bool Matches(const MediaType& partial) const;
};

// A type given only by major type and subtype.
MediaType MakeMediaType(const Guid& major, const Guid& subtype);
// The transport stream type: major type stream, subtype MPEG-2 transport.
MediaType TransportStreamType();

}  // namespace media
