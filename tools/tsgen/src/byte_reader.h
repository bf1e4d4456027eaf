#pragma once
// Bounded reader over untrusted bytes: every read checks what remains and a failed read makes
// the reader fail for good, so a parser checks once at the end of a record.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tsgen {

class ByteReader {
public:
    enum class Order { kBig, kLittle };
    explicit ByteReader(std::span<const uint8_t> data, Order order = Order::kBig)
        : data_(data), order_(order) {}

    bool Ok() const { return ok_; }
    size_t Remaining() const { return ok_ ? data_.size() - pos_ : 0; }
    bool CanRead(size_t n) const { return ok_ && data_.size() - pos_ >= n; }
    void SetOrder(Order o) { order_ = o; }

    uint8_t U8() { return static_cast<uint8_t>(Read(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Read(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Read(4)); }
    std::span<const uint8_t> Take(size_t n) {
        if (!CanRead(n)) {
            ok_ = false;
            return {};
        }
        auto s = data_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    void Skip(size_t n) { Take(n); }

private:
    uint64_t Read(size_t n) {
        auto s = Take(n);
        if (s.size() != n) return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            size_t k = order_ == Order::kBig ? i : n - 1 - i;
            v = v << 8 | s[k];
        }
        return v;
    }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool ok_ = true;
    Order order_;
};

}  // namespace tsgen
