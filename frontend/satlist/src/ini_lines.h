#pragma once
// The key lookup of satellite files: read line by line, leading blanks ignored, "[" opens a
// section whose name runs to "]", other non-empty lines split at the first "=" into a trimmed key
// and value. Names compare without regard to ASCII case; the first match in file order wins.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace satlist::detail {

class IniLines {
public:
    // Views into `text`, which must outlive this object.
    explicit IniLines(std::string_view text);

    std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;
    // Missing key: 0xFFFF. Present: the leading decimal number (malformed: 0).
    int ReadInt(std::string_view section, std::string_view key) const;
    // Missing key: empty.
    std::string_view ReadText(std::string_view section, std::string_view key) const;

    struct Entry {
        std::string_view section;
        std::string_view key;
        std::string_view value;
    };
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

bool EqualsNoCase(std::string_view a, std::string_view b);
std::string_view Trim(std::string_view s);
// Optional sign and leading decimal digits, clamped to the int range; no digits give 0.
int ParseLeadingInt(std::string_view s);
// Leading decimal digits after blanks, clamped to 32 bits; no digits (or a sign) give 0.
uint32_t ParseLeadingUnsigned(std::string_view s);

}  // namespace satlist::detail
