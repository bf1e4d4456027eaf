#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(CodePage, ConvertsBothWays) {
    struct Case {
        int code_page;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {936, "\xD6\xD0\xCE\xC4", "中文"},
        {936, "CCTV-1 \xD7\xDB\xBA\xCF", "CCTV-1 综合"},
        {1252, "Caf\xE9 \x80", "Café €"},
        {1252, "plain", "plain"},
        {65001, "\xC3\xA9", "é"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::CodePageToUtf8(c.bytes, c.code_page), c.utf8) << c.code_page;
        EXPECT_EQ(platform::Utf8ToCodePage(c.utf8, c.code_page), c.bytes) << c.code_page;
    }
}

TEST(CodePage, BadInputIsReplacedNotLost) {
    // A lead byte without its trail byte, and a character code page 1252 lacks.
    EXPECT_EQ(platform::CodePageToUtf8("A\xD6", 936), "A\xEF\xBF\xBD");
    EXPECT_EQ(platform::Utf8ToCodePage("a中b", 1252), "a?b");
    EXPECT_EQ(platform::Utf8ToCodePage("x\xFFy", 936), "x?y");
}

TEST(CodePage, Utf16RoundTripWithSurrogates) {
    std::string text = "A中😀";
    std::u16string wide = platform::Utf8ToUtf16(text);
    EXPECT_EQ(wide, (std::u16string{u'A', u'\u4E2D', 0xD83D, 0xDE00}));
    EXPECT_EQ(platform::Utf16ToUtf8(wide), text);
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
}

TEST(CodePage, SystemCodePageFollowsTheLocaleUnlessSet) {
    const char* saved = std::getenv("LC_ALL");
    std::string saved_value = saved ? saved : "";
    ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
    EXPECT_EQ(platform::SystemCodePage(), 936);
    EXPECT_EQ(platform::SystemDefaultLocaleId(), 2052);
    ::setenv("LC_ALL", "en_GB.UTF-8", 1);
    EXPECT_EQ(platform::SystemCodePage(), 1252);
    EXPECT_EQ(platform::SystemDefaultLocaleId(), 1033);
    platform::SetSystemCodePage(936);
    EXPECT_EQ(platform::SystemCodePage(), 936);
    platform::SetSystemCodePage(0);
    if (saved) ::setenv("LC_ALL", saved_value.c_str(), 1);
    else ::unsetenv("LC_ALL");
}

}  // namespace
