#include "packet_cutter.h"

#include <algorithm>
#include <limits>

namespace lumeth {

namespace {

constexpr std::size_t kNoAlignment = std::numeric_limits<std::size_t>::max();

// True when the packet starts at `at`, `at` + 188 ... (kSyncRun of them, or fewer when the block
// ends first) all hold the sync byte.
bool SyncRunAt(std::span<const std::uint8_t> block, std::size_t at) {
    for (std::size_t k = 0; k < kSyncRun; ++k) {
        const std::size_t start = at + k * kPacketSize;
        if (start >= block.size()) break;
        if (block[start] != kSyncByte) return false;
    }
    return true;
}

// The full run only: kSyncRun starts, all inside the block.
bool FullSyncRunAt(std::span<const std::uint8_t> block, std::size_t at) {
    return block.size() - at > (kSyncRun - 1) * kPacketSize && SyncRunAt(block, at);
}

}  // namespace

std::size_t PacketCutter::FindAlignment(std::span<const std::uint8_t> block) const {
    // A first packet whose sync byte is damaged is skipped: the run may start one packet later.
    for (std::size_t i = 0; i < 2 * kPacketSize; ++i) {
        if (FullSyncRunAt(block, i)) return i;
    }
    return kNoAlignment;
}

std::size_t PacketCutter::Resynchronise(std::span<const std::uint8_t> block,
                                        std::size_t from) const {
    const std::size_t n = block.size();
    const std::size_t limit = std::min(from + kPacketSize, n);
    for (std::size_t o = from + 1; o < limit; ++o) {
        if (block[o] != kSyncByte) continue;
        // Where a full run still fits it is required; near the end one sync byte has to do.
        if (n - o < kSyncRun * kPacketSize || FullSyncRunAt(block, o)) return o;
    }
    return from + kPacketSize;
}

CutResult PacketCutter::Cut(std::span<const std::uint8_t> block, PacketSink& sink) {
    CutResult result;
    const std::size_t n = block.size();
    if (n < kMinCutBytes) {
        carryCount_ = 0;
        result.outcome = CutResult::Outcome::kTooShort;
        result.skippedBytes = n;
        return result;
    }
    const std::size_t start = FindAlignment(block);
    if (start == kNoAlignment) {
        carryCount_ = 0;
        result.outcome = CutResult::Outcome::kUnaligned;
        result.skippedBytes = n;
        return result;
    }

    // The bytes in front of the first aligned packet finish the carried one only when the two
    // add up to exactly one packet; anything else means the stream is not contiguous here.
    if (carryCount_ > 0 && carryCount_ + start == kPacketSize) {
        std::copy_n(block.begin(), start, carry_.begin() + static_cast<std::ptrdiff_t>(carryCount_));
        sink.Packets(carry_);
        result.packets = 1;
        result.completedCarry = true;
    } else {
        result.skippedBytes += start;
    }
    carryCount_ = 0;

    std::size_t pos = start;
    while (n - pos >= kPacketSize) {
        const std::size_t runStart = pos;
        while (n - pos >= kPacketSize && SyncRunAt(block, pos)) pos += kPacketSize;
        if (pos > runStart) {
            sink.Packets(block.subspan(runStart, pos - runStart));
            result.packets += (pos - runStart) / kPacketSize;
            continue;
        }
        const std::size_t next = Resynchronise(block, pos);
        result.skippedBytes += next - pos;
        pos = next;
    }

    const std::size_t rest = n - pos;
    if (rest > 0 && block[pos] == kSyncByte) {
        std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(pos), rest, carry_.begin());
        carryCount_ = rest;
    } else {
        result.skippedBytes += rest;
    }
    return result;
}

}  // namespace lumeth
