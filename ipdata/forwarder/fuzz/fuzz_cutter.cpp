// The packet cutter on arbitrary blocks: the input is split into blocks at sizes taken from its
// first bytes, so carried packets and resynchronisation meet every shape of data. Every packet
// handed on must be whole and start with the sync byte, and every byte must be accounted for.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "packet_cutter.h"

namespace {

class CheckingSink final : public lumeth::PacketSink {
public:
    void Packets(std::span<const std::uint8_t> packets) override {
        if (packets.empty() || packets.size() % lumeth::kPacketSize != 0) std::abort();
        for (std::size_t at = 0; at < packets.size(); at += lumeth::kPacketSize) {
            if (packets[at] != lumeth::kSyncByte) std::abort();
        }
        count += packets.size() / lumeth::kPacketSize;
    }
    std::size_t count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // Block sizes cycle through 1..(first two bytes) packets' worth, plus odd remainders.
    const std::size_t unit = 1 + ((std::size_t{data[0]} << 8 | data[1]) % (3 * lumeth::kBufferBytes / 2));
    std::span<const std::uint8_t> rest(data + 2, size - 2);
    lumeth::PacketCutter cutter;
    CheckingSink sink;
    std::size_t step = 0;
    while (!rest.empty()) {
        const std::size_t n = std::min(rest.size(), unit + (step++ * 97) % 401);
        const std::size_t carryBefore = cutter.CarryCount();
        const std::size_t before = sink.count;
        const lumeth::CutResult r = cutter.Cut(rest.first(n), sink);
        if (r.packets != sink.count - before) std::abort();
        const std::size_t fromCarry = r.completedCarry ? carryBefore : 0;
        if (r.packets * lumeth::kPacketSize - fromCarry + r.skippedBytes + cutter.CarryCount() != n) {
            std::abort();
        }
        if (cutter.CarryCount() >= lumeth::kPacketSize) std::abort();
        rest = rest.subspan(n);
    }
    return 0;
}
