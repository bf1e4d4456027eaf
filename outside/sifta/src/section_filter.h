#pragma once
// The value/mask filter over a section's first bytes, and the check that a section is whole.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sifta {

class SectionFilter {
public:
    static constexpr std::size_t kMaxLength = 16;

    // Keeps the first min(length, kMaxLength) bytes of value and mask.
    void Set(const std::uint8_t* value, const std::uint8_t* mask, std::size_t length);
    // Bytes the section lacks can only match a zero mask.
    bool Matches(std::span<const std::uint8_t> section) const;

private:
    std::array<std::uint8_t, kMaxLength> value_{};
    std::array<std::uint8_t, kMaxLength> mask_{};
    std::size_t length_ = 0;
};

// A section with the syntax indicator set must be long enough for its header and CRC and pass
// the CRC; a short-form section is taken as it is.
bool SectionIsSound(std::span<const std::uint8_t> section);

}  // namespace sifta
