#pragma once
// Filters around the time-shift filter in tests: a source the test pushes samples through on its
// own thread, and a sink that records every sample it takes.

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>
#include <vector>

#include "media/filter.h"
#include "media/sink.h"

namespace pellora::test {

inline const media::Guid kClsidPushSource = media::Guid::From("7E110000-0000-0000-0000-0000000000A1");
inline const media::Guid kClsidRecordingSink =
    media::Guid::From("7E110000-0000-0000-0000-0000000000A2");

struct PushOptions {
    media::RefTime start = -1;  // -1: no times
    media::RefTime stop = -1;
    std::int64_t media_start = -1;
    bool sync = false, preroll = false, discontinuity = false;
};

class PushSource final : public media::BaseFilter {
public:
    PushSource(media::MediaType type, media::AllocatorProperties want)
        : media::BaseFilter(kClsidPushSource) {
        out_ = static_cast<Out*>(AddPin(std::make_unique<Out>(this, std::move(type), want)));
    }
    media::OutputPin& Output() { return *out_; }
    media::HRESULT Push(std::span<const std::uint8_t> data, const PushOptions& o = {}) {
        media::SamplePtr s;
        media::HRESULT hr = out_->GetDeliveryBuffer(&s);
        if (media::Failed(hr)) return hr;
        if (data.size() > static_cast<std::size_t>(s->Size())) return media::E_INVALIDARG;
        if (!data.empty()) std::memcpy(s->Data(), data.data(), data.size());
        s->SetActualLength(static_cast<std::int32_t>(data.size()));
        if (o.start >= 0) s->SetTime(&o.start, o.stop >= 0 ? &o.stop : nullptr);
        if (o.media_start >= 0) {
            const std::int64_t end = o.media_start + 1;
            s->SetMediaTime(&o.media_start, &end);
        }
        s->SetSyncPoint(o.sync);
        s->SetPreroll(o.preroll);
        s->SetDiscontinuity(o.discontinuity);
        return out_->Deliver(s);
    }

private:
    class Out final : public media::OutputPin {
    public:
        Out(media::BaseFilter* f, media::MediaType type, media::AllocatorProperties want)
            : media::OutputPin(f, "Out"), type_(std::move(type)), want_(want) {}
        media::HRESULT CheckMediaType(const media::MediaType& t) override {
            return t.major == type_.major ? media::S_OK : media::VFW_E_TYPE_NOT_ACCEPTED;
        }
        media::HRESULT GetMediaType(int position, media::MediaType* out) override {
            if (position != 0) return media::VFW_S_NO_MORE_ITEMS;
            *out = type_;
            return media::S_OK;
        }

    protected:
        media::HRESULT DecideBufferSize(media::MemAllocator& a,
                                        const media::AllocatorProperties&) override {
            media::AllocatorProperties actual;
            media::HRESULT hr = a.SetProperties(want_, &actual);
            if (media::Failed(hr)) return hr;
            return actual.size >= want_.size ? media::S_OK : media::E_FAIL;
        }

    private:
        media::MediaType type_;
        media::AllocatorProperties want_;
    };
    Out* out_;
};

struct Received {
    std::vector<std::uint8_t> data;
    bool has_time = false;
    media::RefTime start = 0, stop = 0;
    bool has_media_time = false;
    std::int64_t media_start = 0;
    bool sync = false, preroll = false, discontinuity = false;
};

class RecordingSink final : public media::SinkFilter {
public:
    RecordingSink() : media::SinkFilter(kClsidRecordingSink, "In", /*renderer=*/false) {}
    media::HRESULT CheckMediaType(const media::MediaType&) override { return media::S_OK; }
    media::HRESULT DoRenderSample(media::MediaSample& s) override {
        Received r;
        r.data.assign(s.Data(), s.Data() + s.ActualLength());
        r.has_time = s.GetTime(&r.start, &r.stop) != media::VFW_E_SAMPLE_TIME_NOT_SET;
        std::int64_t me = 0;
        r.has_media_time = s.GetMediaTime(&r.media_start, &me) == media::S_OK;
        r.sync = s.IsSyncPoint();
        r.preroll = s.IsPreroll();
        r.discontinuity = s.IsDiscontinuity();
        std::lock_guard lock(mutex_);
        samples_.push_back(std::move(r));
        return media::S_OK;
    }
    media::HRESULT OnEndOfStream() override {
        std::lock_guard lock(mutex_);
        ended_ = true;
        cv_.notify_all();
        return media::S_OK;
    }
    media::HRESULT OnBeginFlush() override {
        std::lock_guard lock(mutex_);
        ++flushes_;
        return media::S_OK;
    }
    std::vector<Received> Samples() {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    std::vector<std::uint8_t> Bytes() {
        std::lock_guard lock(mutex_);
        std::vector<std::uint8_t> all;
        for (const auto& r : samples_) all.insert(all.end(), r.data.begin(), r.data.end());
        return all;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        samples_.clear();
    }
    int Flushes() {
        std::lock_guard lock(mutex_);
        return flushes_;
    }
    // Waits for the end of the stream (bounded, for streaming threads of live sources).
    bool WaitForEnd() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return ended_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Received> samples_;
    int flushes_ = 0;
    bool ended_ = false;
};

}  // namespace pellora::test
