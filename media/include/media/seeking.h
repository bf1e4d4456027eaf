#pragma once
// Media seeking: positions, duration and rate in a chosen time format.

#include <cstdint>
#include <mutex>
#include <vector>

#include "media/guid.h"
#include "media/guids.h"
#include "media/status.h"

namespace media {

// Positioning flags of SetPositions.
inline constexpr std::uint32_t kSeekNoPositioning = 0x0;
inline constexpr std::uint32_t kSeekAbsolute = 0x1;
inline constexpr std::uint32_t kSeekRelative = 0x2;
inline constexpr std::uint32_t kSeekIncremental = 0x3;  // stop only: relative to the new current
inline constexpr std::uint32_t kSeekPositioningMask = 0x3;
inline constexpr std::uint32_t kSeekReturnTime = 0x8;

// Capabilities.
inline constexpr std::uint32_t kCanSeekAbsolute = 0x1;
inline constexpr std::uint32_t kCanSeekForwards = 0x2;
inline constexpr std::uint32_t kCanSeekBackwards = 0x4;
inline constexpr std::uint32_t kCanGetCurrentPos = 0x8;
inline constexpr std::uint32_t kCanGetStopPos = 0x10;
inline constexpr std::uint32_t kCanGetDuration = 0x20;

class MediaSeeking {
public:
    static constexpr Guid kIid = Guid::From("36B73880-C2C8-11CF-8B46-00805F6CEF60");
    virtual ~MediaSeeking() = default;

    virtual HRESULT GetCapabilities(std::uint32_t* caps) = 0;
    // S_OK when supported, S_FALSE when not.
    virtual HRESULT IsFormatSupported(const Guid& format) = 0;
    virtual HRESULT QueryPreferredFormat(Guid* format) = 0;
    virtual HRESULT GetTimeFormat(Guid* format) = 0;
    // S_OK when `format` is the one in use, S_FALSE when not.
    virtual HRESULT IsUsingTimeFormat(const Guid& format) = 0;
    // E_INVALIDARG for a format that is not supported.
    virtual HRESULT SetTimeFormat(const Guid& format) = 0;
    // Positions, in the format in use.
    virtual HRESULT GetDuration(std::int64_t* duration) = 0;
    virtual HRESULT GetStopPosition(std::int64_t* stop) = 0;
    virtual HRESULT GetCurrentPosition(std::int64_t* current) = 0;
    virtual HRESULT GetPositions(std::int64_t* current, std::int64_t* stop) = 0;
    // Either pointer may be null with kSeekNoPositioning. kSeekReturnTime writes the resulting
    // position back.
    virtual HRESULT SetPositions(std::int64_t* current, std::uint32_t current_flags,
                                 std::int64_t* stop, std::uint32_t stop_flags) = 0;
    // Converts between two supported formats; a null format means the one in use.
    virtual HRESULT ConvertTimeFormat(std::int64_t* target, const Guid* target_format,
                                      std::int64_t source, const Guid* source_format) = 0;
    virtual HRESULT GetAvailable(std::int64_t* earliest, std::int64_t* latest) = 0;
    virtual HRESULT SetRate(double rate) = 0;
    virtual HRESULT GetRate(double* rate) = 0;
};

// A format a PositionSeeking object offers, with how many of its units make one unit of the
// object's native (first) format.
struct SeekFormat {
    Guid format;
    double units_per_native = 1.0;
};

// MediaSeeking over positions kept in a native format; other formats convert by a fixed ratio.
// Thread safe. Filters derive and react to position changes.
class PositionSeeking : public MediaSeeking {
public:
    // `formats` must not be empty; the first one is native and preferred.
    explicit PositionSeeking(std::vector<SeekFormat> formats, std::uint32_t caps =
                                 kCanSeekAbsolute | kCanSeekForwards | kCanSeekBackwards |
                                 kCanGetCurrentPos | kCanGetStopPos | kCanGetDuration);

    HRESULT GetCapabilities(std::uint32_t* caps) override;
    HRESULT IsFormatSupported(const Guid& format) override;
    HRESULT QueryPreferredFormat(Guid* format) override;
    HRESULT GetTimeFormat(Guid* format) override;
    HRESULT IsUsingTimeFormat(const Guid& format) override;
    HRESULT SetTimeFormat(const Guid& format) override;
    HRESULT GetDuration(std::int64_t* duration) override;
    HRESULT GetStopPosition(std::int64_t* stop) override;
    HRESULT GetCurrentPosition(std::int64_t* current) override;
    HRESULT GetPositions(std::int64_t* current, std::int64_t* stop) override;
    HRESULT SetPositions(std::int64_t* current, std::uint32_t current_flags, std::int64_t* stop,
                         std::uint32_t stop_flags) override;
    HRESULT ConvertTimeFormat(std::int64_t* target, const Guid* target_format,
                              std::int64_t source, const Guid* source_format) override;
    HRESULT GetAvailable(std::int64_t* earliest, std::int64_t* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;

    // Native-format values, for the filter that owns the positions.
    void SetNativeDuration(std::int64_t duration);
    void SetNativeCurrent(std::int64_t current);
    void SetNativeStop(std::int64_t stop);
    std::int64_t NativeCurrent() const;

protected:
    // Called (without the lock held) after SetPositions changed the current (`current_changed`)
    // or stop position; values in the native format. A failure is returned by SetPositions.
    virtual HRESULT OnPositionsChanged(std::int64_t current, std::int64_t stop,
                                       bool current_changed) {
        return S_OK;
    }

private:
    const SeekFormat* FindFormat(const Guid& format) const;
    std::int64_t ToFormat(std::int64_t native, const SeekFormat& f) const;
    std::int64_t FromFormat(std::int64_t value, const SeekFormat& f) const;

    mutable std::mutex mutex_;
    std::vector<SeekFormat> formats_;
    std::uint32_t caps_;
    std::size_t current_format_ = 0;
    std::int64_t duration_ = 0, current_ = 0, stop_ = 0;
    double rate_ = 1.0;
};

}  // namespace media
