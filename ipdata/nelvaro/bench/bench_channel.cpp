// Transport packets through the control channel (client, socket, server, adapter, frame queue)
// against memcpy of the same bytes; report the ratio of the two rates.

#include <benchmark/benchmark.h>

#include <cstring>

#include "nelvaro_client/client.h"
#include "nelvaro_client/protocol.h"
#include "nelvaro_testkit/mpe_stream.h"
#include "../tests/server_fixture.h"

namespace {

using namespace nelvaro;
using namespace nelvaro_testkit;

constexpr std::uint16_t kPid = 0x0123;

// One full request of MPE packets: multicast datagrams of 1,000 bytes.
Bytes RequestOfPackets(std::size_t packets) {
    TsPacketizer packetizer(kPid);
    Bytes stream;
    while (PacketCount(stream) < packets) {
        const Bytes datagram = BuildUdpDatagram({10, 0, 0, 1}, {239, 1, 1, 1}, 1000);
        const Bytes part = packetizer.Packetize(
            {BuildDatagramSection({0x01, 0x00, 0x5E, 0x01, 0x01, 0x01}, datagram)});
        stream.insert(stream.end(), part.begin(), part.end());
    }
    stream.resize(packets * kTsPacketSize);
    return stream;
}

void BM_ControlChannelPackets(benchmark::State& state) {
    const auto packets = static_cast<std::size_t>(state.range(0));
    nelvaro_test::ServedAdapter served;
    ControlClient client;
    if (client.Open(served.SocketPath()) != 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    const Bytes open = {kPid & 0xFF, kPid >> 8, 0, 0};
    client.DeviceIoControl(request::kPid, open, {});
    const Bytes stream = RequestOfPackets(packets);
    for (auto _ : state) {
        const IoResult r = client.DeviceIoControl(request::kTransportPackets, stream, {});
        benchmark::DoNotOptimize(r.status);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
// Wall time: the work happens on the server and writer threads, not the caller's.
BENCHMARK(BM_ControlChannelPackets)->Arg(1)->Arg(64)->Arg(512)->UseRealTime();

void BM_Memcpy(benchmark::State& state) {
    const Bytes source(static_cast<std::size_t>(state.range(0)) * kTsPacketSize, 0x47);
    Bytes target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_Memcpy)->Arg(1)->Arg(64)->Arg(512);

}  // namespace
