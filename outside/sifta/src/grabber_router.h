#pragma once
// The PSI grabber slot of the media graph holds one plain function for the whole process; the
// router is that function and passes every buffer on to each attached demultiplexer.

#include <cstdint>

namespace moxana {
class CGraph;
}

namespace sifta {

class StreamSink {
public:
    virtual void OnTransportStream(const std::uint8_t* data, std::int32_t length) = 0;

protected:
    ~StreamSink() = default;
};

// Registers the router in `graph`'s PSI slot when the first sink attaches and unregisters it when
// the last one leaves. After Detach returns, `sink` receives nothing more. Attach fails only
// when too many sinks are attached.
bool AttachToGraph(StreamSink& sink, moxana::CGraph& graph);
void DetachFromGraph(StreamSink& sink);

}  // namespace sifta
