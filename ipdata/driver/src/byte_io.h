#pragma once
// Bounded access to request buffers: a reader and a writer that know how many bytes remain and
// fail sticky when an access would pass the end.

#include <cstddef>
#include <cstdint>
#include <span>

namespace nelvaro::detail {

inline std::uint16_t LoadBe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t LoadBe32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool Ok() const { return ok_; }
    std::size_t Remaining() const { return ok_ ? bytes_.size() - pos_ : 0; }

    std::uint8_t U8() { return static_cast<std::uint8_t>(Le(1)); }
    std::uint16_t Le16() { return static_cast<std::uint16_t>(Le(2)); }
    std::uint32_t Le32() { return static_cast<std::uint32_t>(Le(4)); }
    // Copies out.size() bytes; leaves out untouched on failure.
    void Bytes(std::span<std::uint8_t> out) {
        if (!Take(out.size())) return;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes_[pos_ - out.size() + i];
    }

private:
    bool Take(std::size_t n) {
        if (!ok_ || bytes_.size() - pos_ < n) {
            ok_ = false;
            return false;
        }
        pos_ += n;
        return true;
    }
    std::uint64_t Le(std::size_t n) {
        if (!Take(n)) return 0;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{bytes_[pos_ - n + i]} << (8 * i);
        return v;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

class ByteWriter {
public:
    explicit ByteWriter(std::span<std::uint8_t> bytes) : bytes_(bytes) {}

    bool Ok() const { return ok_; }
    std::size_t Written() const { return pos_; }

    void U8(std::uint8_t v) { Le(v, 1); }
    void Le16(std::uint16_t v) { Le(v, 2); }
    void Le32(std::uint32_t v) { Le(v, 4); }
    void Le64(std::uint64_t v) { Le(v, 8); }
    void Bytes(std::span<const std::uint8_t> in) {
        if (!Room(in.size())) return;
        for (std::uint8_t b : in) bytes_[pos_++] = b;
    }

private:
    bool Room(std::size_t n) {
        if (!ok_ || bytes_.size() - pos_ < n) ok_ = false;
        return ok_;
    }
    void Le(std::uint64_t v, std::size_t n) {
        if (!Room(n)) return;
        for (std::size_t i = 0; i < n; ++i) bytes_[pos_++] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    std::span<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace nelvaro::detail
