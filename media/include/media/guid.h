#pragma once
// A 128-bit class, interface, type or format identifier, in the framework's field layout
// (32-bit, two 16-bit, eight bytes) so the usual textual form reads the same.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace media {

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    // Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (braces optional); nullopt when malformed.
    static constexpr std::optional<Guid> Parse(std::string_view text);
    // For literals known to be well formed; a malformed literal fails to compile in a constant
    // expression and yields the null identifier otherwise.
    static constexpr Guid From(std::string_view text) {
        auto g = Parse(text);
        if (!g) {
            BadLiteral();
        }
        return g.value_or(Guid{});
    }

    constexpr bool IsNull() const { return *this == Guid{}; }
    // Upper-case textual form without braces.
    std::string ToString() const;

    friend constexpr bool operator==(const Guid&, const Guid&) = default;
    friend constexpr auto operator<=>(const Guid&, const Guid&) = default;

private:
    static void BadLiteral() {}  // not constexpr: using it in a constant expression is an error
    static constexpr int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    static constexpr std::optional<std::uint64_t> Hex(std::string_view s) {
        std::uint64_t v = 0;
        for (char c : s) {
            int d = HexDigit(c);
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<std::uint64_t>(d);
        }
        return v;
    }
};

constexpr std::optional<Guid> Guid::Parse(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-') {
        return std::nullopt;
    }
    auto a = Hex(text.substr(0, 8));
    auto b = Hex(text.substr(9, 4));
    auto c = Hex(text.substr(14, 4));
    if (!a || !b || !c) return std::nullopt;
    Guid g;
    g.data1 = static_cast<std::uint32_t>(*a);
    g.data2 = static_cast<std::uint16_t>(*b);
    g.data3 = static_cast<std::uint16_t>(*c);
    constexpr std::size_t kByteOffsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (std::size_t i = 0; i < 8; ++i) {
        auto byte = Hex(text.substr(kByteOffsets[i], 2));
        if (!byte) return std::nullopt;
        g.data4[i] = static_cast<std::uint8_t>(*byte);
    }
    return g;
}

struct GuidHash {
    std::size_t operator()(const Guid& g) const noexcept {
        std::uint64_t h = g.data1;
        h = h * 1000003u ^ g.data2;
        h = h * 1000003u ^ g.data3;
        for (auto b : g.data4) h = h * 1000003u ^ b;
        return static_cast<std::size_t>(h);
    }
};

}  // namespace media
