// The satellite file parser: key lookup, integer reading, transponder lines, building a satellite.

#include <gtest/gtest.h>

#include <string>

#include "ini_lines.h"
#include "satlist/satlist.h"

namespace satlist {
namespace {

struct LineCase {
    const char* what;
    const char* value;
    uint32_t frequency;
    uint32_t polarisation;
    uint32_t symbol_rate;
};

const LineCase kLineCases[] = {
    {"all three fields", "11778,V,27500", 11778, DSM_POL_VERTICAL, 27500},
    {"horizontal", "10714,H,22000", 10714, DSM_POL_HORIZONTAL, 22000},
    {"lower-case v", "11778,v,27500", 11778, DSM_POL_VERTICAL, 27500},
    {"lower-case h", "11778,h,27500", 11778, DSM_POL_HORIZONTAL, 27500},
    {"other letter", "11778,X,27500", 11778, DSM_POL_OTHER, 27500},
    {"circular letter", "12054,L,27500", 12054, DSM_POL_OTHER, 27500},
    {"two letters", "11778,HV,27500", 11778, DSM_POL_OTHER, 27500},
    {"empty polarisation", "11778,,27500", 11778, DSM_POL_OTHER, 27500},
    {"no comma: frequency only", "11778", 11778, DSM_POL_OTHER, 0},
    {"one comma: frequency and polarisation", "11778,H", 11778, DSM_POL_HORIZONTAL, 0},
    {"spaces around every field", " 11778 ,  V , 27500  ", 11778, DSM_POL_VERTICAL, 27500},
    {"tabs around the fields", "11778\t,\tH\t,\t27500", 11778, DSM_POL_HORIZONTAL, 27500},
    {"extra field ignored", "11778,V,27500,3/4", 11778, DSM_POL_VERTICAL, 27500},
    {"frequency without digits", "abc,H,27500", 0, DSM_POL_HORIZONTAL, 27500},
    {"negative frequency", "-11778,H,27500", 0, DSM_POL_HORIZONTAL, 27500},
    {"decimal point stops the number", "12.5,V,27500", 12, DSM_POL_VERTICAL, 27500},
    {"symbol rate without digits", "11778,V,fast", 11778, DSM_POL_VERTICAL, 0},
    {"symbol rate stops at a space inside", "11778,V,275 00", 11778, DSM_POL_VERTICAL, 275},
    {"frequency beyond 32 bits is clamped", "99999999999,V,1", 0xFFFFFFFFu, DSM_POL_VERTICAL, 1},
    {"empty value", "", 0, DSM_POL_OTHER, 0},
    {"commas only", ",,", 0, DSM_POL_OTHER, 0},
};

TEST(DsmTransponderLine, FieldsFollowTheLineRules) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.what);
        const Transponder t = ParseTransponderLine(c.value, 7);
        EXPECT_EQ(t.line_index, 7);
        EXPECT_EQ(t.frequency, c.frequency);
        EXPECT_EQ(t.polarisation, c.polarisation);
        EXPECT_EQ(t.symbol_rate, c.symbol_rate);
    }
}

struct IntCase {
    const char* what;
    const char* text;
    int expected;
};

const IntCase kIntCases[] = {
    {"missing key", "[S]\nother=1\n", 0xFFFF},
    {"missing section", "[T]\nk=5\n", 0xFFFF},
    {"plain number", "[S]\nk=42\n", 42},
    {"spaces around", "[S]\n  k  =   42   \n", 42},
    {"trailing garbage", "[S]\nk=12abc\n", 12},
    {"no digits", "[S]\nk=abc\n", 0},
    {"empty value", "[S]\nk=\n", 0},
    {"negative", "[S]\nk=-3\n", -3},
    {"beyond int range is clamped", "[S]\nk=99999999999\n", 2147483647},
    {"case of names", "[s]\nK=9\n", 9},
    {"first match wins", "[S]\nk=1\nk=2\n", 1},
    {"first section wins", "[S]\nk=1\n[S]\nk=2\n", 1},
    {"later section still searched", "[S]\nx=1\n[S]\nk=2\n", 2},
    {"leading blanks before section and key", "   [S]\n\t k=8\n", 8},
    {"crlf line ends", "[S]\r\nk=11\r\n", 11},
    {"line without equals sign ignored", "[S]\nk\nk=4\n", 4},
    {"key before any section ignored", "k=3\n[S]\n", 0xFFFF},
    {"section without closing bracket", "[S\nk=6\n", 6},
    {"value holds an equals sign", "[S]\nk=5=6\n", 5},
};

TEST(DsmIniLines, IntegerKeysReadAsDescribed) {
    for (const IntCase& c : kIntCases) {
        SCOPED_TRACE(c.what);
        const detail::IniLines ini(c.text);
        EXPECT_EQ(ini.ReadInt("S", "k"), c.expected);
    }
}

TEST(DsmIniLines, TextKeysAreTrimmedAndMissingOnesEmpty) {
    const detail::IniLines ini("[S]\nname =  Astra 1  \nvalue= a=b \n");
    EXPECT_EQ(ini.ReadText("s", "NAME"), "Astra 1");
    EXPECT_EQ(ini.ReadText("S", "value"), "a=b");
    EXPECT_EQ(ini.ReadText("S", "missing"), "");
    EXPECT_FALSE(ini.Find("S", "missing").has_value());
}

struct FileCase {
    const char* what;
    const char* text;
    bool has_satellite;
    uint16_t number;
    const char* name;
    std::vector<Transponder> transponders;
};

const FileCase kFileCases[] = {
    {"number, name and lines",
     "[SATTYPE]\n1=3\n2=Hot Bird 13E\n[DVB]\n0=2\n1=10719,V,27500\n2=10758,h,29900\n", true, 3,
     "Hot Bird 13E",
     {{0, 10719, 27500, DSM_POL_VERTICAL}, {1, 10758, 29900, DSM_POL_HORIZONTAL}}},
    {"name without number gives number 0", "[SATTYPE]\n2=Astra 19.2E\n[DVB]\n0=1\n1=11720,H,27500\n",
     true, 0, "Astra 19.2E", {{0, 11720, 27500, DSM_POL_HORIZONTAL}}},
    {"number without name gives an empty name", "[SATTYPE]\n1=12\n", true, 12, "", {}},
    {"neither number nor name", "[SATTYPE]\n3=x\n[DVB]\n0=1\n1=11720,H,27500\n", false, 0, "", {}},
    {"empty name and no number", "[SATTYPE]\n2=\n", false, 0, "", {}},
    {"empty file", "", false, 0, "", {}},
    {"count 3 with keys 1 and 3 keeps the gap",
     "[SATTYPE]\n1=1\n[DVB]\n0=3\n1=11000,V,1000\n3=12000,H,2000\n", true, 1, "",
     {{0, 11000, 1000, DSM_POL_VERTICAL}, {2, 12000, 2000, DSM_POL_HORIZONTAL}}},
    {"empty line value skipped",
     "[SATTYPE]\n1=1\n[DVB]\n0=2\n1=\n2=12000,V,2000\n", true, 1, "",
     {{1, 12000, 2000, DSM_POL_VERTICAL}}},
    {"keys beyond the count ignored",
     "[SATTYPE]\n1=1\n[DVB]\n0=1\n1=11000,V,1000\n2=12000,H,2000\n", true, 1, "",
     {{0, 11000, 1000, DSM_POL_VERTICAL}}},
    {"missing count reads every key up to 0xFFFF",
     "[SATTYPE]\n1=1\n[DVB]\n65535=11000,V,1000\n65536=12000,H,2000\n", true, 1, "",
     {{65534, 11000, 1000, DSM_POL_VERTICAL}}},
    {"count 0", "[SATTYPE]\n1=1\n[DVB]\n0=0\n1=11000,V,1000\n", true, 1, "", {}},
    {"negative count", "[SATTYPE]\n1=1\n[DVB]\n0=-4\n1=11000,V,1000\n", true, 1, "", {}},
    {"malformed count reads as 0", "[SATTYPE]\n1=1\n[DVB]\n0=many\n1=11000,V,1000\n", true, 1, "",
     {}},
    {"malformed number reads as 0", "[SATTYPE]\n1=first\n2=X\n", true, 0, "X", {}},
    {"keys in any order come out in key order",
     "[SATTYPE]\n1=1\n[DVB]\n0=2\n2=12000,H,2000\n1=11000,V,1000\n", true, 1, "",
     {{0, 11000, 1000, DSM_POL_VERTICAL}, {1, 12000, 2000, DSM_POL_HORIZONTAL}}},
    {"first of two equal keys wins, even when empty",
     "[SATTYPE]\n1=1\n[DVB]\n0=1\n1=\n1=11000,V,1000\n", true, 1, "", {}},
    {"keys written with leading zeros do not match",
     "[SATTYPE]\n1=1\n[DVB]\n0=2\n01=11000,V,1000\n2=12000,H,2000\n", true, 1, "",
     {{1, 12000, 2000, DSM_POL_HORIZONTAL}}},
    {"case of section and key names",
     "[sattype]\n1=5\n2=Thor\n[dvb]\n0=1\n1=10778,v,24500\n", true, 5, "Thor",
     {{0, 10778, 24500, DSM_POL_VERTICAL}}},
    {"spaces everywhere",
     "  [ SATTYPE ]  \n  1 =  7 \n 2 =  Nilesat 7W  \n [DVB]\n 0 = 1\n  1 =  11747 , H , 27500 \n",
     true, 7, "Nilesat 7W", {{0, 11747, 27500, DSM_POL_HORIZONTAL}}},
    {"crlf file", "[SATTYPE]\r\n1=2\r\n2=Eutelsat\r\n[DVB]\r\n0=1\r\n1=11471,V,27500\r\n", true, 2,
     "Eutelsat", {{0, 11471, 27500, DSM_POL_VERTICAL}}},
    {"number wraps to 16 bits", "[SATTYPE]\n1=65537\n", true, 1, "", {}},
    {"satellite keys in the DVB section do not count", "[DVB]\n1=3\n2=Name\n", false, 0, "", {}},
};

TEST(DsmSatelliteFile, BuildsOneSatelliteByTheFileRules) {
    for (const FileCase& c : kFileCases) {
        SCOPED_TRACE(c.what);
        const auto sat = ParseSatelliteFile(c.text);
        ASSERT_EQ(sat.has_value(), c.has_satellite);
        if (!sat) continue;
        EXPECT_EQ(sat->number, c.number);
        EXPECT_EQ(sat->name, c.name);
        EXPECT_EQ(sat->transponders, c.transponders);
    }
}

TEST(DsmSatelliteFile, HugeCountCostsNoMoreThanThePresentKeys) {
    // A count near INT_MAX must not walk two billion keys.
    const auto sat = ParseSatelliteFile("[SATTYPE]\n1=1\n[DVB]\n0=2147483647\n1=11000,V,1000\n");
    ASSERT_TRUE(sat.has_value());
    ASSERT_EQ(sat->transponders.size(), 1u);
    EXPECT_EQ(sat->transponders[0].frequency, 11000u);
}

}  // namespace
}  // namespace satlist
