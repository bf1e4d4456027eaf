// The address file read at adapter start.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "adapter_harness.h"
#include "nelvaro/mac_file.h"

namespace nelvaro_test {
namespace {

struct MacFileCase {
    const char* name;
    std::optional<Bytes> content;  // nullopt: no file
    MacAddress expected;           // the adapter's permanent and current address
};

const MacFileCase kMacFileCases[] = {
    {"Missing", std::nullopt, kDefaultMacAddress},
    {"AllFF", Bytes(6, 0xFF), kDefaultMacAddress},
    {"AllZero", Bytes(6, 0x00), kDefaultMacAddress},
    {"Short", Bytes{0x00, 0x22, 0x33, 0x44, 0x55}, kDefaultMacAddress},
    {"Empty", Bytes{}, kDefaultMacAddress},
    {"Usable", Bytes{0x00, 0x22, 0x33, 0x44, 0x55, 0x66}, {0x00, 0x22, 0x33, 0x44, 0x55, 0x66}},
    {"LongerUsesFirstSix", Bytes{0x02, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x0A}, {0x02, 0x22, 0x33, 0x44, 0x55, 0x66}},
    {"OneFFByteIsEnough", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
};

class MacFile : public ::testing::TestWithParam<MacFileCase> {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("nelvaro_mac_" + std::to_string(::getpid()) + "_" + GetParam().name);
        std::filesystem::create_directories(dir_);
        path_ = dir_ / kMacFileName;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    std::filesystem::path path_;
};

TEST_P(MacFile, SetsTheStartAddressOnlyWhenUsable) {
    const MacFileCase& c = GetParam();
    if (c.content) {
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(c.content->data()), static_cast<std::streamsize>(c.content->size()));
    }
    AdapterHarness h(AdapterConfig{path_});
    EXPECT_EQ(h.adapter.Settings().permanentAddress, c.expected);
    EXPECT_EQ(h.adapter.Settings().currentAddress, c.expected);
    const bool usable = c.expected != kDefaultMacAddress;
    EXPECT_EQ(ReadMacFile(path_).has_value(), usable);
}

INSTANTIATE_TEST_SUITE_P(Adapter, MacFile, ::testing::ValuesIn(kMacFileCases),
                         CaseName());

TEST(MacFileDefault, NoFileConfiguredKeepsTheDefault) {
    AdapterHarness h;
    EXPECT_EQ(h.adapter.Settings().permanentAddress, (MacAddress{0x00, 0x01, 0x4C, 0x39, 0x00, 0xF0}));
}

}  // namespace
}  // namespace nelvaro_test
