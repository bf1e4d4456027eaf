#pragma once
// Small filters standing in for the time-shift filter, the decoders and the renderers, so the
// graph's topology and logic are tested on a private registry without the real ones.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/capture_source.h"
#include "media/guids.h"
#include "media/property_set.h"
#include "media/registry.h"
#include "media/sink.h"
#include "media/standard_filters.h"
#include "media/transform.h"
#include "media/ts_feed.h"
#include "timeshift/time_shift_control.h"

namespace moxana::test {

using media::HRESULT;

// The one subtype the decoders emit and the renderers accept, so a renderer can only connect
// behind a decoder.
inline const media::Guid kSubtypeDecoded = media::Guid::From("DEC0DED0-0000-0000-0000-000000000001");
inline const media::Guid kClsidStandInTimeShift =
    media::Guid::From("676F5EB8-E78E-4464-8A43-A8A35151E7AB");
inline const media::Guid kClsidStandInVideoDecoder =
    media::Guid::From("DEC0DED0-0000-0000-0000-0000000000A1");
inline const media::Guid kClsidStandInAudioDecoder =
    media::Guid::From("DEC0DED0-0000-0000-0000-0000000000A2");
inline const media::Guid kClsidStandInVideoRenderer =
    media::Guid::From("DEC0DED0-0000-0000-0000-0000000000A3");
inline const media::Guid kClsidStandInAudioRenderer =
    media::Guid::From("DEC0DED0-0000-0000-0000-0000000000A4");
inline const media::Guid kClsidOtherVideoDecoder =
    media::Guid::From("DEC0DED0-0000-0000-0000-0000000000A5");
inline const media::Guid kClsidUnfitDecoder =
    media::Guid::From("DEC0DED0-0000-0000-0000-0000000000A6");
// The only property set StandInDecoder::Set accepts; writes to any other set return
// E_PROP_SET_UNSUPPORTED.
inline const media::Guid kDecoderSet = media::Guid::From("3C78B8E2-6C4D-11D1-ADE2-0000F8754B43");

// A feed that hands out a byte vector once, then ends.
class MemoryFeed final : public media::TsFeed {
public:
    explicit MemoryFeed(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    // Copies as much as fits from the current offset and ignores the stop token; once at_ reaches
    // the end it returns 0, which ends the feed. With 400 bytes and a 188-byte buffer the reads
    // return 188, 188, 24, then 0.
    std::ptrdiff_t Read(std::span<std::uint8_t> buffer, std::stop_token) override {
        const std::size_t n = std::min(buffer.size(), bytes_.size() - at_);
        if (n == 0) return 0;
        std::memcpy(buffer.data(), bytes_.data() + at_, n);
        at_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// Passes the transport stream through and records the control calls it gets.
class StandInTimeShift final : public media::TransformFilter, public pellora::ITimeShiftControl {
public:
    StandInTimeShift() : TransformFilter(kClsidStandInTimeShift) {}
    // Answers the time-shift control interface first, so a graph that queries the filter finds the
    // recorder; every other interface goes to the transform base.
    void* Query(const media::Guid& iid) override {
        if (auto p = media::QueryAmong<pellora::ITimeShiftControl>(this, iid)) return p;
        return TransformFilter::Query(iid);
    }
    HRESULT CheckInputType(const media::MediaType& t) override {
        return t.major == media::kMediaTypeStream ? media::S_OK : media::VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Compares only the major types, so any stream subtype passes through unchanged.
    HRESULT CheckTransform(const media::MediaType& in, const media::MediaType& out) override {
        return in.major == out.major ? media::S_OK : media::VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetOutputType(int position, media::MediaType* out) override {
        if (position != 0) return media::VFW_S_NO_MORE_ITEMS;
        *out = media::TransportStreamType();
        return media::S_OK;
    }
    // Raises the request to at least 4 buffers of 188 * 512 = 96256 bytes and keeps larger
    // requests; only the allocator's result code is returned, not the sizes it granted.
    HRESULT DecideBufferSize(media::MemAllocator& a, const media::AllocatorProperties& p) override {
        media::AllocatorProperties request = p;
        request.buffers = std::max(request.buffers, 4);
        request.size = std::max(request.size, 188 * 512);
        media::AllocatorProperties actual;
        return a.SetProperties(request, &actual);
    }
    HRESULT Transform(media::MediaSample& in, media::MediaSample& out) override {
        std::memcpy(out.Data(), in.Data(), static_cast<std::size_t>(in.ActualLength()));
        return out.SetActualLength(in.ActualLength());
    }

    // Getters return fixed values (position 7, total 9, actual size 1234) so tests can check that
    // the values reach the caller unchanged; setters store into the public fields below.
    HRESULT GetPosition(std::int32_t* p) override { *p = 7; return media::S_OK; }
    HRESULT SetPosition(std::int32_t p) override { last_position = p; return media::S_OK; }
    HRESULT GetTotal(std::int32_t* t) override { *t = 9; return media::S_OK; }
    HRESULT GetPackageSize(std::int32_t* s) override { *s = 188 * 512; return media::S_OK; }
    HRESULT GetBufferSize(std::uint32_t* s) override { *s = buffer_size; return media::S_OK; }
    HRESULT SetBufferSize(std::uint32_t s) override { buffer_size = s; return media::S_OK; }
    HRESULT GetBufferActualSize(std::uint32_t* s) override { *s = 1234; return media::S_OK; }
    HRESULT GetPlayPos(std::uint32_t* p) override { *p = 0; return media::S_OK; }
    HRESULT SetPlayPos(std::uint32_t) override { return media::S_OK; }
    HRESULT SetFileName(const char* path) override { file_name = path; return media::S_OK; }
    // Fails with E_FAIL unless size leaves room for a terminating zero; a 10-character name needs
    // size 11 or more. The whole buffer is zeroed before the copy, so the name always ends in a
    // zero.
    HRESULT GetFileName(char* buffer, int size) override {
        if (static_cast<std::size_t>(size) <= file_name.size()) return media::E_FAIL;
        std::memset(buffer, 0, static_cast<std::size_t>(size));
        std::memcpy(buffer, file_name.c_str(), file_name.size());
        return media::S_OK;
    }
    HRESULT EnableTimeShift() override { ++enables; return media::S_OK; }
    HRESULT DisableTimeShift() override { ++disables; return media::S_OK; }
    HRESULT SetPIDs(pellora::_PIDs p) override { pids = p; return media::S_OK; }
    HRESULT SetTimeShiftMaxBufTime(std::int32_t s) override { max_time = s; return media::S_OK; }
    HRESULT GetTimeShiftMaxBufTime(std::int32_t& s) override { s = max_time; return media::S_OK; }
    HRESULT PlayTimeshift(int) override { return media::S_OK; }

    // Counts of EnableTimeShift and DisableTimeShift calls, held atomically; max_time starts at 60
    // and is returned until SetTimeShiftMaxBufTime changes it.
    std::atomic<int> enables{0}, disables{0};
    std::int32_t last_position = -1;
    std::uint32_t buffer_size = 0;
    std::string file_name;
    pellora::_PIDs pids;
    std::int32_t max_time = 60;
};

// A decoder: compressed major type in, `decoded` subtype of the same major type out; one
// sample each. The video one answers the decoder property set and records what was set.
class StandInDecoder final : public media::TransformFilter, public media::PropertySet {
public:
    StandInDecoder(const media::Guid& clsid, const media::Guid& major)
        : TransformFilter(clsid), major_(major) {}
    void* Query(const media::Guid& iid) override {
        if (auto p = media::QueryAmong<media::PropertySet>(this, iid)) return p;
        return TransformFilter::Query(iid);
    }
    // Checks only the major type; which compressed subtypes reach the decoder is set by the pins
    // it is registered with.
    HRESULT CheckInputType(const media::MediaType& t) override {
        return t.major == major_ ? media::S_OK : media::VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Ignores the input type and accepts only an output of the decoded subtype.
    HRESULT CheckTransform(const media::MediaType&, const media::MediaType& out) override {
        return out.subtype == kSubtypeDecoded ? media::S_OK : media::VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetOutputType(int position, media::MediaType* out) override {
        if (position != 0) return media::VFW_S_NO_MORE_ITEMS;
        *out = media::MakeMediaType(major_, kSubtypeDecoded);
        return media::S_OK;
    }
    HRESULT DecideBufferSize(media::MemAllocator& a, const media::AllocatorProperties& p) override {
        media::AllocatorProperties request = p;
        request.buffers = std::max(request.buffers, 2);
        request.size = std::max(request.size, 4096);
        media::AllocatorProperties actual;
        return a.SetProperties(request, &actual);
    }
    // Writes no data and only sets the output length to 1, so each input sample yields one output
    // sample for the renderer to count.
    HRESULT Transform(media::MediaSample&, media::MediaSample& out) override {
        return out.SetActualLength(1);
    }

    // Records the property id and data bytes under the mutex; the instance bytes are ignored and
    // any set other than kDecoderSet is refused before anything is stored.
    HRESULT Set(const media::Guid& set, std::uint32_t id, std::span<const std::uint8_t>,
                std::span<std::uint8_t> data) override {
        std::lock_guard lock(mutex_);
        if (set != kDecoderSet) return media::E_PROP_SET_UNSUPPORTED;
        sets.push_back({id, std::vector<std::uint8_t>(data.begin(), data.end())});
        return media::S_OK;
    }
    // Reads and support queries always answer E_PROP_ID_UNSUPPORTED; only writes are recorded.
    HRESULT Get(const media::Guid&, std::uint32_t, std::span<const std::uint8_t>,
                std::span<std::uint8_t>, std::uint32_t*) override {
        return media::E_PROP_ID_UNSUPPORTED;
    }
    HRESULT QuerySupported(const media::Guid&, std::uint32_t, std::uint32_t*) override {
        return media::E_PROP_ID_UNSUPPORTED;
    }

    struct PropertyWrite {
        std::uint32_t id;
        std::vector<std::uint8_t> data;
    };
    // The writes in call order, filled by Set under mutex_.
    std::vector<PropertyWrite> sets;

private:
    media::Guid major_;
    std::mutex mutex_;
};

// A renderer of decoded samples of one major type; counts them.
class StandInRenderer final : public media::SinkFilter {
public:
    StandInRenderer(const media::Guid& clsid, const media::Guid& major)
        : SinkFilter(clsid, "In", true), major_(major) {}
    // Needs both the right major type and the decoded subtype, so compressed samples cannot
    // connect straight to a renderer.
    HRESULT CheckMediaType(const media::MediaType& t) override {
        return t.major == major_ && t.subtype == kSubtypeDecoded ? media::S_OK
                                                                  : media::VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(media::MediaSample&) override {
        ++samples;
        return media::S_OK;
    }
    std::atomic<int> samples{0};

private:
    media::Guid major_;
};

// Keeps the filters the registry made, for inspection.
struct Made {
    std::mutex mutex;
    std::vector<std::weak_ptr<media::BaseFilter>> filters;
    // Walks from the newest entry back, skips filters already destroyed, and returns the newest
    // live one of the class; the cast gives null if that filter is not a T.
    template <class T>
    std::shared_ptr<T> Last(const media::Guid& clsid) {
        std::lock_guard lock(mutex);
        for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
            auto f = it->lock();
            if (f && f->ClassId() == clsid) return std::dynamic_pointer_cast<T>(f);
        }
        return nullptr;
    }
    // Counts only filters of the class that are still alive; expired entries stay in the vector
    // but are not counted.
    int Count(const media::Guid& clsid) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(filters.begin(), filters.end(), [&](auto& w) {
            auto f = w.lock();
            return f && f->ClassId() == clsid;
        }));
    }
};

inline constexpr char kStandInCaptureName[] = "RX5230 AVStream Capture";

// A registry with the standard filters, a capture device on `feed_bytes`, and the stand-ins.
inline void RegisterStandIns(media::FilterRegistry& r, Made& made,
                             std::vector<std::uint8_t> feed_bytes = {}) {
    media::RegisterStandardFilters(r);
    // Captures made by reference, so made must outlive every factory the registry holds.
    auto remember = [&made](std::shared_ptr<media::BaseFilter> f) {
        std::lock_guard lock(made.mutex);
        made.filters.push_back(f);
        return f;
    };
    // Held in a shared pointer so the device factory can copy it; each call gives a new MemoryFeed
    // with its own copy, starting at offset 0.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(feed_bytes));
    media::RegisterCaptureDevice(r, kStandInCaptureName, [bytes] {
        return std::make_unique<MemoryFeed>(*bytes);
    });
    // Registered with no pins and at do-not-use merit, the same merit as the unfit decoder below.
    r.RegisterFilter({kClsidStandInTimeShift, "KVEX Timeshift", media::kMeritDoNotUse, {}},
                     [remember] { return remember(std::make_shared<StandInTimeShift>()); });
    const media::RegisteredPin video_in{"In", media::PinDirection::Input,
                                        {{media::kMediaTypeVideo, media::kSubtypeMpeg2Video}}};
    // The audio decoder's input accepts three compressed audio subtypes; the video input accepts
    // one.
    const media::RegisteredPin audio_in{"In", media::PinDirection::Input,
                                        {{media::kMediaTypeAudio, media::kSubtypeMpeg1AudioPayload},
                                         {media::kMediaTypeAudio, media::kSubtypeMpeg2Audio},
                                         {media::kMediaTypeAudio, media::kSubtypeDolbyAc3}}};
    const media::RegisteredPin video_out{"Out", media::PinDirection::Output,
                                         {{media::kMediaTypeVideo, kSubtypeDecoded}}};
    const media::RegisteredPin audio_out{"Out", media::PinDirection::Output,
                                         {{media::kMediaTypeAudio, kSubtypeDecoded}}};
    r.RegisterFilter({kClsidStandInVideoDecoder, "Blaze Video Decoder", media::kMeritNormal,
                      {video_in, video_out}},
                     [remember] {
                         return remember(std::make_shared<StandInDecoder>(
                             kClsidStandInVideoDecoder, media::kMediaTypeVideo));
                     });
    r.RegisterFilter({kClsidStandInAudioDecoder, "Blaze Audio Decoder", media::kMeritNormal,
                      {audio_in, audio_out}},
                     [remember] {
                         return remember(std::make_shared<StandInDecoder>(
                             kClsidStandInAudioDecoder, media::kMediaTypeAudio));
                     });
    // Another MPEG-2 video decoder, below the default one.
    r.RegisterFilter({kClsidOtherVideoDecoder, "Other Video Decoder", media::kMeritUnlikely,
                      {video_in, video_out}},
                     [remember] {
                         return remember(std::make_shared<StandInDecoder>(
                             kClsidOtherVideoDecoder, media::kMediaTypeVideo));
                     });
    // A video decoder at do-not-use merit: never listed.
    r.RegisterFilter({kClsidUnfitDecoder, "Unfit Video Decoder", media::kMeritDoNotUse,
                      {video_in, video_out}},
                     [remember] {
                         return remember(std::make_shared<StandInDecoder>(
                             kClsidUnfitDecoder, media::kMediaTypeVideo));
                     });
    // Renderer pins accept only the decoded subtype of their own major type, matching
    // StandInRenderer::CheckMediaType.
    r.RegisterFilter({kClsidStandInVideoRenderer, "Video Renderer", media::kMeritNormal,
                      {{"In", media::PinDirection::Input, {{media::kMediaTypeVideo, kSubtypeDecoded}}}}},
                     [remember] {
                         return remember(std::make_shared<StandInRenderer>(
                             kClsidStandInVideoRenderer, media::kMediaTypeVideo));
                     });
    r.RegisterFilter({kClsidStandInAudioRenderer, "Audio Renderer", media::kMeritNormal,
                      {{"In", media::PinDirection::Input, {{media::kMediaTypeAudio, kSubtypeDecoded}}}}},
                     [remember] {
                         return remember(std::make_shared<StandInRenderer>(
                             kClsidStandInAudioRenderer, media::kMediaTypeAudio));
                     });
}

}  // namespace moxana::test
