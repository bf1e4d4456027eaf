/*
 * Test doubles built on the framework's base classes. TestSource fills numbered samples in its
 * stream's FillBuffer and can be held back by a counter that Release raises. TestSink records the
 * first byte, the length and whether a timestamp is present for each sample, and lets tests wait
 * for a count or for the end of stream. Converter copies samples while changing the major type,
 * and RecordingEventSink keeps every posted event. The filters accept or refuse a type by its
 * major type alone.
 */
#pragma once
// Small filters for exercising the framework: a counting source, a recording sink, a type
// converter, and an event sink that records posts.

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/events.h"
#include "media/filter.h"
#include "media/guids.h"
#include "media/seeking.h"
#include "media/sink.h"
#include "media/source.h"
#include "media/transform.h"

namespace media::test {

inline const Guid kTypeA = Guid::From("A0000000-0000-0000-0000-00000000000A");
inline const Guid kTypeB = Guid::From("B0000000-0000-0000-0000-00000000000B");
inline const Guid kTypeC = Guid::From("C0000000-0000-0000-0000-00000000000C");
inline const Guid kSubtype = Guid::From("5B000000-0000-0000-0000-000000000001");
inline const Guid kClsidTestSource = Guid::From("50000000-0000-0000-0000-000000000001");
inline const Guid kClsidTestSink = Guid::From("50000000-0000-0000-0000-000000000002");

// Every test type shares kSubtype, so test types differ only in their major type.
inline MediaType TypeOf(const Guid& major) { return MakeMediaType(major, kSubtype); }

// A source whose output "Out" offers one type and delivers `count` samples of `size` bytes; the
// first byte of sample i is i. Seeking (media time, 1 unit = 1 sample; bytes, `size` per sample)
// restarts the stream at the chosen sample.
class TestSource final : public SourceFilter, public PositionSeeking {
public:
    struct Options {
        MediaType type = TypeOf(kTypeA);
        int count = 10;
        std::int32_t size = 100;
        bool live = false;
        bool gated = false;  // each sample waits for Release()
        // buffers is a floor on the allocator's buffer count; the sample size floor always comes
        // from size instead.
        AllocatorProperties want{4, 0, 0, 0};
    };

    explicit TestSource(Options options)
        : SourceFilter(kClsidTestSource),
          PositionSeeking({{kTimeFormatMediaTime, 1.0},
                           {kTimeFormatByte, static_cast<double>(options.size)}}),
          options_(options) {
        stream_ = static_cast<Stream*>(AddPin(std::make_unique<Stream>(this)));
        // Duration and stop are in samples: a count of 10 gives a stop of 10.
        SetNativeDuration(options.count);
        SetNativeStop(options.count);
    }
    // Stops streaming before the gate members are destroyed, since FillBuffer may be waiting on
    // them.
    ~TestSource() override { Stop(); }

    void* Query(const Guid& iid) override { return QueryAmong<MediaSeeking>(this, iid); }

    OutputPin& Out() { return *stream_; }
    // Lets `n` gated samples through.
    void Release(int n) {
        std::lock_guard lock(gate_mutex_);
        // Gate credits accumulate, so Release(3) before playback lets the first three samples
        // through without further calls.
        gate_ += n;
        gate_cv_.notify_all();
    }
    // Reports the next sample index, which is the number of samples filled or the seek target
    // after a restart, not what arrived downstream.
    int Delivered() const { return next_.load(); }

protected:
    HRESULT OnPositionsChanged(std::int64_t current, std::int64_t, bool changed) override {
        // The stream restarts only when the position changed, setting next_ inside Restart's
        // callback. After a seek to 4, the next sample has first byte 4 and starts at time
        // 1,600,000.
        if (changed) stream_->Restart([&] { next_ = static_cast<int>(current); });
        return S_OK;
    }

private:
    class Stream final : public SourceStream {
    public:
        explicit Stream(TestSource* f) : SourceStream(f, "Out"), f_(f) {}
        bool IsLive() const override { return f_->options_.live; }
        HRESULT CheckMediaType(const MediaType& t) override {
            return t.major == f_->options_.type.major ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT GetMediaType(int position, MediaType* out) override {
            if (position != 0) return VFW_S_NO_MORE_ITEMS;
            *out = f_->options_.type;
            return S_OK;
        }

    protected:
        HRESULT DecideBufferSize(MemAllocator& a, const AllocatorProperties& proposal) override {
            AllocatorProperties request = proposal;
            request.buffers = std::max(request.buffers, f_->options_.want.buffers);
            // The sample size floor is the configured size, because FillBuffer writes that many
            // bytes.
            request.size = std::max(request.size, f_->options_.size);
            return OutputPin::DecideBufferSize(a, request);
        }
        HRESULT FillBuffer(MediaSample& s, std::stop_token stop) override {
            if (f_->options_.gated) {
                std::unique_lock lock(f_->gate_mutex_);
                // The stop token wakes the wait on a stop request; S_FALSE then ends the stream
                // without using a gate credit.
                f_->gate_cv_.wait(lock, stop, [this] { return f_->gate_ > 0; });
                if (stop.stop_requested()) return S_FALSE;
                --f_->gate_;
            }
            const int i = f_->next_;
            // Past count, S_FALSE signals end of stream.
            if (i >= f_->options_.count) return S_FALSE;
            std::memset(s.Data(), 0xAB, static_cast<std::size_t>(f_->options_.size));
            // Byte 0 is the index cut to 8 bits, so sample 256 would read 0.
            s.Data()[0] = static_cast<std::uint8_t>(i);
            s.SetActualLength(f_->options_.size);
            // Each sample spans 400,000 time units: sample 3 covers 1,200,000 to 1,600,000.
            const RefTime t = i * 400'000;
            const RefTime end = t + 400'000;
            s.SetTime(&t, &end);
            s.SetSyncPoint(true);
            f_->next_ = i + 1;
            return S_OK;
        }

    private:
        TestSource* f_;
    };

    Options options_;
    Stream* stream_;
    std::atomic<int> next_{0};
    std::mutex gate_mutex_;
    std::condition_variable_any gate_cv_;
    int gate_ = 0;
};

// A sink accepting one major type that records what arrives.
class TestSink final : public SinkFilter {
public:
    TestSink(const Guid& major = kTypeA, bool renderer = true,
             AllocatorProperties proposal = AllocatorProperties{})
        : SinkFilter(kClsidTestSink, "In", renderer), major_(major), proposal_(proposal) {}

    HRESULT CheckMediaType(const MediaType& t) override {
        return t.major == major_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT AllocatorRequirements(AllocatorProperties* props) override {
        // A default-constructed proposal means none was given, so the sink reports E_NOTIMPL
        // instead of requirements.
        if (proposal_ == AllocatorProperties{}) return E_NOTIMPL;
        *props = proposal_;
        return S_OK;
    }
    HRESULT DoRenderSample(MediaSample& s) override {
        std::lock_guard lock(mutex_);
        // Empty samples are recorded as -1, which keeps the three vectors aligned index by index.
        firsts_.push_back(s.ActualLength() > 0 ? s.Data()[0] : -1);
        lengths_.push_back(s.ActualLength());
        RefTime a, b;
        // Only an unset time counts as having no time; other results of GetTime count as timed.
        has_time_.push_back(s.GetTime(&a, &b) != VFW_E_SAMPLE_TIME_NOT_SET);
        cv_.notify_all();
        return S_OK;
    }
    HRESULT OnEndOfStream() override {
        std::lock_guard lock(mutex_);
        ++eos_;
        cv_.notify_all();
        return S_OK;
    }
    HRESULT OnBeginFlush() override {
        std::lock_guard lock(mutex_);
        ++flushes_;
        return S_OK;
    }

    // Waits (for real, bounded) until `n` samples or an end of stream arrived.
    bool WaitFor(std::size_t n) {
        std::unique_lock lock(mutex_);
        // The predicate also ends on end of stream, so a short stream does not wait the full 20
        // seconds. The trailing check then returns false if fewer than n samples arrived.
        return cv_.wait_for(lock, std::chrono::seconds(20),
                            [&] { return firsts_.size() >= n || eos_ > 0; }) &&
               firsts_.size() >= n;
    }
    bool WaitForEnd() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return eos_ > 0; });
    }
    // Each accessor returns a copy taken under the lock, so the caller may read it while samples
    // keep arriving.
    std::vector<int> Firsts() {
        std::lock_guard lock(mutex_);
        return firsts_;
    }
    std::vector<std::int32_t> Lengths() {
        std::lock_guard lock(mutex_);
        return lengths_;
    }
    std::vector<bool> HasTime() {
        std::lock_guard lock(mutex_);
        return has_time_;
    }
    int Flushes() {
        std::lock_guard lock(mutex_);
        return flushes_;
    }
    int Ends() {
        std::lock_guard lock(mutex_);
        return eos_;
    }

private:
    Guid major_;
    AllocatorProperties proposal_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int> firsts_;
    std::vector<std::int32_t> lengths_;
    std::vector<bool> has_time_;
    int eos_ = 0;
    int flushes_ = 0;
};

// Converts major type `from` into `to`, copying the data.
class Converter final : public TransformFilter {
public:
    Converter(const Guid& clsid, const Guid& from, const Guid& to)
        : TransformFilter(clsid), from_(from), to_(to) {}
    HRESULT CheckInputType(const MediaType& t) override {
        return t.major == from_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const MediaType&, const MediaType& out) override {
        return out.major == to_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetOutputType(int position, MediaType* out) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        *out = TypeOf(to_);
        return S_OK;
    }
    HRESULT DecideBufferSize(MemAllocator& a, const AllocatorProperties& proposal) override {
        AllocatorProperties request = proposal;
        // Asks for at least 2 buffers of 4096 bytes. It fails when the allocator grants less size
        // than requested, and unlike the other filters here it sets the allocator properties
        // directly.
        request.buffers = std::max(request.buffers, 2);
        request.size = std::max(request.size, 4096);
        AllocatorProperties actual;
        HRESULT hr = a.SetProperties(request, &actual);
        return Failed(hr) ? hr : (actual.size < request.size ? E_FAIL : S_OK);
    }
    HRESULT Transform(MediaSample& in, MediaSample& out) override {
        // Copies only the valid bytes: 100 bytes in gives an output with actual length 100.
        std::memcpy(out.Data(), in.Data(), static_cast<std::size_t>(in.ActualLength()));
        return out.SetActualLength(in.ActualLength());
    }

private:
    Guid from_, to_;
};

class RecordingEventSink final : public EventSink {
public:
    void Post(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) override {
        std::lock_guard lock(mutex_);
        // Posts are appended under the mutex in arrival order.
        posts_.push_back({message, wparam, lparam});
    }
    struct Posted {
        std::uint32_t message;
        std::uintptr_t wparam;
        std::intptr_t lparam;
    };
    // Returns a copy, so later posts do not change a list the test already holds.
    std::vector<Posted> Posts() {
        std::lock_guard lock(mutex_);
        return posts_;
    }

private:
    std::mutex mutex_;
    std::vector<Posted> posts_;
};

}  // namespace media::test
