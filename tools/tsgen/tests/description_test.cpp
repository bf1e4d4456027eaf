// Reading descriptions: defaults, raw name bytes, and errors that name the offending field.

#include <gtest/gtest.h>

#include "test_support.h"
#include "tsgen/description.h"
#include "tsgen/renderer.h"

namespace tsgen {
namespace {

using nlohmann::json;

TEST(DescriptionTest, ErrorsNameTheBadField) {
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        const char* error;
    };
    const Case cases[] = {
        {"stream type not a number", [](json& j) { j["services"][0]["streams"][0]["type"] = "video"; },
         "services[0].streams[0].type: expected a number"},
        {"third service's stream", [](json& j) {
             j["services"].push_back({{"service_id", 2}, {"pmt_pid", 300}, {"streams", json::array()}});
             j["services"].push_back({{"service_id", 3}, {"pmt_pid", 400},
                                      {"streams", {{{"type", true}, {"pid", 401}}}}});
         },
         "services[2].streams[0].type: expected a number"},
        {"missing pmt pid", [](json& j) { j["services"][0].erase("pmt_pid"); }, "services[0].pmt_pid: missing"},
        {"misspelt field", [](json& j) { j["services"][0]["nmae"] = "x"; }, "services[0].nmae: unknown field"},
        {"pid out of range", [](json& j) { j["services"][0]["streams"][1]["pid"] = 9000; },
         "services[0].streams[1].pid: out of range"},
        {"pid used twice", [](json& j) { j["services"][0]["streams"][1]["pid"] = 257; },
         "services[0].streams[1].pid: used twice"},
        {"bad hex name", [](json& j) { j["services"][0]["name_hex"] = "11zz"; },
         "services[0].name_hex: expected hexadecimal bytes"},
        {"bad language", [](json& j) { j["services"][0]["streams"][1]["language"] = "english"; },
         "services[0].streams[1].language: expected a three-letter language code"},
        {"bad time", [](json& j) { j["clock_start"] = "yesterday"; }, "clock_start: expected a UTC time"},
        {"bad polarization", [](json& j) {
             j["nit"] = {{"transport_streams", {{{"transport_stream_id", 1},
                                                 {"satellite", {{"frequency_mhz", 11000}, {"orbital_position", 19.2},
                                                                {"polarization", "x"}, {"symbol_rate_ksps", 27500}}}}}}};
         },
         "nit.transport_streams[0].satellite.polarization: expected one of h, v, l, r"},
        {"fault without table", [](json& j) { j["faults"] = {{{"kind", "wrong_crc"}}}; }, "faults[0]: table: missing"},
        {"unknown fault", [](json& j) { j["faults"] = {{{"kind", "meteor"}, {"pid", 257}}}; },
         "faults[0].kind: expected one of"},
        {"ip address", [](json& j) {
             j["services"][0]["streams"].push_back(
                 {{"type", 13}, {"pid", 600}, {"mpe", {{"datagrams", {{{"dst", "239.1.1"}}}}}}});
         },
         "services[0].streams[2].mpe.datagrams[0].dst: expected an IPv4 address"},
        {"missing pcap", [](json& j) {
             j["services"][0]["streams"].push_back({{"type", 13}, {"pid", 600}, {"mpe", {{"pcap", "/nonexistent.pcap"}}}});
         },
         "services[0].streams[2].mpe.pcap: cannot read"},
        {"not json", nullptr, "description: not valid JSON"},
    };
    for (const Case& c : cases) {
        json j = test::SmallMux();
        std::string text = j.dump();
        if (c.edit) {
            c.edit(j);
            text = j.dump();
        } else {
            text = "{\"services\": [";
        }
        auto r = ParseDescription(text);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": got \"" << r.error() << "\"";
    }
}

TEST(DescriptionTest, DefaultsFollowTheStreams) {
    json j = test::SmallMux();
    j["services"].push_back({{"service_id", 2}, {"pmt_pid", 512}, {"streams", {{{"type", 6}, {"ac3", true}, {"pid", 513}}}}});
    j["services"].push_back({{"service_id", 3}, {"pmt_pid", 768}, {"streams", {{{"type", 13}, {"pid", 769},
        {"mpe", {{"datagrams", {{{"dst", "239.1.1.1"}, {"payload", "hi"}}}}}}}}}});
    Description d = test::Parse(j);
    ASSERT_EQ(d.services.size(), 3u);
    struct Expect {
        uint16_t pcr;
        uint8_t type;
        StreamKind kind;
    };
    const Expect expect[] = {{257, 0x01, StreamKind::kVideo}, {513, 0x02, StreamKind::kAc3}, {0x1FFF, 0x0C, StreamKind::kMpe}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(d.services[i].pcr_pid, expect[i].pcr) << i;
        EXPECT_EQ(d.services[i].service_type, expect[i].type) << i;
        EXPECT_EQ(d.services[i].streams[0].kind, expect[i].kind) << i;
    }
    EXPECT_EQ(d.services[2].streams[0].mpe.datagrams[0].mac, (MacAddress{0x01, 0x00, 0x5E, 0x01, 0x01, 0x01}));
    EXPECT_EQ(d.clock_start, 1704110400) << "fixed default clock";
    EXPECT_TRUE(d.tdt);
    EXPECT_FALSE(d.cat);
}

TEST(DescriptionTest, RawNameBytesAreKeptAndHexNumbersRead) {
    json j = test::SmallMux();
    j["services"][0].erase("name");
    j["services"][0]["name_hex"] = "11 4e2d 6587";
    j["services"][0]["ca"] = {{{"system_id", "0x4900"}, {"ecm_pid", "0x1F0"}}};
    Description d = test::Parse(j);
    EXPECT_EQ(d.services[0].name, (Bytes{0x11, 0x4E, 0x2D, 0x65, 0x87}));
    EXPECT_EQ(d.services[0].ca[0].system_id, 0x4900);
    EXPECT_EQ(d.services[0].ca[0].pid, 0x1F0);
    EXPECT_TRUE(d.cat) << "a scrambled service brings a CAT";
}

TEST(DescriptionTest, ContentHashFollowsTheContent) {
    json a = test::SmallMux();
    json b = test::SmallMux();
    b["services"][0]["name"] = "Other";
    EXPECT_EQ(test::Parse(a).content_hash, test::Parse(json::parse(a.dump(2))).content_hash)
        << "formatting does not matter";
    EXPECT_NE(test::Parse(a).content_hash, test::Parse(b).content_hash);
}

TEST(DescriptionTest, RendererRefusesWhatCannotBeRendered) {
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        const char* error;
    };
    const Case cases[] = {
        {"mux rate too low", [](json& j) { j["mux_rate"] = 300000; }, "mux_rate: 300000 bit/s is below"},
        {"ECM on a stream PID", [](json& j) { j["services"][0]["ca"] = {{{"system_id", 1}, {"ecm_pid", 258}}}; },
         "already carries"},
    };
    for (const Case& c : cases) {
        json j = test::SmallMux();
        c.edit(j);
        Description d = test::Parse(j);
        auto r = StreamRenderer::Create(d);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": got \"" << r.error() << "\"";
    }
}

}  // namespace
}  // namespace tsgen
