#pragma once
// Cuts the grabber's blocks into aligned 188-byte transport packets. A packet cut by the end of a
// block is carried over and completed by the next block when that block's alignment says the
// bytes in front of it belong to the carried packet.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "constants.h"

namespace lumeth {

// Receives the packets a cut produces, in stream order: runs of whole packets, each starting
// with the sync byte. A run is valid during the call only.
class PacketSink {
public:
    virtual ~PacketSink() = default;
    virtual void Packets(std::span<const std::uint8_t> packets) = 0;
};

struct CutResult {
    enum class Outcome { kCut, kTooShort, kUnaligned };
    Outcome outcome = Outcome::kCut;
    std::size_t packets = 0;        // handed to the sink, the completed carry included
    std::size_t skippedBytes = 0;   // bytes of the block neither sent nor carried
    bool completedCarry = false;
};

class PacketCutter {
public:
    CutResult Cut(std::span<const std::uint8_t> block, PacketSink& sink);

    std::size_t CarryCount() const { return carryCount_; }
    void Reset() { carryCount_ = 0; }

private:
    std::size_t FindAlignment(std::span<const std::uint8_t> block) const;
    std::size_t Resynchronise(std::span<const std::uint8_t> block, std::size_t from) const;

    std::array<std::uint8_t, kPacketSize> carry_{};
    std::size_t carryCount_ = 0;  // 0..187
};

}  // namespace lumeth
