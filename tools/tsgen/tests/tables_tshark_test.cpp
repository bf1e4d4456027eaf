// PSI/SI and IP data sections as tshark dissects them: every field the description set, and
// every section's CRC good.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "test_support.h"
#include <fstream>

#include "tsgen/bytes.h"
#include "tsgen/description.h"
#include "tsgen/mpe.h"

namespace tsgen {
namespace {

using nlohmann::json;

class TablesTest : public ::testing::Test {
protected:
    // One stream for the whole suite, rendered by the first test that runs.
    static void Render() {
        dir_ = std::make_unique<test::TempDir>();
        json j = test::SmallMux();
        j["clock_start"] = "2024-03-10T08:15:30Z";
        j["intervals"] = {{"nit", 500}, {"eit_schedule", 500}};
        auto& s = j["services"][0];
        s["ca"] = {{{"system_id", "0x4900"}, {"ecm_pid", 0x1F0}}};
        s["scrambling"] = {{"control", 2}};
        s["streams"][1]["ca"] = {{{"system_id", "0x0500"}, {"ecm_pid", 0x1F1}}};
        s["events"] = json::parse(R"([
            {"event_id": 11, "start": "2024-03-10T08:00:00Z", "duration": "00:30:00", "name": "Morning News",
             "text": "Headlines", "extended": {"items": [["Director", "Ann"]], "text": "More"}},
            {"event_id": 12, "start": "2024-03-10T08:30:00Z", "duration": 5400, "name": "Film"},
            {"event_id": 13, "start": "2024-03-10T14:00:00Z", "duration": 3600, "name": "Late"}])");
        j["services"].push_back({{"service_id", 0x22}, {"pmt_pid", 0x600}, {"name", "Data"}, {"type", 12},
                                 {"streams", {{{"type", 13}, {"pid", 0x601}, {"mpe", {{"interval_ms", 50}, {"datagrams", {
                                     {{"dst", "239.1.2.3"}, {"dst_port", 5004}, {"payload", "hello mpe"}},
                                     {{"dst", "192.168.1.7"}, {"mac", "00:11:22:33:44:55"}, {"dst_port", 6000}, {"payload_hex", "c0ffee"}}}}}}}}}});
        j["cat"] = {{"emm", {{{"system_id", "0x4900"}, {"emm_pid", 0x1E0}}}}};
        j["nit"] = json::parse(R"({"network_id": 12289, "name": "Zentavo Sat", "sections": 3, "transport_streams": [
            {"transport_stream_id": 4660, "satellite": {"frequency_mhz": 11757.25, "orbital_position": 19.2,
                "polarization": "v", "symbol_rate_ksps": 27500, "fec": "3/4"}},
            {"transport_stream_id": 2, "satellite": {"frequency_mhz": 12603, "orbital_position": 13.0, "east": true,
                "polarization": "h", "symbol_rate_ksps": 22000}},
            {"transport_stream_id": 3, "cable": {"frequency_khz": 346250, "symbol_rate_ksps": 6875, "modulation": "256qam"}},
            {"transport_stream_id": 4, "terrestrial": {"frequency_khz": 506000}}]})");
        j["tot"] = {{"offsets", {{{"country", "DEU"}, {"offset_minutes", 60}}}}};
        test::RenderFile(test::Parse(j), 1.2, *dir_ / "t.ts");
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void SetUp() override {
        TSGEN_REQUIRE_TOOL("tshark");
        if (!dir_) Render();
        ASSERT_TRUE(std::filesystem::exists(File())) << "the stream did not render";
    }
    static std::filesystem::path File() { return *dir_ / "t.ts"; }
    static std::set<std::string> Values(const std::string& filter, const std::string& field) {
        auto v = test::TsharkValues(File(), filter, field);
        return {v.begin(), v.end()};
    }
    using Set = std::set<std::string>;
    static std::unique_ptr<test::TempDir> dir_;
};

std::unique_ptr<test::TempDir> TablesTest::dir_;

TEST_F(TablesTest, EverySectionChecksOut) {
    Set status = Values("mpeg_sect.crc.status", "mpeg_sect.crc.status");
    EXPECT_EQ(status, Set{"1"});
    Set tables = Values("mpeg_sect.crc.status", "mpeg_sect.tid");
    for (const char* tid : {"0x00", "0x01", "0x02", "0x40", "0x42", "0x4e", "0x50", "0x73", "0x3e"})
        EXPECT_TRUE(tables.count(tid)) << tid;
}

TEST_F(TablesTest, FieldsCarryTheDescribedValues) {
    struct Case {
        const char* filter;
        const char* field;
        Set expected;
    };
    const Case cases[] = {
        {"mpeg_pat", "mpeg_pat.tsid", {"0x1234"}},
        {"mpeg_pat", "mpeg_pat.prog_num", {"0x0000", "0x0001", "0x0022"}},
        {"mpeg_pat", "mpeg_pat.prog_map_pid", {"0x0010", "0x0100", "0x0600"}},
        {"mpeg_pmt && mpeg_pmt.pg_num==1", "mpeg_pmt.pcr_pid", {"0x0101"}},
        {"mpeg_pmt && mpeg_pmt.pg_num==1", "mpeg_pmt.stream.elementary_pid", {"0x0101", "0x0102"}},
        {"mpeg_pmt && mpeg_pmt.pg_num==1", "mpeg_descr.ca.sys_id", {"0x4900", "0x0500"}},
        {"mpeg_pmt && mpeg_pmt.pg_num==1", "mpeg_descr.ca.pid", {"0x01f0", "0x01f1"}},
        {"mpeg_pmt && mpeg_pmt.pg_num==1", "mpeg_descr.lang.code", {"eng"}},
        {"mpeg_pmt && mpeg_pmt.pg_num==0x22", "mpeg_pmt.stream.type", {"0x0d"}},
        {"mpeg_pmt && mpeg_pmt.pg_num==0x22", "mpeg_descr.data_bcast_id.id", {"0x0005"}},
        {"mpeg_ca", "mpeg_descr.ca.sys_id", {"0x4900"}},
        {"mpeg_ca", "mpeg_descr.ca.pid", {"0x01e0"}},
        {"dvb_sdt", "dvb_sdt.tsid", {"0x1234"}},
        {"dvb_sdt", "dvb_sdt.original_nid", {"0x2345"}},
        {"dvb_sdt", "dvb_sdt.svc.id", {"0x0001", "0x0022"}},
        {"dvb_sdt", "mpeg_descr.svc.svc_name", {"Test One", "Data"}},
        {"dvb_sdt", "mpeg_descr.svc.provider_name", {"Zentavo"}},
        {"dvb_sdt", "mpeg_descr.svc.type", {"0x01", "0x0c"}},
        {"dvb_sdt", "dvb_sdt.svc.free_ca_mode", {"0x0001", "0x0000"}},
        {"dvb_nit", "dvb_nit.sid", {"0x3001"}},
        {"dvb_nit", "dvb_nit.sect_num", {"0", "1", "2"}},
        {"dvb_nit", "dvb_nit.last_sect_num", {"2"}},
        {"dvb_nit", "mpeg_descr.net_name.name", {"Zentavo Sat"}},
        {"dvb_nit", "dvb_nit.ts.id", {"0x1234", "0x0002", "0x0003", "0x0004"}},
        {"dvb_nit", "mpeg_descr.sat_delivery.freq", {"11.75725", "12.603"}},
        {"dvb_nit", "mpeg_descr.sat_delivery.orbital_pos", {"19.2", "13"}},
        {"dvb_nit", "mpeg_descr.sat_delivery.polarization", {"0x01", "0x00"}},
        {"dvb_nit", "mpeg_descr.sat_delivery.symbol_rate", {"27.5", "22"}},
        {"dvb_nit", "mpeg_descr.sat_delivery.fec_inner", {"0x03"}},
        {"dvb_nit", "mpeg_descr.cable_delivery.freq", {"346.25"}},
        {"dvb_nit", "mpeg_descr.cable_delivery.modulation", {"0x05"}},
        {"dvb_nit", "mpeg_descr.cable_delivery.sym_rate", {"6.875"}},
        {"dvb_nit", "mpeg_descr.terr_delivery.centre_freq", {"506000000"}},
        {"dvb_eit && mpeg_sect.tid==0x4e", "dvb_eit.evt.id", {"0x000b", "0x000c"}},
        {"dvb_eit && mpeg_sect.tid==0x4e", "dvb_eit.evt.running_status", {"0x0004", "0x0001"}},
        {"dvb_eit && mpeg_sect.tid==0x4e", "mpeg_descr.short_evt.name", {"Morning News", "Film"}},
        {"dvb_eit && mpeg_sect.tid==0x4e", "mpeg_descr.ext_evt.item_descr", {"Director"}},
        {"dvb_eit && mpeg_sect.tid==0x4e", "mpeg_descr.ext_evt.item", {"Ann"}},
        {"dvb_eit && mpeg_sect.tid==0x50", "dvb_eit.evt.id", {"0x000b", "0x000c", "0x000d"}},
        {"dvb_eit && mpeg_sect.tid==0x50", "dvb_eit.evt.start_time",
         {"Mar 10, 2024 08:00:00.000000000 UTC", "Mar 10, 2024 08:30:00.000000000 UTC", "Mar 10, 2024 14:00:00.000000000 UTC"}},
        {"dvb_eit && mpeg_sect.tid==0x50", "dvb_eit.evt.duration", {"0x003000", "0x013000", "0x010000"}},
        {"dvb_tdt", "dvb_tdt.utc_time", {"Mar 10, 2024 08:15:30.000000000 UTC"}},
        {"dvb_tot", "mpeg_descr.local_time_offset.country_code", {"DEU"}},
        {"dvb_data_mpe", "dvb_data_mpe.dst_mac", {"01:00:5e:01:02:03", "00:11:22:33:44:55"}},
        {"dvb_data_mpe", "ip.dst", {"239.1.2.3", "192.168.1.7"}},
        {"dvb_data_mpe", "udp.dstport", {"5004", "6000"}},
    };
    // One tshark run per filter, with every field asked of it.
    std::map<std::string, std::vector<std::string>> fields;
    for (const Case& c : cases) fields[c.filter].push_back(c.field);
    std::map<std::pair<std::string, std::string>, Set> seen;
    for (const auto& [filter, list] : fields) {
        for (const auto& row : test::Tshark(File(), filter, list))
            for (size_t k = 0; k < list.size(); ++k)
                for (auto& v : test::Split(row[k])) seen[{filter, list[k]}].insert(v);
    }
    for (const Case& c : cases) EXPECT_EQ((seen[{c.filter, c.field}]), c.expected) << c.filter << " / " << c.field;
}

TEST_F(TablesTest, EitSectionsFollowTheSegmentLayout) {
    std::set<std::pair<std::string, std::string>> sections;
    for (const auto& t : test::TsharkZip(File(), "dvb_eit", {"mpeg_sect.tid", "dvb_eit.sect_num", "dvb_eit.last_sect_num"}))
        sections.insert({t[0], t[1] + "/" + t[2]});
    // p/f: sections 0 and 1 of 1; schedule: one section per 3-hour segment up to 14:00 (segment 4).
    const std::set<std::pair<std::string, std::string>> expected{
        {"0x4e", "0/1"}, {"0x4e", "1/1"}, {"0x50", "0/32"}, {"0x50", "8/32"},
        {"0x50", "16/32"}, {"0x50", "24/32"}, {"0x50", "32/32"}};
    EXPECT_EQ(sections, expected);
}

TEST_F(TablesTest, DatagramsArriveWholeAndInOrder) {
    auto datagrams = test::TsharkZip(File(), "dvb_data_mpe", {"udp.dstport", "data.data"});
    ASSERT_GT(datagrams.size(), 15u);
    const std::map<std::string, std::string> payload{{"5004", "68656c6c6f206d7065"}, {"6000", "c0ffee"}};
    for (size_t i = 0; i < datagrams.size(); ++i) {
        EXPECT_EQ(datagrams[i][1], payload.at(datagrams[i][0])) << i;
        if (i > 0) {
            EXPECT_NE(datagrams[i][0], datagrams[i - 1][0]) << "alternating at " << i;
        }
    }
}

// Versions come from the description, and the EIT p/f version moves on when the present event
// changes while the stream runs.
TEST(VersionTest, TablesCarryTheirVersions) {
    TSGEN_REQUIRE_TOOL("tshark");
    test::TempDir dir;
    json j = test::SmallMux();
    j["clock_start"] = "2024-01-01T12:00:00Z";
    j["versions"] = {{"pat", 3}, {"sdt", 9}, {"eit", 30}};
    j["intervals"] = {{"eit_pf", 250}};
    j["services"][0]["pmt_version"] = 17;
    j["services"][0]["events"] = json::parse(R"([
        {"event_id": 1, "start": "2024-01-01T11:00:00Z", "duration": 3601, "name": "Ends a second in"},
        {"event_id": 2, "start": "2024-01-01T12:00:01Z", "duration": 3600, "name": "Next"},
        {"event_id": 3, "start": "2024-01-01T13:00:01Z", "duration": 3600, "name": "Later"}])");
    test::RenderFile(test::Parse(j), 2.0, dir / "v.ts");
    struct Case {
        const char* filter;
        const char* field;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {"mpeg_pat", "mpeg_pat.version", {"0x03"}},
        {"mpeg_pmt", "mpeg_pmt.version", {"0x11"}},
        {"dvb_sdt", "dvb_sdt.version", {"0x09"}},
        {"dvb_eit && mpeg_sect.tid==0x4e", "dvb_eit.version", {"0x1e", "0x1f"}},
    };
    for (const Case& c : cases) {
        auto v = test::TsharkValues(dir / "v.ts", c.filter, c.field);
        EXPECT_EQ(std::set<std::string>(v.begin(), v.end()), c.expected) << c.field;
    }
    // Before the change event 1 is present; after it event 2, with event 3 following.
    std::vector<std::string> present;
    for (const auto& t : test::TsharkZip(dir / "v.ts", "dvb_eit && mpeg_sect.tid==0x4e",
                                         {"dvb_eit.sect_num", "dvb_eit.version", "dvb_eit.evt.id"}))
        if (t[0] == "0") present.push_back(t[1] + ":" + t[2]);
    ASSERT_GE(present.size(), 2u);
    EXPECT_EQ(present.front(), "0x1e:0x0001");
    EXPECT_EQ(present.back(), "0x1f:0x0002");
}

// Datagrams taken from a capture file travel as they were captured.
TEST(MpeFromPcapTest, CapturedDatagramsAreSentInOrder) {
    TSGEN_REQUIRE_TOOL("tshark");
    test::TempDir dir;
    Bytes file;
    ByteWriter w(file);
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) w.U8(v >> (8 * i));
    };
    le32(0xA1B2C3D4);
    le32(0x00040002);
    le32(0);
    le32(0);
    le32(65535);
    le32(101);  // raw IPv4
    for (uint16_t port : {7001, 7002, 7003}) {
        UdpDatagram d;
        d.src_ip = 0x0A000001;
        d.dst_ip = 0xE0000105;  // 224.0.1.5
        d.dst_port = port;
        d.payload = Bytes(100, static_cast<uint8_t>(port));
        Bytes ip = BuildIpv4Udp(d);
        le32(0);
        le32(0);
        le32(static_cast<uint32_t>(ip.size()));
        le32(static_cast<uint32_t>(ip.size()));
        w.Append(ip);
    }
    test::WriteFile(dir / "in.pcap", file);
    json j = test::SmallMux();
    j["services"].push_back({{"service_id", 9}, {"pmt_pid", 0x900}, {"streams", {{{"type", 13}, {"pid", 0x901},
                             {"mpe", {{"pcap", "in.pcap"}, {"repeat", false}, {"interval_ms", 20}}}}}}});
    std::ofstream(dir / "d.json") << j.dump();
    auto d = LoadDescription(dir / "d.json");
    ASSERT_TRUE(d) << d.error();
    test::RenderFile(*d, 0.5, dir / "p.ts");
    auto datagrams = test::TsharkZip(dir / "p.ts", "dvb_data_mpe", {"dvb_data_mpe.dst_mac", "ip.dst", "udp.dstport"});
    const std::vector<std::vector<std::string>> expected{{"01:00:5e:00:01:05", "224.0.1.5", "7001"},
                                                         {"01:00:5e:00:01:05", "224.0.1.5", "7002"},
                                                         {"01:00:5e:00:01:05", "224.0.1.5", "7003"}};
    EXPECT_EQ(datagrams, expected) << "each datagram once, in capture order";
}

}  // namespace
}  // namespace tsgen
