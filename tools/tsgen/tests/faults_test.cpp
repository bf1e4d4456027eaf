// Each injected fault shows up in tshark as the fault it names, and a clean stream shows none.

#include <gtest/gtest.h>

#include "test_support.h"
#include "tsgen/packetizer.h"

namespace tsgen {
namespace {

using nlohmann::json;

// A multiplex whose NIT is large enough to span several packets.
json FaultMux() {
    json j = test::SmallMux();
    json list = json::array();
    for (int i = 1; i < 30; ++i) {
        json sat = {{"frequency_mhz", 10700 + 20 * i}, {"orbital_position", 19.2}, {"polarization", "h"},
                    {"symbol_rate_ksps", 27500}};
        list.push_back({{"transport_stream_id", i}, {"satellite", sat}});
    }
    j["nit"] = {{"network_id", 1}, {"transport_streams", list}};
    j["intervals"] = {{"nit", 100}};
    return j;
}


size_t GoodNitSections(const std::filesystem::path& f) {
    size_t good = 0;
    for (const auto& v : test::TsharkValues(f, "mp2t.pid==0x10", "mpeg_sect.crc.status")) good += v == "1";
    return good;
}

TEST(FaultTest, EachFaultShowsUpAsItself) {
    TSGEN_REQUIRE_TOOL("tshark");
    struct Case {
        const char* name;
        json fault;
        const char* filter;
    };
    const Case cases[] = {
        {"continuity jump", {{"kind", "continuity_jump"}, {"pid", 257}, {"start", 0.4}, {"count", 2}, {"interval", 0.2}},
         "mp2t.cc.drop && mp2t.pid==0x101"},
        {"wrong CRC", {{"kind", "wrong_crc"}, {"table", "pat"}, {"start", 0.3}}, "mpeg_pat && mpeg_sect.crc.status==0"},
        {"section length overrun", {{"kind", "section_length_overrun"}, {"table", "pat"}, {"start", 0.3}}, "_ws.malformed && mp2t.pid==0"},
        {"pointer field overrun", {{"kind", "pointer_field_overrun"}, {"table", "pat"}, {"start", 0.3}}, "mp2t.pointer_too_large"},
        {"adaptation field length", {{"kind", "adaptation_field_length"}, {"pid", 257}, {"start", 0.5}},
         "_ws.malformed && mp2t.pid==0x101"},
        {"junk between packets", {{"kind", "junk"}, {"start", 0.5}, {"amount", 17}}, "mp2t.sync_byte != 0x47"},
        {"lost sync", {{"kind", "lost_sync"}, {"start", 0.5}, {"amount", 3}}, "mp2t.sync_byte != 0x47"},
        {"truncated section", {{"kind", "truncated_section"}, {"table", "nit"}, {"start", 0.3}}, nullptr},
    };
    test::TempDir dir;
    test::RenderFile(test::Parse(FaultMux()), 1.0, dir / "clean.ts");
    const size_t clean_starts = test::TsharkCount(dir / "clean.ts", "mp2t.pid==0x10 && mp2t.pusi==1");
    ASSERT_GT(clean_starts, 5u);
    EXPECT_EQ(GoodNitSections(dir / "clean.ts"), clean_starts);

    for (const Case& c : cases) {
        json j = FaultMux();
        j["faults"] = json::array({c.fault});
        std::filesystem::path f = dir / (std::string(c.name) + ".ts");
        test::RenderFile(test::Parse(j), 1.0, f);
        if (c.filter) {
            EXPECT_EQ(test::TsharkCount(dir / "clean.ts", c.filter), 0u) << c.name << " in the clean stream";
            EXPECT_GT(test::TsharkCount(f, c.filter), 0u) << c.name;
        } else {
            // A section cut short is never completed: one start fewer ends in a good CRC.
            size_t starts = test::TsharkCount(f, "mp2t.pid==0x10 && mp2t.pusi==1");
            EXPECT_LT(GoodNitSections(f), starts) << c.name;
        }
    }
}

TEST(FaultTest, PacketFaultsKeepOrBreakTheGridAsTheyShould) {
    TSGEN_REQUIRE_TOOL("tshark");
    struct Case {
        const char* kind;
        uint32_t amount;
        size_t damaged_frames;  // frames with a bad sync byte; 0 = at least one
        bool aligned;
    };
    for (Case c : {Case{"lost_sync", 3, 3, true}, Case{"junk", 17, 0, false}, Case{"continuity_jump", 5, 0, true}}) {
        test::TempDir dir;
        json j = test::SmallMux();
        j["faults"] = {{{"kind", c.kind}, {"amount", c.amount}, {"start", 0.5}, {"pid", 257}}};
        test::RenderFile(test::Parse(j), 1.0, dir / "f.ts");
        auto size = std::filesystem::file_size(dir / "f.ts");
        EXPECT_EQ(size % kPacketSize == 0, c.aligned) << c.kind;
        size_t bad = test::TsharkCount(dir / "f.ts", "mp2t.sync_byte != 0x47");
        if (c.damaged_frames) {
            EXPECT_EQ(bad, c.damaged_frames) << c.kind;
        } else if (!c.aligned) {
            EXPECT_GT(bad, 0u) << c.kind;
        } else {
            EXPECT_EQ(bad, 0u) << c.kind;
        }
    }
}

}  // namespace
}  // namespace tsgen
