#pragma once
// Little-endian fields of format blocks and bitmaps: a writer into a fixed-size block and a
// bounded reader that fails sticky once a read would pass the end.

#include <cstddef>
#include <cstdint>
#include <span>

namespace media::av::detail {

class LeWriter {
public:
    explicit LeWriter(std::span<std::uint8_t> out) : out_(out) {}
    // Writes at `offset`; offsets are constants chosen inside the block.
    void U16(std::size_t offset, std::uint32_t v) {
        out_[offset] = static_cast<std::uint8_t>(v);
        out_[offset + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    void U32(std::size_t offset, std::uint32_t v) {
        U16(offset, v & 0xFFFF);
        U16(offset + 2, v >> 16);
    }
    void I32(std::size_t offset, std::int32_t v) { U32(offset, static_cast<std::uint32_t>(v)); }
    void U64(std::size_t offset, std::uint64_t v) {
        U32(offset, static_cast<std::uint32_t>(v));
        U32(offset + 4, static_cast<std::uint32_t>(v >> 32));
    }

private:
    std::span<std::uint8_t> out_;
};

class LeReader {
public:
    explicit LeReader(std::span<const std::uint8_t> in) : in_(in) {}
    bool Ok() const { return ok_; }
    std::uint32_t U16(std::size_t offset) {
        if (!Fits(offset, 2)) return 0;
        return static_cast<std::uint32_t>(in_[offset]) | (static_cast<std::uint32_t>(in_[offset + 1]) << 8);
    }
    std::uint32_t U32(std::size_t offset) {
        if (!Fits(offset, 4)) return 0;
        return U16(offset) | (U16(offset + 2) << 16);
    }
    std::int32_t I32(std::size_t offset) { return static_cast<std::int32_t>(U32(offset)); }
    std::uint64_t U64(std::size_t offset) {
        if (!Fits(offset, 8)) return 0;
        return U32(offset) | (static_cast<std::uint64_t>(U32(offset + 4)) << 32);
    }

private:
    bool Fits(std::size_t offset, std::size_t n) {
        if (!ok_ || offset > in_.size() || in_.size() - offset < n) ok_ = false;
        return ok_;
    }
    std::span<const std::uint8_t> in_;
    bool ok_ = true;
};

}  // namespace media::av::detail
