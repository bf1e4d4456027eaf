// Arbitrary bytes through the demultiplexer: cut into samples at sizes taken from the input,
// with elementary stream, packet and payload mappings on a few PIDs.

#include <cstddef>
#include <cstdint>
#include <span>

#include "../tests/push_source.h"
#include "media/demux.h"
#include "media/graph.h"
#include "media/sink.h"

namespace {

class NullSink final : public media::SinkFilter {
public:
    NullSink() : SinkFilter(media::Guid::From("F0220000-0000-0000-0000-000000000001"), "In", false) {}
    media::HRESULT CheckMediaType(const media::MediaType&) override { return media::S_OK; }
    media::HRESULT DoRenderSample(media::MediaSample& s) override {
        if (s.ActualLength() > 0) sum_ += s.Data()[s.ActualLength() - 1];
        return media::S_OK;
    }

private:
    unsigned sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace media;
    FilterRegistry registry;
    FilterGraph graph(registry);
    auto source = std::make_shared<test::PushSource>(TransportStreamType(), AllocatorProperties{2, 4096, 0, 0});
    auto demux = CreateMpeg2Demultiplexer();
    graph.AddFilter(source, "Source");
    graph.AddFilter(demux, "Demux");
    graph.ConnectDirect(&source->Output(), demux->PinByDirection(PinDirection::Input, 0).get(), nullptr);
    const struct {
        const char* name;
        std::uint32_t pid;
        SampleContent content;
    } kOutputs[] = {
        {"es0", 0x0000, SampleContent::ElementaryStream},
        {"es1", 0x0100, SampleContent::ElementaryStream},
        {"es2", 0x1FFF, SampleContent::ElementaryStream},
        {"ts", 0x0100, SampleContent::TransportPacket},
        {"pay", 0x0011, SampleContent::TransportPayload},
    };
    for (const auto& o : kOutputs) {
        std::shared_ptr<Pin> pin;
        demux->As<Mpeg2Demultiplexer>()->CreateOutputPin(MakeMediaType(kMediaTypeStream, {}), o.name, &pin);
        const std::uint32_t pid[] = {o.pid};
        pin->As<Mpeg2PidMap>()->MapPID(pid, o.content);
        auto sink = std::make_shared<NullSink>();
        graph.AddFilter(sink, o.name);
        graph.ConnectDirect(pin.get(), sink->PinByDirection(PinDirection::Input, 0).get(), nullptr);
    }
    graph.Run();
    std::span<const std::uint8_t> rest(data, size);
    while (!rest.empty()) {
        const std::size_t n = std::min<std::size_t>(rest.size(), 1 + rest[0] * 16u);
        source->Push(rest.first(n));
        rest = rest.subspan(n);
    }
    demux->PinByDirection(PinDirection::Input, 0);
    source->Output().DeliverEndOfStream();
    graph.Stop();
    return 0;
}
