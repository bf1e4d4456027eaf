// The decoder base: the streaming path from compressed samples to decoded frames.

#include "decoder_base.h"

#include "platform/debug.h"

namespace media::av::detail {

DecoderBase::DecoderBase(const Guid& class_id) : TransformFilter(class_id, "In", "Out") {}

DecoderBase::~DecoderBase() { Stop(); }

void* DecoderBase::Query(const Guid& iid) {
    if (auto p = QueryAmong<DecoderStatistics>(this, iid)) return p;
    return TransformFilter::Query(iid);
}

HRESULT DecoderBase::Stop() {
    const HRESULT hr = TransformFilter::Stop();
    std::lock_guard lock(StreamingLock());
    ResetLocked();
    return hr;
}

HRESULT DecoderBase::OnInputConnected(const MediaType& type) {
    const AVCodecID id = CodecFor(type);
    if (id == AV_CODEC_ID_NONE) return VFW_E_TYPE_NOT_ACCEPTED;
    auto session = CodecSession::Open(id);
    if (!session) {
        platform::DebugPrintf("decoder: codec %s cannot be opened\n", avcodec_get_name(id));
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    std::lock_guard lock(StreamingLock());
    session_ = std::move(session);
    next_time_.reset();
    return S_OK;
}

void DecoderBase::ResetLocked() {
    if (session_) {
        session_->Reset();
        errors_ += session_->TakeErrors();
    }
    pending_.clear();
    next_time_.reset();
    discontinuity_ = true;
    resets_++;
    OnReset();
}

void DecoderBase::Collect(AVFrame& frame) {
    FramePtr copy(av_frame_alloc());
    if (!copy || av_frame_ref(copy.get(), &frame) < 0) return;
    pending_.push_back(std::move(copy));
}

bool DecoderBase::Stamp(AVFrame& frame, MediaSample& out) {
    std::optional<RefTime> start;
    if (frame.pts != AV_NOPTS_VALUE) start = frame.pts;
    else if (frame.best_effort_timestamp != AV_NOPTS_VALUE) start = frame.best_effort_timestamp;
    else start = next_time_;
    OnFrame(frame);
    if (!FillSample(frame, out)) {
        ++dropped_;
        return false;
    }
    const RefTime duration = FrameDuration(frame);
    if (start) {
        const RefTime stop = *start + duration;
        out.SetTime(&*start, &stop);
        next_time_ = stop;
    } else {
        out.SetTime(nullptr, nullptr);
    }
    out.SetMediaTime(nullptr, nullptr);
    out.SetSyncPoint(true);
    out.SetPreroll(false);
    out.SetDiscontinuity(discontinuity_);
    discontinuity_ = false;
    frames_++;
    return true;
}

HRESULT DecoderBase::DeliverCollected(MediaSample* last) {
    HRESULT result = S_OK;
    while (!pending_.empty()) {
        FramePtr frame = std::move(pending_.front());
        pending_.pop_front();
        if (last != nullptr && pending_.empty()) {
            // The base filter delivers this one once Transform returns.
            return Stamp(*frame, *last) ? S_OK : S_FALSE;
        }
        SamplePtr sample;
        HRESULT hr = Output().GetDeliveryBuffer(&sample);
        if (Failed(hr)) {
            pending_.clear();
            return hr;
        }
        if (!Stamp(*frame, *sample)) continue;
        hr = Output().Deliver(sample);
        if (hr != S_OK) {
            // Downstream wants nothing more for now (flushing, stopping) or failed.
            pending_.clear();
            result = hr;
            break;
        }
    }
    return last != nullptr && result == S_OK ? S_FALSE : result;
}

HRESULT DecoderBase::Transform(MediaSample& in, MediaSample& out) {
    if (!session_) return VFW_E_NOT_CONNECTED;
    if (in.IsDiscontinuity()) {
        // What came before the gap is whole: show it, then start again from the next entry point.
        session_->Drain([this](AVFrame& f) { Collect(f); });
        const HRESULT hr = DeliverCollected(nullptr);
        ResetLocked();
        if (hr != S_OK) return Failed(hr) ? hr : S_FALSE;
    }
    std::optional<RefTime> time;
    RefTime start = 0, stop = 0;
    if (Succeeded(in.GetTime(&start, &stop))) time = start;
    const auto length = static_cast<std::size_t>(std::max(in.ActualLength(), 0));
    session_->Feed(std::span<const std::uint8_t>(in.Data(), length), time,
                   [this](AVFrame& f) { Collect(f); });
    errors_ += session_->TakeErrors();
    return DeliverCollected(&out);
}

HRESULT DecoderBase::OnEndOfStream() {
    std::lock_guard lock(StreamingLock());
    if (!session_) return S_OK;
    session_->Drain([this](AVFrame& f) { Collect(f); });
    errors_ += session_->TakeErrors();
    if (Output().IsConnected()) DeliverCollected(nullptr);
    pending_.clear();
    return S_OK;
}

HRESULT DecoderBase::OnEndFlush() {
    std::lock_guard lock(StreamingLock());
    ResetLocked();
    return S_OK;
}

}  // namespace media::av::detail
