#pragma once
// Helpers for writing byte-exact expectations as hex.

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

namespace archive_test {

// "FF FE 0a" -> bytes; spaces are ignored.
inline std::string FromHex(std::string_view hex) {
    std::string out;
    int high = -1;
    for (char c : hex) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        const bool digit = std::isdigit(static_cast<unsigned char>(c));
        const int v = digit ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    return out;
}

inline std::string ToHex(std::string_view bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

}  // namespace archive_test
