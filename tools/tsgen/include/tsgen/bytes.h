#pragma once
// Byte buffers and a big-endian writer: every table, descriptor and packet of the generator is
// assembled through these.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tsgen {

using Bytes = std::vector<uint8_t>;

// Appends big-endian fields to a byte buffer it does not own.
class ByteWriter {
public:
    explicit ByteWriter(Bytes& out) : out_(out) {}

    void U8(uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v) {
        U8(v >> 8);
        U8(v);
    }
    void U24(uint32_t v) {
        U8(v >> 16);
        U16(v);
    }
    void U32(uint32_t v) {
        U16(v >> 16);
        U16(v);
    }
    void Append(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void Append(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
    void Fill(size_t n, uint8_t v) { out_.insert(out_.end(), n, v); }

    // Reserves a 12-bit length field behind `flags_high4` (the top four bits of its first byte);
    // Close() later writes the count of bytes appended since.
    size_t OpenLength12(uint8_t flags_high4) {
        size_t at = out_.size();
        U16(static_cast<uint32_t>(flags_high4) << 12);
        return at;
    }
    void CloseLength12(size_t at) {
        size_t n = out_.size() - at - 2;
        out_[at] = static_cast<uint8_t>((out_[at] & 0xF0) | ((n >> 8) & 0x0F));
        out_[at + 1] = static_cast<uint8_t>(n);
    }
    // Same for an 8-bit length byte (descriptors).
    size_t OpenLength8() {
        size_t at = out_.size();
        U8(0);
        return at;
    }
    void CloseLength8(size_t at) { out_[at] = static_cast<uint8_t>(out_.size() - at - 1); }

    size_t Size() const { return out_.size(); }

private:
    Bytes& out_;
};

}  // namespace tsgen
