// The parser and decoder pair behind each decoder filter.

#include "codec_session.h"

#include <cstdarg>
#include <mutex>

#include "platform/debug.h"

namespace media::av::detail {
namespace {

// libavcodec reports damaged input itself; its lines go to the debug channel, not to stderr.
void LogToDebugChannel(void* context, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING) return;
    char line[512];
    int prefix = 1;
    av_log_format_line2(context, level, format, args, line, sizeof line, &prefix);
    platform::DebugPrint(line);
}

// Time stamps travel through the codec in the framework's unit.
constexpr AVRational kTimeBase{1, static_cast<int>(kUnitsPerSecond)};

}  // namespace

std::unique_ptr<CodecSession> CodecSession::Open(AVCodecID codec) {
    static std::once_flag log_once;
    std::call_once(log_once, [] { av_log_set_callback(LogToDebugChannel); });
    std::unique_ptr<CodecSession> s(new CodecSession(codec));
    if (!s->Init()) return nullptr;
    return s;
}

CodecSession::CodecSession(AVCodecID codec) : codec_id_(codec) {}

CodecSession::~CodecSession() {
    av_parser_close(parser_);
    avcodec_free_context(&context_);
    av_packet_free(&packet_);
}

bool CodecSession::Init() {
    codec_ = avcodec_find_decoder(codec_id_);
    if (codec_ == nullptr) return false;
    context_ = avcodec_alloc_context3(codec_);
    parser_ = av_parser_init(static_cast<int>(codec_id_));
    packet_ = av_packet_alloc();
    frame_.reset(av_frame_alloc());
    if (context_ == nullptr || parser_ == nullptr || packet_ == nullptr || !frame_) return false;
    context_->pkt_timebase = kTimeBase;
    context_->thread_count = 1;
    context_->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
    return avcodec_open2(context_, codec_, nullptr) == 0;
}

void CodecSession::Feed(std::span<const std::uint8_t> bytes, std::optional<RefTime> time,
                        const FrameSink& sink) {
    // The parser reads a little past the end of its input: it gets a zero-padded copy.
    staging_.assign(bytes.begin(), bytes.end());
    staging_.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const std::uint8_t* data = staging_.data();
    int left = static_cast<int>(bytes.size());
    std::int64_t pts = time ? *time : AV_NOPTS_VALUE;
    while (left > 0) {
        std::uint8_t* out = nullptr;
        int out_size = 0;
        const int used = av_parser_parse2(parser_, context_, &out, &out_size, data, left, pts,
                                          AV_NOPTS_VALUE, 0);
        if (used < 0) {
            ++errors_;
            return;
        }
        data += used;
        left -= used;
        pts = AV_NOPTS_VALUE;  // the stamp belongs to the first unit only
        if (out_size > 0) Decode(out, out_size, parser_->pts, sink);
        if (used == 0 && out_size == 0) break;
    }
}

void CodecSession::Drain(const FrameSink& sink) {
    std::uint8_t* out = nullptr;
    int out_size = 0;
    av_parser_parse2(parser_, context_, &out, &out_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (out_size > 0) Decode(out, out_size, parser_->pts, sink);
    if (avcodec_send_packet(context_, nullptr) == 0) ReceiveFrames(sink);
    Reset();
}

void CodecSession::Reset() {
    avcodec_flush_buffers(context_);
    av_parser_close(parser_);
    parser_ = av_parser_init(static_cast<int>(codec_id_));
}

void CodecSession::Decode(const std::uint8_t* data, int size, std::int64_t pts, const FrameSink& sink) {
    av_packet_unref(packet_);
    packet_->data = const_cast<std::uint8_t*>(data);
    packet_->size = size;
    packet_->pts = pts;
    packet_->dts = AV_NOPTS_VALUE;
    const int rc = avcodec_send_packet(context_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
        ++errors_;
        return;
    }
    ReceiveFrames(sink);
}

void CodecSession::ReceiveFrames(const FrameSink& sink) {
    for (;;) {
        const int rc = avcodec_receive_frame(context_, frame_.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        if (rc < 0) {
            ++errors_;
            return;
        }
        if ((frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame_->decode_error_flags != 0) ++errors_;
        sink(*frame_);
        av_frame_unref(frame_.get());
    }
}

}  // namespace media::av::detail
