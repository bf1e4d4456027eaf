#pragma once
// Pellora: the time-shift buffer filter. It sits in the live graph between the Smart Tee and the
// demultiplexer. With buffering off it passes each sample through; with buffering on it keeps the
// transport packets of a PID list, appends every sample to a ring of records in a buffer file and
// can feed its output from any earlier record, so that the viewer can go back in time.
//
// The filter lives in the module "Pellora.dll" (bin/Pellora.so); load it with
// media::SystemRegistry().LoadModule(pellora::kModuleName) and create it by kClsidTimeShift.

#include <cstdint>

#include "media/guid.h"
#include "media/status.h"

namespace platform {
class UiPort;
}

namespace pellora {

using media::HRESULT;

inline constexpr char kModuleName[] = "Pellora.dll";

inline constexpr media::Guid kClsidTimeShift =
    media::Guid::From("676F5EB8-E78E-4464-8A43-A8A35151E7AB");
inline constexpr char kTimeShiftFilterName[] = "KVEX Timeshift";
inline constexpr char kTimeShiftFactoryName[] = "KVEX TimeShift";
inline constexpr std::uint32_t kTimeShiftMerit = 0x00200000;  // never picked automatically
inline constexpr char kInputPinName[] = "Input";
inline constexpr char kOutputPinName[] = "Output";

// The filter's settings page (drawn by the player's shell, not by this module).
inline constexpr media::Guid kClsidTimeShiftPropertyPage =
    media::Guid::From("DEBBCAB5-8309-465E-8867-A58EF7350C08");
inline constexpr char kTimeShiftPropertyPageName[] = "KVEX Timeshift Property Page";

// Buffer file, joined under the program directory.
inline constexpr char kCacheFolder[] = "cache";
inline constexpr char kBufferFileName[] = "~timeshift.tmp";
inline constexpr std::uint32_t kDefaultBufferSize = 0xFFFFFFFF;
inline constexpr std::int32_t kDefaultMaxBufferSeconds = 60;

// PIDs kept in the buffer while buffering is on: the first nCount of wPIDs.
struct _PIDs {
    std::uint16_t wPIDs[64] = {};
    std::int32_t nCount = 0;
};

// The control interface, answered by the filter's Query. Every operation returns S_OK (0) on
// success; E_POINTER for a null pointer; E_FAIL (0x80004005) where a rule below refuses.
class ITimeShiftControl {
public:
    static constexpr media::Guid kIid = media::Guid::From("452A5E66-7CB6-462C-BE2C-425FE35DCF34");

    // Ordinal of the record that will be read next (the record count at the live end).
    virtual HRESULT GetPosition(std::int32_t* position) = 0;
    // Feeds the output from the buffer, starting at record n (0 <= n < GetTotal); flushes the
    // output around the move. E_FAIL when n is out of range.
    virtual HRESULT SetPosition(std::int32_t position) = 0;
    virtual HRESULT GetTotal(std::int32_t* total) = 0;
    // The negotiated size of the output's sample buffers.
    virtual HRESULT GetPackageSize(std::int32_t* size) = 0;
    // Capacity of the buffer file ring in bytes.
    virtual HRESULT GetBufferSize(std::uint32_t* size) = 0;
    // Only while the filter is stopped, and not 0; else E_FAIL.
    virtual HRESULT SetBufferSize(std::uint32_t size) = 0;
    // Bytes held in the buffer.
    virtual HRESULT GetBufferActualSize(std::uint32_t* size) = 0;
    // File offset of the record that will be read next; 0 at the live end.
    virtual HRESULT GetPlayPos(std::uint32_t* position) = 0;
    // Feeds the output from the buffer, starting at the first record holding file offset p
    // (unchanged when none does).
    virtual HRESULT SetPlayPos(std::uint32_t position) = 0;
    // Only while stopped (else E_FAIL): removes the old file, empties the buffer and creates the
    // new file. E_FAIL when the new file cannot be created (the name is kept).
    virtual HRESULT SetFileName(const char* path) = 0;
    // Copies the path and its terminator when `size` exceeds its length (the buffer is cleared
    // first); else E_FAIL and the buffer is left as it was.
    virtual HRESULT GetFileName(char* buffer, int size) = 0;
    virtual HRESULT EnableTimeShift() = 0;
    // Stops buffering and reading from the buffer, and empties the buffer.
    virtual HRESULT DisableTimeShift() = 0;
    virtual HRESULT SetPIDs(_PIDs pids) = 0;
    // Seconds after EnableTimeShift at which the capacity is fixed to the bytes buffered so far.
    virtual HRESULT SetTimeShiftMaxBufTime(std::int32_t seconds) = 0;
    virtual HRESULT GetTimeShiftMaxBufTime(std::int32_t& seconds) = 0;
    // Non-zero: feed the output from the buffer.
    virtual HRESULT PlayTimeshift(int on) = 0;

protected:
    ~ITimeShiftControl() = default;
};

// Where the filter shows a failed write of the buffer file (a message box titled "Error").
// Without a port the failure goes to the debug channel only.
class ITimeShiftReporting {
public:
    static constexpr media::Guid kIid = media::Guid::From("8C0F3E51-2A6B-4D17-9E44-5B1C7A0D6E23");
    // The port must outlive the filter or be replaced by null first.
    virtual void SetUiPort(platform::UiPort* ui) = 0;

protected:
    ~ITimeShiftReporting() = default;
};

}  // namespace pellora
