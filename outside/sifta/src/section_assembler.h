#pragma once
// Reassembles the sections carried by the packets of one PID: pointer_field, several sections in
// one packet, sections spanning packets, stuffing. A gap in the continuity counter, a packet with
// the transport error flag, a bad adaptation field or pointer_field, or a section that a new one
// cuts short discards the section in progress. Lengths are checked before every read.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "packet_framer.h"

namespace sifta {

// Longest section a PID can carry: 3 header bytes + section_length of at most 4093.
inline constexpr std::size_t kMaxSectionSize = 4096;

struct AssemblerCounts {
    std::uint64_t continuity_errors = 0;
    std::uint64_t damaged = 0;  // impossible length, cut short, bad pointer or adaptation field
};

class SectionAssembler {
public:
    using SectionSink = std::function<void(std::span<const std::uint8_t>)>;

    explicit SectionAssembler(SectionSink sink) : sink_(std::move(sink)) {}

    // One packet of the wanted PID.
    void FeedPacket(std::span<const std::uint8_t, kPacketSize> packet);
    // Forgets the section in progress and the continuity counter.
    void Reset();
    const AssemblerCounts& Counts() const { return counts_; }

private:
    enum class Fill { kIncomplete, kComplete, kBad };
    // Adds bytes of the section in progress; `used` says how many it took.
    Fill Append(std::span<const std::uint8_t> bytes, std::size_t& used);
    void StartSections(std::span<const std::uint8_t> bytes);
    void Discard(bool damaged);

    SectionSink sink_;
    std::vector<std::uint8_t> section_;
    bool in_section_ = false;
    int last_cc_ = -1;
    AssemblerCounts counts_;
};

}  // namespace sifta
