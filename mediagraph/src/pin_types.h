#pragma once
// The media types of the demultiplexer's output pins in the live and file graphs.

#include "media/media_type.h"
#include "mediagraph/graph.h"

namespace moxana {

inline constexpr char kAudioPinName[] = "audio_out";
inline constexpr char kVideoPinName[] = "video_out";
inline constexpr std::size_t kAudioFormatSize = 40;
inline constexpr std::size_t kVideoFormatSize = 218;

// Audio pin: subtype by kind; the same MPEG-1 Layer II wave format block for every kind.
media::MediaType AudioPinType(AudioKind kind);
// Video pin: MPEG-2 video with its 720x480 MPEG-2 video format block.
media::MediaType VideoPinType();

// PIDs that get a pin: 17..8190. 0x1FFF, the null packets' PID, is what callers pass for "no
// stream" (InitGraph passes it for both), so it makes no pin either.
constexpr bool IsMappablePid(unsigned pid) { return pid > 16 && pid < kNullPid; }

}  // namespace moxana
