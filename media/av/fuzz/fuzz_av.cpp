// Arbitrary bytes as an elementary stream for each decoder's codec, as format blocks of every
// kind the decoders and renderers read, and as a packed bitmap to be filed.

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec_session.h"
#include "media/av/bitmap.h"
#include "media/av/formats.h"
#include "media/guids.h"

namespace {

using media::av::detail::CodecSession;

void Decode(AVCodecID codec, std::span<const std::uint8_t> bytes) {
    auto session = CodecSession::Open(codec);
    if (!session) return;
    std::size_t frames = 0;
    auto sink = [&](AVFrame&) { ++frames; };
    // In three pieces, the middle one flagged as after a gap.
    const std::size_t third = bytes.size() / 3;
    session->Feed(bytes.first(third), 0, sink);
    session->Reset();
    session->Feed(bytes.subspan(third, third), std::nullopt, sink);
    session->Feed(bytes.subspan(2 * third), 400'000, sink);
    session->Drain(sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    static constexpr AVCodecID kCodecs[] = {AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2,
                                            AV_CODEC_ID_AC3};
    Decode(kCodecs[data[0] % 4], input);

    media::MediaType t;
    t.format.assign(input.begin(), input.end());
    for (const media::Guid& format : {media::kFormatMpeg2Video, media::kFormatVideoInfo,
                                      media::av::kFormatVideoInfo2, media::kFormatWaveFormatEx}) {
        t.format_type = format;
        t.major = media::kMediaTypeVideo;
        t.subtype = media::av::kSubtypeRgb32;
        (void)media::av::ParseVideoType(t);
        (void)media::av::PeekCompressedVideo(t);
        t.major = media::kMediaTypeAudio;
        t.subtype = media::av::kSubtypePcm;
        (void)media::av::ParseAudioType(t);
    }
    (void)media::av::MakeBitmapFile(input);
    return 0;
}
