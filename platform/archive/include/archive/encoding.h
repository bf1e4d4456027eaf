#pragma once
// Shared vocabulary of the object-archive encoding: the tags of object references, the classes a
// caller accepts, how a reference was written, and the error a bounded reader reports.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace archive {

// Tags of an object reference (u16 unless noted).
inline constexpr uint16_t kNullTag = 0x0000;
inline constexpr uint16_t kNewClassTag = 0xFFFF;
inline constexpr uint16_t kBigTag = 0x7FFF;  // followed by a u32 tag
inline constexpr uint16_t kClassTagBit = 0x8000;
inline constexpr uint32_t kBigClassTagBit = 0x80000000u;
// Known-item numbers from this value on only fit the big (u32) form.
inline constexpr uint32_t kFirstBigNumber = 0x7FFF;

// Counts: below this a u16, else this u16 followed by a u32.
inline constexpr uint16_t kWideCount = 0xFFFF;

// Texts: the FF FE FF mark announces UTF-16 code units; a length byte of 0xFF escapes to a u16,
// whose value 0xFFFF escapes to a u32.
inline constexpr uint8_t kLengthEscape = 0xFF;
inline constexpr uint16_t kUtf16Marker = 0xFFFE;
inline constexpr uint16_t kLongLength = 0xFFFF;

// A class the caller accepts, with the schema number it expects to find.
struct ClassInfo {
    std::string_view name;
    uint16_t schema = 0;
};

// How an object reference was (or is to be) written. Auto is what a plain writer produces:
// a declaration the first time a class is seen, then the short tag, the big form only where the
// number needs it.
enum class RefForm : uint8_t {
    Auto,
    Declared,  // u16 0xFFFF, schema, name (also allowed for a class already known)
    Short,     // u16 0x8000 | number
    Long,      // u16 0x7FFF, u32 0x80000000 | number
};

// Where a read failed and why; Message() gives "truncated text at offset 123".
struct Error {
    size_t offset = 0;
    std::string reason;
    std::string Message() const;
};

}  // namespace archive
