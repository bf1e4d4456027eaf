// ca_pmt objects built from programme map sections.

#include <gtest/gtest.h>

#include "pmt_builder.h"
#include "protocol.h"

namespace camvel {
namespace {

using test::CaDescriptor;
using test::Pmt;
using test::Stream;

std::vector<uint8_t> Filler(uint8_t tag, size_t total) {
    std::vector<uint8_t> d = {tag, uint8_t(total - 2)};
    d.resize(total, 0x55);
    return d;
}

struct CaPmtCase {
    const char* name;
    std::vector<uint8_t> section;
    std::vector<uint8_t> expected;
    std::vector<uint16_t> ca_ids;
};

const std::vector<CaPmtCase>& Cases() {
    static const std::vector<CaPmtCase> cases = {
        {"programme-level CA descriptors move to every stream",
         Pmt(0x0101, CaDescriptor(0x4900, 0x1FF0), {{2, 0x111, {}}, {3, 0x112, {}}}),
         {0x03, 0x01, 0x01, 0xCB, 0x00, 0x00,
          0x02, 0xE1, 0x11, 0x00, 0x07, 0x01, 0x09, 0x04, 0x49, 0x00, 0xFF, 0xF0,
          0x03, 0xE1, 0x12, 0x00, 0x07, 0x01, 0x09, 0x04, 0x49, 0x00, 0xFF, 0xF0},
         {0x4900}},
        {"stream-level CA descriptors stay on their stream, other descriptors go",
         Pmt(0x0202, {}, {{2, 0x121, CaDescriptor(0x0B00, 0x1FF1)},
                          {4, 0x122, {0x0A, 0x04, 'e', 'n', 'g', 0}}}),
         {0x03, 0x02, 0x02, 0xCB, 0x00, 0x00,
          0x02, 0xE1, 0x21, 0xF0, 0x07, 0x01, 0x09, 0x04, 0x0B, 0x00, 0xFF, 0xF1,
          0x04, 0xE1, 0x22, 0xF0, 0x00},
         {}},
        {"a stream's own CA descriptors win over the programme's",
         Pmt(0x0303, CaDescriptor(0x4900, 0x1FF0),
             {{2, 0x131, CaDescriptor(0x4901, 0x1FF2)}, {3, 0x132, {}}}),
         {0x03, 0x03, 0x03, 0xCB, 0x00, 0x00,
          0x02, 0xE1, 0x31, 0xF0, 0x07, 0x01, 0x09, 0x04, 0x49, 0x01, 0xFF, 0xF2,
          0x03, 0xE1, 0x32, 0x00, 0x07, 0x01, 0x09, 0x04, 0x49, 0x00, 0xFF, 0xF0},
         {0x4900}},
        {"only the first video stream is kept",
         Pmt(0x0404, {}, {{1, 0x141, {}}, {2, 0x142, {}}, {3, 0x143, {}}}),
         {0x03, 0x04, 0x04, 0xCB, 0x00, 0x00, 0x01, 0xE1, 0x41, 0xF0, 0x00,
          0x03, 0xE1, 0x43, 0xF0, 0x00},
         {}},
        {"a section longer than 1020 bytes is cut there",
         Pmt(0x0505, {}, {{3, 0x151, Filler(0x80, 250)}, {3, 0x152, Filler(0x80, 250)},
                          {3, 0x153, Filler(0x80, 250)}, {3, 0x154, Filler(0x80, 250)},
                          {3, 0x155, Filler(0x80, 250)}}),
         {0x03, 0x05, 0x05, 0xCB, 0x00, 0x00, 0x03, 0xE1, 0x51, 0xF0, 0x00,
          0x03, 0xE1, 0x52, 0xF0, 0x00, 0x03, 0xE1, 0x53, 0xF0, 0x00},
         {}},
    };
    return cases;
}

TEST(CaPmt, BuildsTheObjectOfEachSection) {
    for (const CaPmtCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> ids;
        std::string why;
        const auto body = BuildCaPmt(c.section, kListOnly, &ids, &why);
        ASSERT_TRUE(body.has_value()) << why;
        EXPECT_EQ(*body, c.expected);
        EXPECT_EQ(ids, c.ca_ids);
    }
}

TEST(CaPmt, ObjectCarriesATwoByteLength) {
    const auto body = BuildCaPmt(Cases()[3].section, kListOnly, nullptr, nullptr);
    ASSERT_TRUE(body);
    const Bytes apdu = BuildApdu(kCaPmt, *body);
    ASSERT_GE(apdu.size(), 6u);
    EXPECT_EQ(Bytes(apdu.begin(), apdu.begin() + 6),
              (Bytes{0x9F, 0x80, 0x32, 0x82, 0x00, uint8_t(body->size())}));
}

TEST(CaPmt, RemembersAtMostElevenCaSystems) {
    std::vector<uint8_t> info;
    for (uint16_t id = 0x4900; id < 0x4900 + 13; ++id) {
        const auto d = CaDescriptor(id, 0x1FF0);
        info.insert(info.end(), d.begin(), d.end());
    }
    std::vector<uint16_t> ids;
    ASSERT_TRUE(BuildCaPmt(Pmt(7, info, {{2, 0x100, {}}}), kListOnly, &ids, nullptr));
    ASSERT_EQ(ids.size(), kMaxCaIds);
    EXPECT_EQ(ids.front(), 0x4900);
    EXPECT_EQ(ids.back(), 0x4900 + 10);
}

TEST(CaPmt, RefusesSectionsThatDoNotParse) {
    auto overrun = Pmt(9, {}, {{2, 0x100, {0x0A, 0x04, 'e', 'n', 'g', 0}}});
    overrun[overrun.size() - 4 - 5] = 0x40;  // descriptor length past its loop
    auto long_length = Pmt(9, {}, {{2, 0x100, {}}});
    long_length[2] = 0xFF;  // section length past the data
    const struct {
        const char* name;
        std::vector<uint8_t> section;
    } bad[] = {
        {"too short", {0x02, 0xB0, 0x05, 0x00, 0x01}},
        {"descriptor past its loop", overrun},
        {"section length past the data", long_length},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_FALSE(BuildCaPmt(c.section, kListOnly, nullptr, &why));
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
}  // namespace camvel
