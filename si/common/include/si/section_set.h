#pragma once
// Which sections of one table have arrived, so a table spread over several sections counts as
// complete only once every section_number up to last_section_number is in, and a repeated
// section is recognised.

#include <bitset>
#include <cstdint>

namespace si {

class SectionSet {
public:
    // Records a section; false when it was already there (and so need not be parsed again).
    bool Add(std::uint8_t section_number, std::uint8_t last_section_number) {
        if (!known_) {
            known_ = true;
            last_ = last_section_number;
        }
        if (seen_.test(section_number)) return false;
        seen_.set(section_number);
        return true;
    }
    bool Complete() const {
        if (!known_) return false;
        for (unsigned i = 0; i <= last_; ++i) {
            if (!seen_.test(i)) return false;
        }
        return true;
    }
    void Clear() {
        seen_.reset();
        known_ = false;
        last_ = 0;
    }

private:
    std::bitset<256> seen_;
    bool known_ = false;
    std::uint8_t last_ = 0;
};

}  // namespace si
