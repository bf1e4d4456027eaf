#include "media_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tsgen {
namespace {

constexpr double kToneLevel = 0.3;
// The library does not print: encoder messages are pushed below every log level.
constexpr int kQuiet = 100;
// Largest VBV buffer of MPEG-2 main profile at main level.
constexpr int64_t kMaxVbvBits = 1'835'008;

std::string AvError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

std::vector<EncodedUnit> Drain(AVCodecContext* ctx, AVPacket* pkt) {
    std::vector<EncodedUnit> out;
    while (avcodec_receive_packet(ctx, pkt) == 0) {
        EncodedUnit u;
        u.data.assign(pkt->data, pkt->data + pkt->size);
        u.pts = pkt->pts;
        u.dts = pkt->dts;
        u.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        out.push_back(std::move(u));
        av_packet_unref(pkt);
    }
    return out;
}

}  // namespace

void AvDeleter::operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
void AvDeleter::operator()(AVFrame* p) const { av_frame_free(&p); }
void AvDeleter::operator()(AVPacket* p) const { av_packet_free(&p); }

VideoEncoder::VideoEncoder(const VideoSettings& s, const std::string& name, int64_t clock_start)
    : settings_(s), picture_(s.width, s.height, name), clock_start_(clock_start) {}

std::unique_ptr<VideoEncoder> VideoEncoder::Create(const VideoSettings& s, uint8_t stream_type,
                                                   const std::string& name, int64_t clock_start,
                                                   std::string* error) {
    AVCodecID id = stream_type == 0x01 ? AV_CODEC_ID_MPEG1VIDEO : AV_CODEC_ID_MPEG2VIDEO;
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) {
        *error = "no MPEG video encoder in libavcodec";
        return nullptr;
    }
    std::unique_ptr<VideoEncoder> e(new VideoEncoder(s, name, clock_start));
    e->ctx_.reset(avcodec_alloc_context3(codec));
    e->frame_.reset(av_frame_alloc());
    e->packet_.reset(av_packet_alloc());
    if (!e->ctx_ || !e->frame_ || !e->packet_) {
        *error = "out of memory";
        return nullptr;
    }
    AVCodecContext* c = e->ctx_.get();
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, s.frame_rate};
    c->framerate = AVRational{s.frame_rate, 1};
    c->sample_aspect_ratio = AVRational{1, 1};
    c->bit_rate = s.bit_rate;
    c->rc_max_rate = s.bit_rate + s.bit_rate / 4;
    c->rc_buffer_size = static_cast<int>(std::min<int64_t>(c->rc_max_rate / 2, kMaxVbvBits));
    c->gop_size = s.gop;
    c->max_b_frames = s.b_frames;
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    c->log_level_offset = kQuiet;
    int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) {
        *error = "cannot open the video encoder: " + AvError(rc);
        return nullptr;
    }
    AVFrame* f = e->frame_.get();
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    rc = av_frame_get_buffer(f, 0);
    if (rc < 0) {
        *error = "cannot allocate a picture: " + AvError(rc);
        return nullptr;
    }
    return e;
}

std::vector<EncodedUnit> VideoEncoder::EncodeNext() {
    AVFrame* f = frame_.get();
    if (av_frame_make_writable(f) < 0) return {};
    YuvPlanes planes{{f->data[0], f->data[1], f->data[2]}, {f->linesize[0], f->linesize[1], f->linesize[2]}};
    picture_.Draw(planes, next_, settings_.frame_rate, clock_start_);
    f->pts = next_++;
    if (avcodec_send_frame(ctx_.get(), f) < 0) return {};
    return Drain(ctx_.get(), packet_.get());
}

std::unique_ptr<AudioEncoder> AudioEncoder::Create(const AudioSettings& s, bool ac3, std::string* error) {
    const AVCodec* codec = avcodec_find_encoder(ac3 ? AV_CODEC_ID_AC3 : AV_CODEC_ID_MP2);
    if (!codec) {
        *error = ac3 ? "no AC-3 encoder in libavcodec" : "no MPEG audio layer II encoder in libavcodec";
        return nullptr;
    }
    std::unique_ptr<AudioEncoder> e(new AudioEncoder(s));
    e->ctx_.reset(avcodec_alloc_context3(codec));
    e->frame_.reset(av_frame_alloc());
    e->packet_.reset(av_packet_alloc());
    if (!e->ctx_ || !e->frame_ || !e->packet_) {
        *error = "out of memory";
        return nullptr;
    }
    AVCodecContext* c = e->ctx_.get();
    c->sample_rate = s.sample_rate;
    c->bit_rate = s.bit_rate;
    c->time_base = AVRational{1, s.sample_rate};
    av_channel_layout_default(&c->ch_layout, s.channels);
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    c->log_level_offset = kQuiet;
    int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) {
        *error = std::string("cannot open the ") + (ac3 ? "AC-3" : "MPEG audio") + " encoder: " + AvError(rc);
        return nullptr;
    }
    e->frame_samples_ = c->frame_size > 0 ? c->frame_size : 1152;
    AVFrame* f = e->frame_.get();
    f->format = c->sample_fmt;
    f->nb_samples = e->frame_samples_;
    f->sample_rate = c->sample_rate;
    if (av_channel_layout_copy(&f->ch_layout, &c->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0) {
        *error = "cannot allocate an audio frame";
        return nullptr;
    }
    return e;
}

std::vector<EncodedUnit> AudioEncoder::EncodeNext() {
    AVFrame* f = frame_.get();
    if (av_frame_make_writable(f) < 0) return {};
    const int channels = settings_.channels;
    const double step = 2.0 * std::numbers::pi * settings_.tone_hz / settings_.sample_rate;
    auto fmt = static_cast<AVSampleFormat>(f->format);
    for (int i = 0; i < frame_samples_; ++i) {
        // Phase from the sample count modulo the tone period keeps long runs exact.
        double v = kToneLevel * std::sin(step * static_cast<double>((next_sample_ + i) % settings_.sample_rate));
        auto s16 = static_cast<int16_t>(std::lround(v * 32767.0));
        for (int ch = 0; ch < channels; ++ch) {
            switch (fmt) {
                case AV_SAMPLE_FMT_S16:
                    reinterpret_cast<int16_t*>(f->data[0])[i * channels + ch] = s16;
                    break;
                case AV_SAMPLE_FMT_S16P:
                    reinterpret_cast<int16_t*>(f->data[ch])[i] = s16;
                    break;
                case AV_SAMPLE_FMT_FLT:
                    reinterpret_cast<float*>(f->data[0])[i * channels + ch] = static_cast<float>(v);
                    break;
                case AV_SAMPLE_FMT_FLTP:
                    reinterpret_cast<float*>(f->data[ch])[i] = static_cast<float>(v);
                    break;
                default:
                    break;
            }
        }
    }
    f->pts = next_sample_;
    next_sample_ += frame_samples_;
    if (avcodec_send_frame(ctx_.get(), f) < 0) return {};
    return Drain(ctx_.get(), packet_.get());
}

}  // namespace tsgen
