#pragma once
// The default decoders and renderers of the platform: an MPEG-1/2 video decoder and an MPEG audio
// / AC-3 decoder on libavcodec, a video renderer drawing into a VideoSurface and an audio renderer
// on SDL2. RegisterAvFilters puts them in a registry so that intelligent connection, rendering
// and the enumeration of decoders by input type find them by merit.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "media/av/renderer_interfaces.h"
#include "media/filter.h"
#include "media/guids.h"
#include "media/registry.h"

namespace media::av {

inline constexpr char kVideoDecoderName[] = "Blaze Video Decoder";
inline constexpr char kAudioDecoderName[] = "Blaze Audio Decoder";
inline constexpr char kVideoRendererName[] = "Video Renderer";
inline constexpr char kAudioRendererName[] = "Audio Renderer";

inline constexpr Guid kClsidVideoDecoder = Guid::From("B1A2E001-5D3C-4F8A-9E6B-0C7D2A4F6E11");
inline constexpr Guid kClsidAudioDecoder = Guid::From("B1A2E002-5D3C-4F8A-9E6B-0C7D2A4F6E12");
inline constexpr Guid kClsidVideoRenderer = Guid::From("B1A2E003-5D3C-4F8A-9E6B-0C7D2A4F6E13");
inline constexpr Guid kClsidAudioRenderer = Guid::From("B1A2E004-5D3C-4F8A-9E6B-0C7D2A4F6E14");

inline constexpr std::uint32_t kDecoderMerit = kMeritNormal;
inline constexpr std::uint32_t kRendererMerit = kMeritNormal;

// The video decoder's property set.
inline constexpr Guid kDecoderPropertySet = Guid::From("3C78B8E2-6C4D-11D1-ADE2-0000F8754B43");
// Set with a 4-byte data area: the decoder writes into it a global memory handle (see
// GlobalMemory) holding a bitmap file of the current picture. E_UNEXPECTED before any picture.
inline constexpr std::uint32_t kPropertySnapshot = 4;
// Settings a player writes: one 32-bit value, and three 32-bit values. The decoder keeps them
// and answers them back.
inline constexpr std::uint32_t kPropertyOption6 = 6;
inline constexpr std::uint32_t kPropertyOption7 = 7;

struct AvOptions {
    // How renderers made by the registry present (each can be changed later).
    Presentation presentation = Presentation::Timed;
    // false: the audio renderer opens no device and consumes on its own.
    bool open_audio_device = true;
};

// Registers the two decoders and the two renderers (replacing earlier registrations).
HRESULT RegisterAvFilters(FilterRegistry& registry, const AvOptions& options = {});
// Removes them.
void UnregisterAvFilters(FilterRegistry& registry);

std::shared_ptr<BaseFilter> CreateVideoDecoder();
std::shared_ptr<BaseFilter> CreateAudioDecoder();
std::shared_ptr<BaseFilter> CreateVideoRenderer(Presentation presentation = Presentation::Timed);
std::shared_ptr<BaseFilter> CreateAudioRenderer(Presentation presentation = Presentation::Timed,
                                                bool open_device = true);

// Counters of a decoder (both decoders answer it).
class DecoderStatistics {
public:
    static constexpr Guid kIid = Guid::From("9A3F5C22-7B0E-4D6A-8E15-2C4B7A9D0E32");
    virtual ~DecoderStatistics() = default;
    virtual std::int64_t FramesDecoded() const = 0;
    // Packets the codec refused and frames it flagged as damaged; decoding goes on after them.
    virtual std::int64_t Errors() const = 0;
    // Times the decoder restarted on a discontinuity or flush.
    virtual std::int64_t Resets() const = 0;
};

// Movable memory blocks shared in the process by 32-bit handles, the way a global memory handle
// hands a block from a filter to its caller. Thread safe.
class GlobalMemory {
public:
    static GlobalMemory& Instance();
    // A new handle (never 0) owning `bytes`.
    std::uint32_t Allocate(std::vector<std::uint8_t> bytes);
    // Bytes held by `handle`; 0 for an unknown handle.
    std::size_t Size(std::uint32_t handle) const;
    // A copy of the block; nullopt for an unknown handle.
    std::optional<std::vector<std::uint8_t>> Read(std::uint32_t handle) const;
    // Releases the block; false for an unknown handle.
    bool Free(std::uint32_t handle);
    std::size_t Count() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> blocks_;
    std::uint32_t next_ = 1;
};

}  // namespace media::av
