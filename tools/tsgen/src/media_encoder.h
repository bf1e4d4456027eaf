#pragma once
// Test picture and tone encoders over libavcodec, with fixed settings (one thread, bit-exact)
// so the same description always gives the same bytes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "picture.h"
#include "tsgen/bytes.h"
#include "tsgen/description.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace tsgen {

struct EncodedUnit {
    Bytes data;
    int64_t pts = 0;  // in frames (video) or samples (audio)
    int64_t dts = 0;
    bool key = false;
};

struct AvDeleter {
    void operator()(AVCodecContext* p) const;
    void operator()(AVFrame* p) const;
    void operator()(AVPacket* p) const;
};

class VideoEncoder {
public:
    // Nothing (and `error` set) when the codec cannot be opened.
    static std::unique_ptr<VideoEncoder> Create(const VideoSettings& settings, uint8_t stream_type,
                                                const std::string& name, int64_t clock_start,
                                                std::string* error);
    // Draws and encodes the next picture; returns the access units the encoder let out.
    std::vector<EncodedUnit> EncodeNext();
    const VideoSettings& Settings() const { return settings_; }

private:
    VideoEncoder(const VideoSettings& s, const std::string& name, int64_t clock_start);

    VideoSettings settings_;
    TestPicture picture_;
    int64_t clock_start_;
    int64_t next_ = 0;
    std::unique_ptr<AVCodecContext, AvDeleter> ctx_;
    std::unique_ptr<AVFrame, AvDeleter> frame_;
    std::unique_ptr<AVPacket, AvDeleter> packet_;
};

class AudioEncoder {
public:
    static std::unique_ptr<AudioEncoder> Create(const AudioSettings& settings, bool ac3,
                                                std::string* error);
    // Encodes the next frame of the tone.
    std::vector<EncodedUnit> EncodeNext();
    int FrameSamples() const { return frame_samples_; }
    int SampleRate() const { return settings_.sample_rate; }

private:
    explicit AudioEncoder(const AudioSettings& s) : settings_(s) {}

    AudioSettings settings_;
    int frame_samples_ = 0;
    int64_t next_sample_ = 0;
    std::unique_ptr<AVCodecContext, AvDeleter> ctx_;
    std::unique_ptr<AVFrame, AvDeleter> frame_;
    std::unique_ptr<AVPacket, AvDeleter> packet_;
};

}  // namespace tsgen
