#pragma once
// Bexilo: the transport stream source filter. It plays a transport stream file on one output pin
// ("Output", stream / MPEG-2 transport) in fixed chunks of ten 188-byte packets. Positions are
// counted in chunks, not in time: the reported position trails the read position by 800 chunks
// (what the decoders downstream have not played yet), and after the end of the file a few
// zero-filled chunks, paced on the graph's clock, let it run up to the file's length before the
// stream ends.
//
// The filter lives in the module "Bexilo.dll" (bin/Bexilo.so); load it with
// media::SystemRegistry().LoadModule(bexilo::kModuleName) and create it by kClsidTsSource. Besides
// ITsSourceControl it answers media::FileSourceFilter and media::MediaSeeking (media time format
// only, values in chunks; also on its output pin).

#include <cstddef>
#include <cstdint>

#include "media/guid.h"
#include "media/status.h"

namespace bexilo {

using media::HRESULT;

inline constexpr char kModuleName[] = "Bexilo.dll";

inline constexpr media::Guid kClsidTsSource =
    media::Guid::From("127FF117-8BB8-4EF8-AC52-FA012A629653");
inline constexpr char kTsSourceFilterName[] = "MPEG2 TS Source";
inline constexpr char kTsSourceFactoryName[] = "MPEG2 TS Source";
inline constexpr std::uint32_t kTsSourceMerit = 0x00200000;  // never picked automatically
inline constexpr char kOutputPinName[] = "Output";

inline constexpr std::int32_t kPacketBytes = 188;
inline constexpr std::int32_t kPacketsPerChunk = 10;
inline constexpr std::int32_t kChunkBytes = kPacketBytes * kPacketsPerChunk;  // 1880

// A position for Start that means "from the start of the file, no seek".
inline constexpr std::int32_t kNoSeek = -1;
inline constexpr std::size_t kStartNameBytes = 128;
// Longest file path the filter keeps, in bytes of the system's 8-bit code page, terminator included.
inline constexpr std::size_t kMaxPathBytes = 260;

// The request of ITsSourceControl::Start.
struct TsSourceStart {
    std::int32_t mode = 0;                // must be 0
    char name[kStartNameBytes] = {};      // file path, system 8-bit code page, NUL-terminated
    std::int32_t position = kNoSeek;      // chunk to start from; kNoSeek: the file's start
};

class ITsSourceControl {
public:
    static constexpr media::Guid kIid = media::Guid::From("439F2200-5CE2-49B0-91A5-87FF4390E7F3");

    // Flushes the output, (re)opens the named file from its start and, unless the position is
    // kNoSeek, moves to that chunk (a chunk past the end, or negative, means chunk 0). On success
    // writes the file's length in chunks into start->position and returns S_OK. E_POINTER for a
    // null record; E_FAIL for a mode other than 0, a name without terminator, or a file that
    // cannot be opened (nothing plays then).
    virtual HRESULT Start(TsSourceStart* start) = 0;

protected:
    ~ITsSourceControl() = default;
};

}  // namespace bexilo
