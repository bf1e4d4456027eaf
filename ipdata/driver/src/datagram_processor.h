#pragma once
// Turns a complete datagram section into an Ethernet frame: checks its lengths, applies the MAC
// or IP filter and the multicast and broadcast rules, counts it and indicates it.

#include "indication.h"
#include "mpe_channel.h"
#include "nelvaro/frame_sink.h"
#include "receive_context.h"

namespace nelvaro::detail {

class DatagramProcessor {
public:
    DatagramProcessor(ReceiveContext& context, FrameSink& sink, Indication& indication)
        : context_(context), sink_(sink), indication_(indication) {}

    // Writes the Ethernet header over the section header in section.block.
    void Process(MpeChannel& channel, CompletedSection section);

private:
    ReceiveContext& context_;
    FrameSink& sink_;
    Indication& indication_;
};

}  // namespace nelvaro::detail
