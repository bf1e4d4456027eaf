#pragma once
// One libavcodec decoder behind a parser: takes elementary stream bytes cut anywhere (PES payloads
// split over samples) with optional time stamps, and hands out decoded frames in presentation
// order. Damaged input is counted and skipped; the codec's own error concealment fills pictures.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "media/media_type.h"

namespace media::av::detail {

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

class CodecSession {
public:
    using FrameSink = std::function<void(AVFrame& frame)>;

    // Null when the codec or its parser is not available.
    static std::unique_ptr<CodecSession> Open(AVCodecID codec);
    ~CodecSession();
    CodecSession(const CodecSession&) = delete;
    CodecSession& operator=(const CodecSession&) = delete;

    // Feeds bytes; `time` (100 ns units) belongs to the first access unit that starts in them.
    void Feed(std::span<const std::uint8_t> bytes, std::optional<RefTime> time, const FrameSink& sink);
    // Decodes what the parser and codec still hold (end of stream).
    void Drain(const FrameSink& sink);
    // Forgets every buffered byte and reference picture (discontinuity, flush, stop).
    void Reset();

    const AVCodecContext& Context() const { return *context_; }
    // Errors counted since the last call.
    std::int64_t TakeErrors() {
        const std::int64_t e = errors_;
        errors_ = 0;
        return e;
    }

private:
    explicit CodecSession(AVCodecID codec);
    bool Init();
    void Decode(const std::uint8_t* data, int size, std::int64_t pts, const FrameSink& sink);
    void ReceiveFrames(const FrameSink& sink);

    AVCodecID codec_id_;
    const AVCodec* codec_ = nullptr;
    AVCodecContext* context_ = nullptr;
    AVCodecParserContext* parser_ = nullptr;
    AVPacket* packet_ = nullptr;
    FramePtr frame_;
    std::vector<std::uint8_t> staging_;
    std::int64_t errors_ = 0;
};

}  // namespace media::av::detail
