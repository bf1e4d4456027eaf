#pragma once
// Big-endian reads from wire data that fail sticky: a read past the end yields 0 and marks the
// reader failed, so a parser checks once after a group of reads.

#include <cstdint>
#include <span>

namespace moxana {

class BoundedReader {
public:
    explicit BoundedReader(std::span<const std::uint8_t> data) : data_(data) {}

    bool Ok() const { return ok_; }
    std::size_t Remaining() const { return ok_ ? data_.size() - at_ : 0; }

    std::uint8_t U8() {
        if (!Need(1)) return 0;
        return data_[at_++];
    }
    std::uint16_t U16() {
        if (!Need(2)) return 0;
        const auto v = static_cast<std::uint16_t>((data_[at_] << 8) | data_[at_ + 1]);
        at_ += 2;
        return v;
    }
    void Skip(std::size_t n) {
        if (Need(n)) at_ += n;
    }
    // The next `n` bytes as a reader of their own; a failed, empty reader when too few remain.
    BoundedReader Sub(std::size_t n) {
        if (!Need(n)) return BoundedReader({}, false);
        BoundedReader sub(data_.subspan(at_, n));
        at_ += n;
        return sub;
    }

private:
    BoundedReader(std::span<const std::uint8_t> data, bool ok) : data_(data), ok_(ok) {}
    bool Need(std::size_t n) {
        if (!ok_ || data_.size() - at_ < n) ok_ = false;
        return ok_;
    }

    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace moxana
