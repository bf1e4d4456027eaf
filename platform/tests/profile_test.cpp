#include "platform/profile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace {

using platform::ProfileDocument;

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

const char* const kSample =
    "; settings of the player\n"
    "[face]\n"
    "lang=1\n"
    "  Volume = -2000  \n"
    "\n"
    "[Device]\n"
    "Name=\"RX5230 AVStream Capture\"\n"
    "Type = S\n"
    "type=C\n"
    "Empty=\n"
    "[face]\n"
    "shadow=7\n";

TEST(ProfileDocument, LookupRules) {
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> expected;
    } cases[] = {
        {"face", "lang", "1"},
        {"FACE", "LANG", "1"},                     // names compare without case
        {"face", "volume", "-2000"},               // blanks around key and value removed
        {"device", "name", "RX5230 AVStream Capture"},  // surrounding quotes stripped
        {"Device", "Type", "S"},                   // the first match wins
        {"Device", "Empty", ""},
        {"face", "shadow", std::nullopt},          // only the first section of a name counts
        {"face", "missing", std::nullopt},
        {"nosuch", "lang", std::nullopt},
        {"face", "; settings of the player", std::nullopt},  // comments are not keys
    };
    ProfileDocument doc = ProfileDocument::Parse(kSample);
    for (const auto& c : cases) {
        EXPECT_EQ(doc.Get(c.section, c.key), c.expected) << c.section << "/" << c.key;
    }
    EXPECT_EQ(doc.Keys("device"), (std::vector<std::string>{"Name", "Type", "Empty"}));
    EXPECT_EQ(doc.Sections(), (std::vector<std::string>{"face", "Device"}));
}

TEST(ProfileDocument, SetChangesOneKeyAndKeepsTheRest) {
    ProfileDocument doc = ProfileDocument::Parse(kSample);
    doc.Set("FACE", "LANG", "0");            // existing key: in place, stored spelling kept
    doc.Set("face", "fullmode", "1");        // new key: after the section's last key
    doc.Set("receiver info", "cursat", "3"); // new section: at the end
    EXPECT_EQ(doc.Serialize(),
              "; settings of the player\n"
              "[face]\n"
              "lang=0\n"
              "  Volume = -2000  \n"
              "fullmode=1\n"
              "\n"
              "[Device]\n"
              "Name=\"RX5230 AVStream Capture\"\n"
              "Type = S\n"
              "type=C\n"
              "Empty=\n"
              "[face]\n"
              "shadow=7\n"
              "\n"
              "[receiver info]\n"
              "cursat=3\n");
}

TEST(ProfileDocument, RemoveKeyAndSectionAndCrlf) {
    ProfileDocument doc = ProfileDocument::Parse("[a]\r\nx=1\r\ny=2\r\n[b]\r\nz=3\r\n");
    EXPECT_TRUE(doc.RemoveKey("A", "X"));
    EXPECT_FALSE(doc.RemoveKey("a", "x"));
    EXPECT_TRUE(doc.RemoveSection("b"));
    EXPECT_EQ(doc.Serialize(), "[a]\r\ny=2\r\n");
}

TEST(ProfileInt, ParsesLikeTheProfileApi) {
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"42", 42},   {"  7 ", 7},     {"-1", -1},        {"+5", 5},     {"0x1F", 31},
        {"12abc", 12}, {"abc", 0},     {"", 99},          {"   ", 99},   {"4294967295", -1},
        {"0X10", 16},  {"-0x10", -16},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ParseProfileInt(c.text, 99), c.expected) << c.text;
}

TEST(ProfileFile, ReadsDefaultsAndWritesInPlace) {
    TempDir dir;
    auto file = dir / "curset.ini";
    EXPECT_EQ(platform::GetProfileString(file, "face", "lang", "dflt"), "dflt");
    EXPECT_EQ(platform::GetProfileInt(file, "face", "lang", 1), 1);

    WriteFile(file, kSample);
    EXPECT_EQ(platform::GetProfileInt(file, "Face", "Volume", 0), -2000);
    EXPECT_EQ(platform::GetProfileInt(file, "Device", "Empty", 5), 5);  // empty value: default

    ASSERT_TRUE(platform::WriteProfileInt(file, "face", "volume", -100));
    std::string expected = kSample;
    expected.replace(expected.find("  Volume = -2000  "), 18, "Volume=-100");
    EXPECT_EQ(ReadFile(file), expected);

    auto fresh = dir / "new.ini";
    ASSERT_TRUE(platform::WriteProfileString(fresh, "lang", "0", "2"));
    EXPECT_EQ(ReadFile(fresh), "[lang]\n0=2\n");
}

TEST(ProfileFile, WriteFailsCleanlyInAMissingFolder) {
    TempDir dir;
    EXPECT_FALSE(platform::WriteProfileString(dir / "no/such/dir.ini", "a", "b", "c"));
}

}  // namespace
