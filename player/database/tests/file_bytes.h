#pragma once
// Builds "Program.lst" images by hand, item by item, so the tests state the expected bytes
// without going through the library's own writer.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace database_test {

class FileBytes {
public:
    FileBytes& u8(uint8_t v) {
        s_ += static_cast<char>(v);
        return *this;
    }
    FileBytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    FileBytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    FileBytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    FileBytes& raw(std::string_view b) {
        s_ += b;
        return *this;
    }
    FileBytes& zeros(size_t n) { return raw(std::string(n, '\0')); }
    // ASCII text as UTF-16 with the mark (lengths below 255).
    FileBytes& text(std::string_view ascii) {
        u8(0xFF).u16(0xFFFE).u8(static_cast<uint8_t>(ascii.size()));
        for (char c : ascii) u16(static_cast<uint8_t>(c));
        return *this;
    }
    // 8-bit text without the mark.
    FileBytes& text8(std::string_view bytes) {
        return u8(static_cast<uint8_t>(bytes.size())).raw(bytes);
    }
    FileBytes& declare(std::string_view class_name) {
        return u16(0xFFFF).u16(0).u16(static_cast<uint16_t>(class_name.size())).raw(class_name);
    }

    // The receiver fields up to the satellite list: the defaults, `version`, `satellites` and
    // (from 0x0102 on) the password bytes as stored.
    FileBytes& receiver(uint16_t version, uint32_t satellites,
                        std::array<uint8_t, 8> password = {}) {
        zeros(6).u32(0).i32(-1).i32(-1).i32(-1).i32(-1).i32(-1).i32(-1).u32(0).u32(0).zeros(3);
        u16(version).u32(satellites);
        if (version >= 0x0102) {
            for (uint8_t b : password) u8(b ^ 0x6B);
        }
        return *this;
    }
    // A default satellite's fields after its reference, up to its transponder list count.
    FileBytes& satellite(int32_t id, std::string_view name, uint32_t transponders) {
        return u8(0).u8(1).u8(0).u8(0).u32(11300).u32(11300).i32(id).text(name).u32(transponders);
    }
    FileBytes& transponder(int32_t sat, int32_t id, std::string_view name, uint32_t programs) {
        return u32(0).u32(0).u8(0).u32(0).i32(id).i32(sat).text(name).u32(programs);
    }
    // A default program with `name` (NUL added) and an empty second name.
    FileBytes& program(int32_t sat, int32_t trans, int32_t id, std::string_view name) {
        zeros(14).u32(static_cast<uint32_t>(name.size() + 1)).u32(1).raw(name).u8(0).u8(0);
        return program_tail(sat, trans, id);
    }
    FileBytes& program_tail(int32_t sat, int32_t trans, int32_t id) {
        zeros(10 * 8).u8(0).u16(0).zeros(10 * 8).u8(0);
        return i32(sat).i32(trans).i32(id).u32(0).u8(0).u32(0);
    }

    const std::string& str() const { return s_; }
    operator std::string() const { return s_; }
    operator std::string_view() const { return s_; }

private:
    std::string s_;
};

}  // namespace database_test
