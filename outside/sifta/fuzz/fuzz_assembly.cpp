// Arbitrary bytes through the packet framer and the section assembler of every PID; each whole
// section then through the filter and the CRC check.

#include <cstddef>
#include <cstdint>
#include <span>

#include "packet_framer.h"
#include "section_assembler.h"
#include "section_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sifta;
    static constexpr std::uint8_t kValue[8] = {0x02, 0x80, 0, 0, 1, 0x01, 0, 0};
    static constexpr std::uint8_t kMask[8] = {0xFF, 0x80, 0, 0, 0xFF, 0x01, 0, 0};
    SectionFilter filter;
    filter.Set(kValue, kMask, sizeof kValue);
    std::size_t sound = 0;
    SectionAssembler assemblers[4] = {
        SectionAssembler([&](std::span<const std::uint8_t> s) { sound += SectionIsSound(s) && filter.Matches(s); }),
        SectionAssembler([&](std::span<const std::uint8_t> s) { sound += SectionIsSound(s); }),
        SectionAssembler([&](std::span<const std::uint8_t> s) { sound += SectionIsSound(s); }),
        SectionAssembler([&](std::span<const std::uint8_t> s) { sound += SectionIsSound(s); }),
    };
    PacketFramer framer;
    // Two feeds split the input, so packets also span calls.
    const std::size_t half = size / 2;
    auto sink = [&](std::span<const std::uint8_t, kPacketSize> packet) {
        const unsigned pid = ((packet[1] & 0x1F) << 8) | packet[2];
        assemblers[pid & 3].FeedPacket(packet);
    };
    framer.Feed(std::span<const std::uint8_t>(data, half), sink);
    framer.Feed(std::span<const std::uint8_t>(data + half, size - half), sink);
    if (sound > size) __builtin_trap();  // a section takes at least 3 bytes
    return 0;
}
