#pragma once
// A reader over bytes of broadcast data that knows how many remain. Every read past the end
// fails sticky: it yields zeros (or an empty span) and ok() stays false from then on, so a parser
// can read a whole header and check once.

#include <cstddef>
#include <cstdint>
#include <span>

namespace si {

class BoundedReader {
public:
    explicit BoundedReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    std::size_t remaining() const { return ok_ ? bytes_.size() - pos_ : 0; }
    std::size_t position() const { return pos_; }

    std::uint8_t U8() {
        if (!Need(1)) return 0;
        return bytes_[pos_++];
    }
    // Big-endian.
    std::uint16_t U16() {
        if (!Need(2)) return 0;
        const auto v = static_cast<std::uint16_t>((bytes_[pos_] << 8) | bytes_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    std::span<const std::uint8_t> Bytes(std::size_t n) {
        if (!Need(n)) return {};
        auto s = bytes_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    // A reader over the next n bytes, which this reader skips; a failed one when fewer remain.
    BoundedReader Sub(std::size_t n) {
        auto s = Bytes(n);
        BoundedReader sub(s);
        sub.ok_ = ok_;
        return sub;
    }
    bool Skip(std::size_t n) { return !Bytes(n).empty() || (n == 0 && ok_); }
    // The bytes not read yet (without consuming them).
    std::span<const std::uint8_t> Rest() const {
        return ok_ ? bytes_.subspan(pos_) : std::span<const std::uint8_t>{};
    }

private:
    bool Need(std::size_t n) {
        if (!ok_ || bytes_.size() - pos_ < n) {
            ok_ = false;
            return false;
        }
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace si
