#pragma once
// Media samples: a buffer from an allocator with its valid length, time stamps, media times and
// flags. A sample returns to its allocator when the last SamplePtr to it goes away.

#include <cstdint>
#include <memory>
#include <optional>

#include "media/media_type.h"
#include "media/status.h"

namespace media {

class MediaSample {
public:
    MediaSample(std::uint8_t* data, std::int32_t size) : data_(data), size_(size) {}
    MediaSample(const MediaSample&) = delete;
    MediaSample& operator=(const MediaSample&) = delete;

    std::uint8_t* Data() { return data_; }
    const std::uint8_t* Data() const { return data_; }
    // Capacity of the buffer in bytes.
    std::int32_t Size() const { return size_; }

    std::int32_t ActualLength() const { return actual_; }
    // Fails with VFW_E_BUFFER_OVERFLOW beyond the capacity, E_INVALIDARG when negative.
    HRESULT SetActualLength(std::int32_t length);

    // S_OK with both times, VFW_S_NO_STOP_TIME with the start only (stop = start + 1),
    // VFW_E_SAMPLE_TIME_NOT_SET without times.
    HRESULT GetTime(RefTime* start, RefTime* stop) const;
    // Null start clears the times; null stop sets the start only.
    void SetTime(const RefTime* start, const RefTime* stop);
    // VFW_E_MEDIA_TIME_NOT_SET without media times.
    HRESULT GetMediaTime(std::int64_t* start, std::int64_t* stop) const;
    void SetMediaTime(const std::int64_t* start, const std::int64_t* stop);

    bool IsSyncPoint() const { return sync_point_; }
    void SetSyncPoint(bool on) { sync_point_ = on; }
    bool IsPreroll() const { return preroll_; }
    void SetPreroll(bool on) { preroll_ = on; }
    bool IsDiscontinuity() const { return discontinuity_; }
    void SetDiscontinuity(bool on) { discontinuity_ = on; }

    // A type change that travels with this sample, if any.
    const std::optional<MediaType>& GetMediaType() const { return media_type_; }
    void SetMediaType(std::optional<MediaType> type) { media_type_ = std::move(type); }

    // Copies length, times, media times, flags and type (not the data) from `other`.
    void CopyPropertiesFrom(const MediaSample& other);
    // Back to the state of a fresh buffer: no length, times, flags or type.
    void Reset();

private:
    std::uint8_t* data_;
    std::int32_t size_;
    std::int32_t actual_ = 0;
    bool has_start_ = false, has_stop_ = false;
    RefTime start_ = 0, stop_ = 0;
    bool has_media_time_ = false;
    std::int64_t media_start_ = 0, media_stop_ = 0;
    bool sync_point_ = false, preroll_ = false, discontinuity_ = false;
    std::optional<MediaType> media_type_;
};

using SamplePtr = std::shared_ptr<MediaSample>;

}  // namespace media
