#include "section_assembler.h"

#include <algorithm>

namespace sifta {

namespace {

constexpr std::uint8_t kStuffing = 0xFF;
constexpr std::size_t kSectionHeader = 3;
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kMaxAdaptationLength = kPacketSize - kHeaderSize - 1;

}  // namespace

void SectionAssembler::Reset() {
    section_.clear();
    in_section_ = false;
    last_cc_ = -1;
}

void SectionAssembler::Discard(bool damaged) {
    if (in_section_ && damaged) ++counts_.damaged;
    section_.clear();
    in_section_ = false;
}

SectionAssembler::Fill SectionAssembler::Append(std::span<const std::uint8_t> bytes, std::size_t& used) {
    used = 0;
    if (section_.size() < kSectionHeader) {
        const std::size_t take = std::min(kSectionHeader - section_.size(), bytes.size());
        section_.insert(section_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        used = take;
        if (section_.size() < kSectionHeader) return Fill::kIncomplete;
    }
    const std::size_t section_length = ((section_[1] & 0x0F) << 8) | section_[2];
    const std::size_t total = kSectionHeader + section_length;
    if (total > kMaxSectionSize) return Fill::kBad;
    const std::size_t take = std::min(total - section_.size(), bytes.size() - used);
    section_.insert(section_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(used),
                    bytes.begin() + static_cast<std::ptrdiff_t>(used + take));
    used += take;
    return section_.size() == total ? Fill::kComplete : Fill::kIncomplete;
}

void SectionAssembler::StartSections(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty() && bytes[0] != kStuffing) {
        section_.clear();
        in_section_ = true;
        std::size_t used = 0;
        const Fill fill = Append(bytes, used);
        if (fill == Fill::kBad) {
            // Where the next section would start is unknown: wait for the next pointer_field.
            Discard(true);
            return;
        }
        if (fill == Fill::kIncomplete) return;  // continues in the next packet
        sink_(section_);
        Discard(false);
        bytes = bytes.subspan(used);
    }
}

void SectionAssembler::FeedPacket(std::span<const std::uint8_t, kPacketSize> packet) {
    const bool transport_error = packet[1] & 0x80;
    const bool unit_start = packet[1] & 0x40;
    const unsigned control = (packet[3] >> 4) & 3;
    const int cc = packet[3] & 0x0F;
    if (transport_error || control == 0) {
        Discard(true);
        return;
    }
    std::size_t offset = kHeaderSize;
    bool discontinuity = false;
    if (control & 2) {
        const std::size_t adaptation_length = packet[4];
        if (adaptation_length > kMaxAdaptationLength) {
            Discard(true);
            ++counts_.damaged;
            return;
        }
        discontinuity = adaptation_length > 0 && (packet[5] & 0x80);
        offset += 1 + adaptation_length;
    }
    if (!(control & 1)) return;  // no payload: the counter does not move
    if (last_cc_ >= 0 && !discontinuity) {
        if (cc == last_cc_) return;  // a repeated packet
        if (cc != ((last_cc_ + 1) & 0x0F)) {
            ++counts_.continuity_errors;
            Discard(true);
        }
    }
    last_cc_ = cc;
    auto payload = packet.subspan(offset);
    if (!unit_start) {
        if (!in_section_) return;
        std::size_t used = 0;
        const Fill fill = Append(payload, used);
        if (fill == Fill::kComplete) {
            sink_(section_);
            Discard(false);
        } else if (fill == Fill::kBad) {
            Discard(true);
        }
        return;
    }
    if (payload.empty()) {
        Discard(true);
        return;
    }
    const std::size_t pointer = payload[0];
    if (1 + pointer > payload.size()) {
        Discard(true);
        ++counts_.damaged;
        return;
    }
    if (in_section_) {
        std::size_t used = 0;
        if (Append(payload.subspan(1, pointer), used) == Fill::kComplete) {
            sink_(section_);
            Discard(false);
        } else {
            Discard(true);  // the new section begins before this one ended
        }
    }
    StartSections(payload.subspan(1 + pointer));
}

}  // namespace sifta
