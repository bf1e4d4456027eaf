// The DVB text conversion and its code page table.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "si_text/dvb_text.h"

namespace si {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct TextCase {
    std::string name;
    Bytes in;
    std::string out;  // bytes before the NUL
};

const std::vector<TextCase> kCases = {
    {"two-byte form, code page 936", {0x11, 0x4E, 0x2D, 0x65, 0x87}, "\xD6\xD0\xCE\xC4"},
    {"two-byte form, odd last byte dropped", {0x11, 0x4E, 0x2D, 0x65}, "\xD6\xD0"},
    {"two-byte form, one byte left", {0x11, 0x4E}, ""},
    {"two-byte form, unit below 0x100 kept as a byte", {0x11, 0x00, 0x41, 0x00, 0x62}, "Ab"},
    {"two-byte form, unit the table has below 0x100", {0x11, 0x00, 0xB7}, "\xA1\xA4"},
    {"two-byte form, unit outside the code page", {0x11, 0x00, 0x41, 0xAC, 0x00}, "A\xFF\xFF"},
    {"two-byte form, private use", {0x11, 0xE0, 0x00}, "\xAA\xA1"},
    {"single-byte selector 0x05 dropped", {0x05, 'N', 'e', 'w', 's'}, "News"},
    {"selector 0x01 dropped", {0x01, 'A'}, "A"},
    {"three-byte selector dropped with its table", {0x10, 0x00, 0x05, 'T', 'V'}, "TV"},
    {"plain text kept", {'B', 'B', 'C', ' ', '1'}, "BBC 1"},
    {"high bytes kept", {'A', 0x86, 0xE9}, "A\x86\xE9"},
};

TEST(ConvertDVBText, ConvertsEachForm) {
    for (const auto& c : kCases) {
        std::array<char, 64> out;
        out.fill('#');
        const std::size_t n = ConvertDVBText(out, c.in);
        EXPECT_EQ(std::string(out.data(), n), c.out) << c.name;
        EXPECT_EQ(out[n], '\0') << c.name;
    }
}

TEST(ConvertDVBText, WritesNothingForEmptyInput) {
    std::array<char, 4> out = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(ConvertDVBText(out, {}), 0u);
    EXPECT_EQ(out[0], 'x');
}

TEST(ConvertDVBText, NeverWritesPastTheOutput) {
    const Bytes long_text(40, 'a');
    const Bytes wide = {0x11, 0x4E, 0x2D, 0x4E, 0x2D, 0x4E, 0x2D};
    struct Case {
        const Bytes* in;
        std::size_t room;
        std::size_t length;
    };
    for (const Case c : {Case{&long_text, 8, 7}, Case{&wide, 4, 2}, Case{&wide, 5, 4}, Case{&wide, 1, 0}}) {
        std::vector<char> buffer(c.room + 4, '#');
        const std::size_t n = ConvertDVBText(std::span<char>(buffer.data(), c.room), *c.in);
        EXPECT_EQ(n, c.length) << "room " << c.room;
        EXPECT_EQ(buffer[n], '\0');
        for (std::size_t i = c.room; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << "room " << c.room;
    }
}

// Every code the two-byte form can produce decodes back through the system's code page 936.
TEST(ConvertDVBText, RoundTripsThroughCodePage936) {
    const std::u16string sample = u"中文电视台新闻频道体育";
    Bytes in = {0x11};
    for (char16_t u : sample) {
        in.push_back(static_cast<std::uint8_t>(u >> 8));
        in.push_back(static_cast<std::uint8_t>(u));
    }
    std::array<char, 64> out{};
    const std::size_t n = ConvertDVBText(out, in);
    EXPECT_EQ(n, sample.size() * 2);
    EXPECT_EQ(platform::CodePageToUtf8(std::string_view(out.data(), n), platform::kCodePageChinese),
              platform::Utf16ToUtf8(sample));
}

TEST(CodePage936Table, HasTheShapeTheConversionReliesOn) {
    const auto table = CodePage936Table();
    ASSERT_EQ(table.size(), 8836u);
    EXPECT_EQ(table[0], 0x3000);                               // A1A1
    EXPECT_EQ(table[(0xD6 - 0xA1) * 94 + (0xD0 - 0xA1)], 0x4E2D);  // D6D0
    EXPECT_EQ(table[(0xAA - 0xA1) * 94], 0xE000);              // first user-defined code
    EXPECT_EQ(table[(0xA8 - 0xA1) * 94 + (0xBC - 0xA1)], 0xE7C7);  // code page 936's own private use
    for (std::size_t i = (0xF8 - 0xA1) * 94; i < table.size(); ++i) ASSERT_EQ(table[i], 0x5C6F) << i;
    // Real rows: no code point twice, so the linear search finds each code's own cell.
    std::vector<bool> seen(0x10000);
    for (std::size_t i = 0; i < (0xF8 - 0xA1) * 94; ++i) {
        ASSERT_FALSE(seen[table[i]]) << "duplicate at " << i;
        seen[table[i]] = true;
    }
}

#if defined(MAKE_CP936_TABLE) && defined(CP936_TABLE_INC)
// The committed table is what the generator makes from this machine's iconv.
TEST(CodePage936Table, MatchesAFreshGeneration) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(MAKE_CP936_TABLE, "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string generated;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe.get())) generated.append(buf, n);
    std::ifstream committed_file(CP936_TABLE_INC);
    std::stringstream committed;
    committed << committed_file.rdbuf();
    EXPECT_EQ(generated, committed.str());
}
#endif

}  // namespace
}  // namespace si
