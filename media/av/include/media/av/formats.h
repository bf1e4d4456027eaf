#pragma once
// Media types of decoded audio and video: identifiers and the format blocks that describe a
// picture (the extended video info header) or PCM audio (the wave format), built and read back
// through one table of field offsets.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/guid.h"
#include "media/media_type.h"

namespace media::av {

// Subtypes and format types of decoded streams and of the compressed inputs not in guids.h.
inline constexpr Guid kSubtypeRgb32 = Guid::From("E436EB7E-524F-11CE-9F53-0020AF0BA770");
inline constexpr Guid kSubtypePcm = Guid::From("00000001-0000-0010-8000-00AA00389B71");
inline constexpr Guid kSubtypeMpeg1Payload = Guid::From("E436EB81-524F-11CE-9F53-0020AF0BA770");
inline constexpr Guid kFormatVideoInfo2 = Guid::From("F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA");

// A decoded picture stream: top-down 32-bit pixels (B, G, R, unused), `width` x `height`,
// shown at the display aspect `aspect_x`:`aspect_y`.
struct VideoFormat {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t aspect_x = 4;
    std::uint32_t aspect_y = 3;
    RefTime avg_time_per_frame = 0;

    std::int32_t Stride() const { return width * 4; }
    std::int32_t ImageBytes() const { return Stride() * height; }
    friend bool operator==(const VideoFormat&, const VideoFormat&) = default;
};

// Decoded audio: interleaved signed 16-bit samples.
struct AudioFormat {
    std::int32_t sample_rate = 48000;
    std::int32_t channels = 2;

    std::int32_t BlockAlign() const { return channels * 2; }
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// Video RGB32 with an extended video info header (112 bytes; negative bitmap height: top-down).
MediaType MakeVideoType(const VideoFormat& format);
// nullopt unless `type` is video RGB32 with a well-formed extended video info header.
std::optional<VideoFormat> ParseVideoType(const MediaType& type);

// Audio PCM with an 18-byte wave format (tag 1, 16 bits per sample).
MediaType MakeAudioType(const AudioFormat& format);
std::optional<AudioFormat> ParseAudioType(const MediaType& type);

// Picture size and aspect announced by a compressed video format block (an MPEG-2 or plain
// extended video info header, or a video info header); nullopt when the block is too short.
std::optional<VideoFormat> PeekCompressedVideo(const MediaType& type);

}  // namespace media::av
