#pragma once
// The MPEG-2 demultiplexer: takes a transport stream on its input pin "MPEG-2 Stream" and
// delivers the PIDs mapped on each output pin, in the form the mapping asks for. Output pins are
// created with the media type they are to carry.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/filter.h"

namespace media {

// How a mapped PID is delivered.
enum class SampleContent : std::int32_t {
    TransportPacket = 0,    // whole 188-byte packets
    ElementaryStream = 1,   // PES payloads, one sample per PES packet, with its PTS
    Mpeg2Psi = 2,           // not offered by this demultiplexer
    TransportPayload = 3,   // packet payloads after the header and adaptation field
};

struct PidMapping {
    std::uint32_t pid;
    SampleContent content;
};

// On each output pin.
class Mpeg2PidMap {
public:
    static constexpr Guid kIid = Guid::From("AFB6C2A1-2C41-11D3-8A60-0000F81E0E4A");
    virtual ~Mpeg2PidMap() = default;
    // E_INVALIDARG for an empty list, a PID above 0x1FFF or content Mpeg2Psi; a PID already
    // mapped on this pin takes the new content.
    virtual HRESULT MapPID(std::span<const std::uint32_t> pids, SampleContent content) = 0;
    // E_INVALIDARG for an empty list or a PID that is not mapped on this pin (nothing changes).
    virtual HRESULT UnmapPID(std::span<const std::uint32_t> pids) = 0;
    virtual std::vector<PidMapping> EnumPIDMap() = 0;
};

// On the filter.
class Mpeg2Demultiplexer {
public:
    static constexpr Guid kIid = Guid::From("436EEE9C-264F-4242-90E1-4E330C107512");
    virtual ~Mpeg2Demultiplexer() = default;
    // A new output pin offering exactly `type`. VFW_E_NOT_STOPPED unless stopped,
    // VFW_E_DUPLICATE_NAME for a name in use, E_INVALIDARG for an empty name.
    virtual HRESULT CreateOutputPin(const MediaType& type, std::string_view name,
                                    std::shared_ptr<Pin>* out) = 0;
    virtual HRESULT SetOutputPinMediaType(std::string_view name, const MediaType& type) = 0;
    // Disconnects and removes the pin; VFW_E_NOT_FOUND for an unknown name.
    virtual HRESULT DeleteOutputPin(std::string_view name) = 0;
};

// Output sample times: the time stamps are the PTS relative to the first PTS the demultiplexer
// saw since it last started or flushed, in 100 ns units; the media times carry the raw 33-bit
// PTS (start) and the DTS, or the PTS again (stop), in 90 kHz units.

inline constexpr char kDemuxInputPinName[] = "MPEG-2 Stream";

std::shared_ptr<BaseFilter> CreateMpeg2Demultiplexer();

}  // namespace media
