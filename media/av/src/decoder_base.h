#pragma once
// What both decoders share: a codec session per connection, time stamps carried from the input
// samples to the decoded frames, a restart of the codec on a discontinuity, a flush or a stop,
// draining at the end of the stream, and any number of output samples per input sample.

#include <atomic>
#include <deque>
#include <memory>
#include <optional>

#include "codec_session.h"
#include "media/av/av_filters.h"
#include "media/transform.h"

namespace media::av::detail {

class DecoderBase : public TransformFilter, public DecoderStatistics {
public:
    explicit DecoderBase(const Guid& class_id);
    ~DecoderBase() override;

    void* Query(const Guid& iid) override;
    HRESULT Stop() override;

    HRESULT OnInputConnected(const MediaType& type) override;
    HRESULT Transform(MediaSample& in, MediaSample& out) override;
    HRESULT OnEndOfStream() override;
    HRESULT OnEndFlush() override;

    std::int64_t FramesDecoded() const override { return frames_.load(); }
    std::int64_t Errors() const override { return errors_.load(); }
    std::int64_t Resets() const override { return resets_.load(); }

protected:
    // The codec for a connected input type; AV_CODEC_ID_NONE refuses the connection.
    virtual AVCodecID CodecFor(const MediaType& input) = 0;
    // Fills `out` from `frame` (data, length, a type change when the format changed); false drops
    // the frame. Called under the streaming lock.
    virtual bool FillSample(AVFrame& frame, MediaSample& out) = 0;
    // Duration of a frame, used when the next frame has no time stamp.
    virtual RefTime FrameDuration(const AVFrame& frame) const = 0;
    // The open codec (streaming thread, under the streaming lock); null before a connection.
    const AVCodecContext* CodecContext() const { return session_ ? &session_->Context() : nullptr; }
    // Called for each decoded frame before it is delivered (under the streaming lock).
    virtual void OnFrame(AVFrame& frame) {}
    // Called whenever decoding starts over (flush, stop, gap; under the streaming lock). A format
    // change rides on a sample, and downstream throws away samples while it flushes or stops:
    // the format must then be announced again on the next sample.
    virtual void OnReset() {}

private:
    // Decoded frames of one input sample, delivered in order once the codec gave them all.
    void Collect(AVFrame& frame);
    bool Stamp(AVFrame& frame, MediaSample& out);
    HRESULT DeliverCollected(MediaSample* last);
    void ResetLocked();

    std::unique_ptr<CodecSession> session_;
    std::deque<FramePtr> pending_;
    std::optional<RefTime> next_time_;
    bool discontinuity_ = false;
    std::int64_t dropped_ = 0;  // frames that did not fit a sample
    std::atomic<std::int64_t> frames_{0};
    std::atomic<std::int64_t> resets_{0};
    std::atomic<std::int64_t> errors_{0};
};

}  // namespace media::av::detail
