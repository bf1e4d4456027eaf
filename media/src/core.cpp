// Small value types: identifiers, media types, samples, the platform reference clock.

#include <algorithm>
#include <cstdio>

#include "media/guid.h"
#include "media/guids.h"
#include "media/media_type.h"
#include "media/reference_clock.h"
#include "media/sample.h"

namespace media {

std::string Guid::ToString() const {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1,
                  data2, data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5],
                  data4[6], data4[7]);
    return text;
}

bool MediaType::Matches(const MediaType& partial) const {
    if (!partial.major.IsNull() && partial.major != major) return false;
    if (!partial.subtype.IsNull() && partial.subtype != subtype) return false;
    if (!partial.format_type.IsNull() && partial.format_type != format_type) return false;
    return true;
}

MediaType MakeMediaType(const Guid& major, const Guid& subtype) {
    MediaType t;
    t.major = major;
    t.subtype = subtype;
    return t;
}

MediaType TransportStreamType() {
    MediaType t = MakeMediaType(kMediaTypeStream, kSubtypeMpeg2Transport);
    t.format_type = kFormatNone;
    return t;
}

HRESULT MediaSample::SetActualLength(std::int32_t length) {
    if (length < 0) return E_INVALIDARG;
    if (length > size_) return VFW_E_BUFFER_OVERFLOW;
    actual_ = length;
    return S_OK;
}

HRESULT MediaSample::GetTime(RefTime* start, RefTime* stop) const {
    if (start == nullptr || stop == nullptr) return E_POINTER;
    if (!has_start_) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = start_;
    if (!has_stop_) {
        *stop = start_ + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *stop = stop_;
    return S_OK;
}

void MediaSample::SetTime(const RefTime* start, const RefTime* stop) {
    has_start_ = start != nullptr;
    has_stop_ = has_start_ && stop != nullptr;
    start_ = has_start_ ? *start : 0;
    stop_ = has_stop_ ? *stop : 0;
}

HRESULT MediaSample::GetMediaTime(std::int64_t* start, std::int64_t* stop) const {
    if (start == nullptr || stop == nullptr) return E_POINTER;
    if (!has_media_time_) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = media_start_;
    *stop = media_stop_;
    return S_OK;
}

void MediaSample::SetMediaTime(const std::int64_t* start, const std::int64_t* stop) {
    has_media_time_ = start != nullptr && stop != nullptr;
    media_start_ = has_media_time_ ? *start : 0;
    media_stop_ = has_media_time_ ? *stop : 0;
}

void MediaSample::CopyPropertiesFrom(const MediaSample& other) {
    actual_ = std::min(other.actual_, size_);
    has_start_ = other.has_start_;
    has_stop_ = other.has_stop_;
    start_ = other.start_;
    stop_ = other.stop_;
    has_media_time_ = other.has_media_time_;
    media_start_ = other.media_start_;
    media_stop_ = other.media_stop_;
    sync_point_ = other.sync_point_;
    preroll_ = other.preroll_;
    discontinuity_ = other.discontinuity_;
    media_type_ = other.media_type_;
}

void MediaSample::Reset() {
    actual_ = 0;
    has_start_ = has_stop_ = has_media_time_ = false;
    start_ = stop_ = media_start_ = media_stop_ = 0;
    sync_point_ = preroll_ = discontinuity_ = false;
    media_type_.reset();
}

RefTime PlatformReferenceClock::GetTime() {
    const RefTime now = static_cast<RefTime>(clock_.Now().time_since_epoch().count()) * 10'000;
    RefTime last = last_.load(std::memory_order_relaxed);
    while (now > last && !last_.compare_exchange_weak(last, now, std::memory_order_relaxed)) {
    }
    return std::max(now, last);
}

}  // namespace media
