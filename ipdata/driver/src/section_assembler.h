#pragma once
// Reassembles the datagram sections of one PID from transport packet payloads.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "nelvaro/constants.h"

namespace nelvaro::detail {

// Free bytes in front of the section: the Ethernet header, written over the section header,
// then lies directly before the datagram and the frame is one block.
inline constexpr std::size_t kFrameHeadroom = kEthernetHeaderBytes - kSectionHeaderBytes;

// A complete section inside the assembler's block; valid until the next payload.
struct CompletedSection {
    std::span<std::uint8_t> block;  // kFrameHeadroom bytes, then the section

    std::span<const std::uint8_t> Section() const { return block.subspan(kFrameHeadroom); }
};

class SectionAssembler {
public:
    bool Collecting() const { return collecting_; }
    void Drop() { collecting_ = false; }

    // Payload of a packet without payload_unit_start: continues the section being collected.
    template <class OnSection>
    void Continue(std::span<const std::uint8_t> payload, OnSection&& onSection) {
        if (collecting_ && Append(payload)) FinishIfComplete(onSection);
    }

    // Payload of a packet with payload_unit_start, pointer_field excluded: the first `pointer`
    // bytes end the section being collected, new sections start after them. The caller has
    // checked that pointer <= payload.size().
    template <class OnSection>
    void Start(std::uint8_t pointer, std::span<const std::uint8_t> payload, OnSection&& onSection) {
        if (collecting_ && pointer != 0 && Append(payload.first(pointer))) FinishIfComplete(onSection);
        collecting_ = false;  // an unfinished section ends where the next one starts

        std::span<const std::uint8_t> rest = payload.subspan(pointer);
        while (!rest.empty() && rest[0] == kDatagramTableId) {
            collecting_ = true;
            collected_ = 0;
            sectionSize_ = 0;
            if (!Append(rest)) return;
            const std::size_t size = sectionSize_;
            if (!FinishIfComplete(onSection)) return;
            rest = rest.subspan(size);
        }
    }

private:
    // Adds bytes to the section, only as many as it still needs once its length is known.
    // Returns false (and drops the section) when it cannot fit the buffer.
    bool Append(std::span<const std::uint8_t> bytes) {
        std::size_t take = bytes.size();
        if (sectionSize_ != 0) take = std::min(take, sectionSize_ - std::min(sectionSize_, collected_));
        if (collected_ + take > kMaxSectionBytes) {
            collecting_ = false;
            return false;
        }
        if (take != 0) std::memcpy(Section() + collected_, bytes.data(), take);
        collected_ += take;
        if (sectionSize_ == 0 && collected_ >= 3) {
            const std::uint8_t* s = Section();
            sectionSize_ = 3 + (((std::size_t{s[1]} & 0x0F) << 8) | s[2]);
            if (sectionSize_ > kMaxSectionBytes) {
                collecting_ = false;
                return false;
            }
        }
        return true;
    }

    template <class OnSection>
    bool FinishIfComplete(OnSection& onSection) {
        if (sectionSize_ == 0 || collected_ < sectionSize_) return false;
        collecting_ = false;
        onSection(CompletedSection{std::span(block_).first(kFrameHeadroom + sectionSize_)});
        return true;
    }

    std::uint8_t* Section() { return block_.data() + kFrameHeadroom; }

    std::array<std::uint8_t, kFrameHeadroom + kMaxSectionBytes> block_{};
    std::size_t sectionSize_ = 0;  // section_length + 3; 0 while not yet known
    std::size_t collected_ = 0;
    bool collecting_ = false;
};

}  // namespace nelvaro::detail
