// Positions in a native format with fixed-ratio conversion to the other offered formats.

#include <cmath>

#include "media/seeking.h"

namespace media {

PositionSeeking::PositionSeeking(std::vector<SeekFormat> formats, std::uint32_t caps)
    : formats_(std::move(formats)), caps_(caps) {
    if (formats_.empty()) formats_.push_back({kTimeFormatMediaTime, 1.0});
}

const SeekFormat* PositionSeeking::FindFormat(const Guid& format) const {
    for (const auto& f : formats_) {
        if (f.format == format) return &f;
    }
    return nullptr;
}

std::int64_t PositionSeeking::ToFormat(std::int64_t native, const SeekFormat& f) const {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(native) * f.units_per_native));
}

std::int64_t PositionSeeking::FromFormat(std::int64_t value, const SeekFormat& f) const {
    if (f.units_per_native == 0.0) return 0;
    return static_cast<std::int64_t>(std::llround(static_cast<double>(value) / f.units_per_native));
}

HRESULT PositionSeeking::GetCapabilities(std::uint32_t* caps) {
    if (caps == nullptr) return E_POINTER;
    *caps = caps_;
    return S_OK;
}

HRESULT PositionSeeking::IsFormatSupported(const Guid& format) {
    std::lock_guard lock(mutex_);
    return FindFormat(format) != nullptr ? S_OK : S_FALSE;
}

HRESULT PositionSeeking::QueryPreferredFormat(Guid* format) {
    if (format == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *format = formats_.front().format;
    return S_OK;
}

HRESULT PositionSeeking::GetTimeFormat(Guid* format) {
    if (format == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *format = formats_[current_format_].format;
    return S_OK;
}

HRESULT PositionSeeking::IsUsingTimeFormat(const Guid& format) {
    std::lock_guard lock(mutex_);
    return formats_[current_format_].format == format ? S_OK : S_FALSE;
}

HRESULT PositionSeeking::SetTimeFormat(const Guid& format) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < formats_.size(); ++i) {
        if (formats_[i].format == format) {
            current_format_ = i;
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

HRESULT PositionSeeking::GetDuration(std::int64_t* duration) {
    if (duration == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *duration = ToFormat(duration_, formats_[current_format_]);
    return S_OK;
}

HRESULT PositionSeeking::GetStopPosition(std::int64_t* stop) {
    if (stop == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *stop = ToFormat(stop_, formats_[current_format_]);
    return S_OK;
}

HRESULT PositionSeeking::GetCurrentPosition(std::int64_t* current) {
    if (current == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *current = ToFormat(current_, formats_[current_format_]);
    return S_OK;
}

HRESULT PositionSeeking::GetPositions(std::int64_t* current, std::int64_t* stop) {
    std::lock_guard lock(mutex_);
    const SeekFormat& f = formats_[current_format_];
    if (current != nullptr) *current = ToFormat(current_, f);
    if (stop != nullptr) *stop = ToFormat(stop_, f);
    return S_OK;
}

HRESULT PositionSeeking::SetPositions(std::int64_t* current, std::uint32_t current_flags,
                                      std::int64_t* stop, std::uint32_t stop_flags) {
    const std::uint32_t cur_mode = current_flags & kSeekPositioningMask;
    const std::uint32_t stop_mode = stop_flags & kSeekPositioningMask;
    if ((cur_mode != kSeekNoPositioning && current == nullptr) ||
        (stop_mode != kSeekNoPositioning && stop == nullptr)) {
        return E_POINTER;
    }
    if (cur_mode == kSeekIncremental) return E_INVALIDARG;
    std::int64_t new_current, new_stop;
    {
        std::lock_guard lock(mutex_);
        const SeekFormat& f = formats_[current_format_];
        new_current = current_;
        new_stop = stop_;
        if (cur_mode == kSeekAbsolute) new_current = FromFormat(*current, f);
        if (cur_mode == kSeekRelative) new_current = current_ + FromFormat(*current, f);
        if (stop_mode == kSeekAbsolute) new_stop = FromFormat(*stop, f);
        if (stop_mode == kSeekRelative) new_stop = stop_ + FromFormat(*stop, f);
        if (stop_mode == kSeekIncremental) new_stop = new_current + FromFormat(*stop, f);
        if (new_current < 0 || new_stop < 0) return E_INVALIDARG;
        if (new_current > new_stop) return VFW_E_START_TIME_AFTER_END;
        current_ = new_current;
        stop_ = new_stop;
        if ((current_flags & kSeekReturnTime) != 0 && current != nullptr) {
            *current = ToFormat(current_, f);
        }
        if ((stop_flags & kSeekReturnTime) != 0 && stop != nullptr) *stop = ToFormat(stop_, f);
    }
    if (cur_mode == kSeekNoPositioning && stop_mode == kSeekNoPositioning) return S_OK;
    return OnPositionsChanged(new_current, new_stop, cur_mode != kSeekNoPositioning);
}

HRESULT PositionSeeking::ConvertTimeFormat(std::int64_t* target, const Guid* target_format,
                                           std::int64_t source, const Guid* source_format) {
    if (target == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    const SeekFormat* to = target_format ? FindFormat(*target_format) : &formats_[current_format_];
    const SeekFormat* from = source_format ? FindFormat(*source_format) : &formats_[current_format_];
    if (to == nullptr || from == nullptr) return E_INVALIDARG;
    *target = to == from ? source : ToFormat(FromFormat(source, *from), *to);
    return S_OK;
}

HRESULT PositionSeeking::GetAvailable(std::int64_t* earliest, std::int64_t* latest) {
    std::lock_guard lock(mutex_);
    if (earliest != nullptr) *earliest = 0;
    if (latest != nullptr) *latest = ToFormat(duration_, formats_[current_format_]);
    return S_OK;
}

HRESULT PositionSeeking::SetRate(double rate) {
    if (rate <= 0.0) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    rate_ = rate;
    return S_OK;
}

HRESULT PositionSeeking::GetRate(double* rate) {
    if (rate == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *rate = rate_;
    return S_OK;
}

void PositionSeeking::SetNativeDuration(std::int64_t duration) {
    std::lock_guard lock(mutex_);
    duration_ = duration;
}

void PositionSeeking::SetNativeCurrent(std::int64_t current) {
    std::lock_guard lock(mutex_);
    current_ = current;
}

void PositionSeeking::SetNativeStop(std::int64_t stop) {
    std::lock_guard lock(mutex_);
    stop_ = stop;
}

std::int64_t PositionSeeking::NativeCurrent() const {
    std::lock_guard lock(mutex_);
    return current_;
}

}  // namespace media
