#include "ini_lines.h"

#include <climits>
#include <cstdint>

#include "satlist/satlist.h"

namespace satlist::detail {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view TrimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    return s.substr(i);
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    s = TrimLeft(s);
    size_t end = s.size();
    while (end > 0 && IsBlank(s[end - 1])) --end;
    return s.substr(0, end);
}

int ParseLeadingInt(std::string_view s) {
    s = TrimLeft(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

uint32_t ParseLeadingUnsigned(std::string_view s) {
    s = TrimLeft(s);
    uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) value = UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

IniLines::IniLines(std::string_view text) {
    std::string_view section;
    bool in_section = false;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);

        line = TrimLeft(line);
        if (line.empty()) continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            section = Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
            in_section = true;
            continue;
        }
        if (!in_section) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;  // not a key line
        entries_.push_back({section, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))});
    }
}

std::optional<std::string_view> IniLines::Find(std::string_view section,
                                               std::string_view key) const {
    for (const Entry& e : entries_) {
        if (EqualsNoCase(e.section, section) && EqualsNoCase(e.key, key)) return e.value;
    }
    return std::nullopt;
}

int IniLines::ReadInt(std::string_view section, std::string_view key) const {
    const auto value = Find(section, key);
    return value ? ParseLeadingInt(*value) : kMissingInteger;
}

std::string_view IniLines::ReadText(std::string_view section, std::string_view key) const {
    return Find(section, key).value_or(std::string_view{});
}

}  // namespace satlist::detail
