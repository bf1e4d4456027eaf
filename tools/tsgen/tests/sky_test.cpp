// The default sky: the index has the shape the simulated card relies on, every description in
// it renders, and what ffprobe and tshark see in each stream agrees with the index.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "test_support.h"
#include "tsgen/description.h"
#include "tsgen/renderer.h"

namespace tsgen {
namespace {

using nlohmann::json;

const std::filesystem::path kSkyDir = std::filesystem::path(ZT_SOURCE_DIR) / "data" / "sky";

json Index() {
    std::ifstream in(kSkyDir / "sky.json");
    return json::parse(in, nullptr, false);
}

struct Entry {
    std::string file;
    bool satellite;
    int tsid;
    int index_in_network;  // satellite number, or -1 for cable
};

void PrintTo(const Entry& e, std::ostream* os) { *os << e.file; }

std::vector<Entry> Entries() {
    std::vector<Entry> out;
    json idx = Index();
    if (idx.is_discarded()) return out;
    int n = 0;
    for (const json& sat : idx["satellites"]) {
        for (const json& tp : sat["transponders"]) out.push_back({tp["file"], true, tp["transport_stream_id"], n});
        ++n;
    }
    for (const json& ch : idx["cable"]["channels"]) out.push_back({ch["file"], false, ch["transport_stream_id"], -1});
    return out;
}

TEST(SkyIndexTest, HasTheSatellitesTranspondersAndChannelsTheCardNeeds) {
    json idx = Index();
    ASSERT_FALSE(idx.is_discarded());
    ASSERT_GE(idx["satellites"].size(), 2u);
    std::set<double> positions;
    std::set<int> ports;
    int offset = 0;
    for (const json& sat : idx["satellites"]) {
        positions.insert(sat["orbital_position"].get<double>());
        ports.insert(sat["diseqc_port"].get<int>());
        EXPECT_TRUE(sat.contains("lnb"));
        EXPECT_GE(sat["transponders"].size(), 6u);
        for (const json& tp : sat["transponders"]) offset += tp.contains("offset_mhz");
    }
    EXPECT_EQ(positions.size(), idx["satellites"].size());
    EXPECT_EQ(ports.size(), idx["satellites"].size());
    EXPECT_EQ(offset, 1) << "one transponder sits off its nominal frequency";
    EXPECT_GE(idx["cable"]["channels"].size(), 4u);

    // Across the sky: every kind of service the player must handle.
    std::map<std::string, int> kinds;
    for (const Entry& e : Entries()) {
        auto d = LoadDescription(kSkyDir / e.file);
        ASSERT_TRUE(d) << d.error();
        EXPECT_GE(d->services.size(), 2u) << e.file;
        EXPECT_LE(d->services.size(), 6u) << e.file;
        EXPECT_EQ(d->transport_stream_id, e.tsid) << e.file;
        for (const ServiceSpec& s : d->services) {
            kinds["tv"] += s.service_type == 1;
            kinds["radio"] += s.service_type == 2;
            for (const CaEntry& c : s.ca) kinds["ca 0x4900"] += c.system_id == 0x4900;
            for (const StreamSpec& st : s.streams) {
                kinds["ac3"] += st.kind == StreamKind::kAc3;
                kinds["teletext"] += st.kind == StreamKind::kTeletext;
                kinds["subtitles"] += st.kind == StreamKind::kSubtitles;
                kinds["mpe"] += st.kind == StreamKind::kMpe;
            }
        }
    }
    for (const char* k : {"tv", "radio", "ca 0x4900", "ac3", "teletext", "subtitles", "mpe"})
        EXPECT_GT(kinds[k], 0) << k;
}

class SkyStreamTest : public ::testing::TestWithParam<Entry> {};

TEST_P(SkyStreamTest, RendersAndAgreesWithTheIndex) {
    const Entry& e = GetParam();
    auto d = LoadDescription(kSkyDir / e.file);
    ASSERT_TRUE(d) << d.error();
    test::TempDir dir;
    // Short and small: the pictures keep their size, so keep the stretch brief.
    test::RenderFile(*d, 0.8, dir / "s.ts");
    TSGEN_REQUIRE_TOOL("ffprobe");
    TSGEN_REQUIRE_TOOL("tshark");

    json probe = test::Ffprobe(dir / "s.ts");
    std::map<int, std::string> programs;
    for (const json& p : probe["programs"]) programs[p["program_id"]] = p["tags"].value("service_name", "");
    std::map<int, std::string> expected;
    for (const ServiceSpec& s : d->services) expected[s.service_id] = s.display_name;
    EXPECT_EQ(programs, expected) << e.file;

    json idx = Index();
    std::set<std::string> nit_freqs, want_freqs;
    std::string tsid_field;
    if (e.satellite) {
        const json& sat = idx["satellites"][static_cast<size_t>(e.index_in_network)];
        for (const json& tp : sat["transponders"]) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%g", tp["frequency_mhz"].get<double>() / 1000.0);
            want_freqs.insert(buf);
        }
        auto v = test::TsharkValues(dir / "s.ts", "dvb_nit", "mpeg_descr.sat_delivery.freq");
        nit_freqs.insert(v.begin(), v.end());
        auto pos = test::TsharkValues(dir / "s.ts", "dvb_nit", "mpeg_descr.sat_delivery.orbital_pos");
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", sat["orbital_position"].get<double>());
        EXPECT_EQ(std::set<std::string>(pos.begin(), pos.end()), std::set<std::string>{buf}) << e.file;
    } else {
        for (const json& ch : idx["cable"]["channels"]) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%g", ch["frequency_khz"].get<double>() / 1000.0);
            want_freqs.insert(buf);
        }
        auto v = test::TsharkValues(dir / "s.ts", "dvb_nit", "mpeg_descr.cable_delivery.freq");
        nit_freqs.insert(v.begin(), v.end());
    }
    EXPECT_EQ(nit_freqs, want_freqs) << e.file;
    auto tsid = test::TsharkValues(dir / "s.ts", "dvb_sdt", "dvb_sdt.tsid");
    ASSERT_FALSE(tsid.empty()) << e.file;
    EXPECT_EQ(std::stoi(tsid.front(), nullptr, 16), e.tsid) << e.file;
}

std::string EntryName(const ::testing::TestParamInfo<Entry>& info) {
    std::string n;
    for (char c : info.param.file) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(DefaultSky, SkyStreamTest, ::testing::ValuesIn(Entries()), EntryName);

}  // namespace
}  // namespace tsgen
