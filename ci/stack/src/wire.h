#pragma once
// Wire helpers of the host stack: a bounded reader that fails sticky, and the length field of
// transport, session and application units (below 128 one byte; 0x81 n; 0x82 hi lo).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace camvel {

using Bytes = std::vector<uint8_t>;

class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    size_t left() const { return ok_ ? bytes_.size() - pos_ : 0; }
    uint8_t U8() { return Need(1) ? bytes_[pos_++] : 0; }
    uint16_t U16() {
        const uint16_t hi = U8();
        return uint16_t(hi << 8 | U8());
    }
    uint32_t U24() { return uint32_t(U8()) << 16 | U16(); }
    uint32_t U32() { return uint32_t(U16()) << 16 | U16(); }
    std::span<const uint8_t> Take(size_t n) {
        if (!Need(n)) return {};
        auto out = bytes_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    std::span<const uint8_t> Rest() { return Take(left()); }
    // A length field; fails on any other first byte than <0x80, 0x81 and 0x82.
    size_t Length() {
        const uint8_t first = U8();
        if (first < 0x80) return first;
        if (first == 0x81) return U8();
        if (first == 0x82) return U16();
        ok_ = false;
        return 0;
    }
    void Fail() { ok_ = false; }

private:
    bool Need(size_t n) {
        if (!ok_ || bytes_.size() - pos_ < n) ok_ = false;
        return ok_;
    }
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool ok_ = true;
};

inline void PutLength(Bytes& out, size_t n) {
    if (n < 0x80) {
        out.push_back(uint8_t(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, uint8_t(n)});
    } else {
        out.insert(out.end(), {0x82, uint8_t(n >> 8), uint8_t(n)});
    }
}

inline void Put16(Bytes& out, uint16_t v) { out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)}); }
inline void Put24(Bytes& out, uint32_t v) {
    out.insert(out.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
inline void Put32(Bytes& out, uint32_t v) {
    Put16(out, uint16_t(v >> 16));
    Put16(out, uint16_t(v));
}

}  // namespace camvel
