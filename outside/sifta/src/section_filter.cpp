#include "section_filter.h"

#include <algorithm>

#include "crc32.h"

namespace sifta {

namespace {
// table_id, the two length bytes, table_id_extension, version, section numbers: 8; CRC: 4.
constexpr std::size_t kLongHeaderAndCrc = 12;
}  // namespace

void SectionFilter::Set(const std::uint8_t* value, const std::uint8_t* mask, std::size_t length) {
    value_.fill(0);
    mask_.fill(0);
    length_ = (value && mask) ? std::min(length, kMaxLength) : 0;
    std::copy_n(value ? value : value_.data(), length_, value_.begin());
    std::copy_n(mask ? mask : mask_.data(), length_, mask_.begin());
}

bool SectionFilter::Matches(std::span<const std::uint8_t> section) const {
    for (std::size_t i = 0; i < length_; ++i) {
        const std::uint8_t byte = i < section.size() ? section[i] : 0;
        if (i >= section.size() && mask_[i] != 0) return false;
        if ((byte & mask_[i]) != (value_[i] & mask_[i])) return false;
    }
    return true;
}

bool SectionIsSound(std::span<const std::uint8_t> section) {
    if (section.size() < 3) return false;
    const bool long_form = section[1] & 0x80;
    if (!long_form) return true;
    return section.size() >= kLongHeaderAndCrc && Crc32Mpeg(section) == 0;
}

}  // namespace sifta
