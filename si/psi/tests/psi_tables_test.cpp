// The PSI section handlers on sections built by tsgen's table writers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/debug.h"
#include "psi_tables.h"
#include "tsgen/descriptors.h"
#include "tsgen/tables.h"

namespace psi {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint16_t kWantedCa = 0x4900;
constexpr std::uint16_t kOtherCa = 0x0500;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

PSIProgramInfo ZeroRecord() {
    PSIProgramInfo r;
    std::memset(&r, 0, sizeof r);
    return r;
}

TEST(ParsePat, SkipsTheNetworkEntryAndKeepsOrder) {
    tsgen::PatTable pat;
    pat.transport_stream_id = 0x1234;
    pat.programs = {{0, 0x0010}, {0x0101, 0x0100}, {0x0005, 0x1FF0}, {0x0102, 0x0110}};
    Records records;
    const auto sections = pat.Build();
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(ParsePat(sections[0], records), 0x1234);
    ASSERT_EQ(records.size(), 3u);
    const std::pair<std::uint16_t, std::uint16_t> expected[] = {{0x0101, 0x0100}, {0x0005, 0x1FF0}, {0x0102, 0x0110}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]->program_number, expected[i].first);
        EXPECT_EQ(records[i]->pmt_pid, expected[i].second);
        EXPECT_EQ(records[i]->video_pid, 0);
        EXPECT_EQ(records[i]->name[0], '\0');
    }
}

TEST(ParsePat, KeepsAtMost256Records) {
    tsgen::PatTable pat;
    for (std::uint16_t i = 1; i <= 250; ++i) pat.programs.push_back({i, static_cast<std::uint16_t>(0x100 + i)});
    Records records;
    ParsePat(pat.Build()[0], records);
    ParsePat(pat.Build()[0], records);
    EXPECT_EQ(records.size(), kMaxRecords);
}

struct PmtExpect {
    std::uint16_t video = 0;
    std::uint16_t audio[2] = {0, 0};
    std::vector<std::uint16_t> others;
    std::uint16_t scrambled = 0;
    std::uint16_t per_stream_ecm = 1;
    std::uint16_t ecm = 0, video_ecm = 0, audio_ecm = 0;
};

struct PmtCase {
    std::string name;
    Bytes program_descriptors;
    std::vector<tsgen::PmtTable::Stream> streams;
    PmtExpect expect;
};

const Bytes kNone;
const Bytes kAc3Desc = tsgen::Ac3Descriptor();

const std::vector<PmtCase> kPmtCases = {
    {"two MPEG-1 audio and AC-3: the AC-3 stream only among the others",
     kNone,
     {{2, 0x101, kNone}, {3, 0x102, kNone}, {3, 0x103, kNone}, {0x81, 0x104, kNone}},
     {0x101, {0x102, 0x103}, {0x104}, 0, 1, 0, 0x1FFF, 0x1FFF}},
    {"type 4 after type 3 carries the MPEG-2 flag",
     kNone,
     {{1, 0x101, kNone}, {3, 0x102, kNone}, {4, 0x103, kNone}},
     {0x101, {0x102, 0x2103}, {}, 0, 1, 0, 0x1FFF, 0x1FFF}},
    {"AC-3 first takes the first slot with its flag",
     kNone,
     {{0x81, 0x104, kNone}, {3, 0x102, kNone}},
     {0, {0x4104, 0x102}, {0x104}, 0, 1, 0, 0, 0x1FFF}},
    {"AC-3 in DVB form (type 6 with its descriptor)",
     kNone,
     {{2, 0x101, kNone}, {6, 0x105, kAc3Desc}},
     {0x101, {0x4105, 0}, {0x105}, 0, 1, 0, 0x1FFF, 0}},
    {"CA for another system in the program info loop",
     tsgen::CaDescriptor(kOtherCa, 0x0600),
     {{2, 0x101, kNone}, {3, 0x102, kNone}},
     {0x101, {0x102, 0}, {}, 1, 0, 0x1FFF, 0x1FFF, 0x1FFF}},
    {"CA for the wanted system in the program info loop",
     tsgen::CaDescriptor(kWantedCa, 0x0601),
     {{2, 0x101, kNone}, {3, 0x102, kNone}},
     {0x101, {0x102, 0}, {}, 1, 0, 0x0601, 0x0601, 0x0601}},
    {"the wanted system after another one",
     Cat({tsgen::CaDescriptor(kOtherCa, 0x0600), tsgen::CaDescriptor(kWantedCa, 0x0602)}),
     {{2, 0x101, kNone}, {3, 0x102, kNone}},
     {0x101, {0x102, 0}, {}, 1, 0, 0x0602, 0x0602, 0x0602}},
    {"one ECM per stream, the same for both: program-wide",
     kNone,
     {{2, 0x101, tsgen::CaDescriptor(kWantedCa, 0x0700)}, {3, 0x102, tsgen::CaDescriptor(kWantedCa, 0x0700)}},
     {0x101, {0x102, 0}, {}, 1, 0, 0x0700, 0x0700, 0x0700}},
    {"different ECMs per stream",
     kNone,
     {{2, 0x101, tsgen::CaDescriptor(kWantedCa, 0x0700)}, {3, 0x102, tsgen::CaDescriptor(kWantedCa, 0x0701)}},
     {0x101, {0x102, 0}, {}, 1, 1, 0, 0x0700, 0x0701}},
    // Neither video nor audio: no ECM was looked for, so nothing marks the program scrambled.
    {"other stream types; unknown ones below 0x80 ignored",
     kNone,
     {{8, 0x110, kNone}, {0x0D, 0x111, kNone}, {0x1B, 0x112, kNone}, {0x80, 0x113, kNone}, {0xC0, 0x114, kNone},
      {0x0F, 0x115, kNone}},
     {0, {0, 0}, {0x110, 0x111, 0x113, 0x114}, 0, 1, 0, 0, 0}},
    {"an entry with PID 0x1FFF ends the loop",
     kNone,
     {{2, 0x101, kNone}, {3, 0x1FFF, kNone}, {4, 0x103, kNone}},
     {0x101, {0, 0}, {}, 0, 1, 0, 0x1FFF, 0}},
    {"the last video stream wins",
     kNone,
     {{1, 0x101, kNone}, {2, 0x102, kNone}},
     {0x102, {0, 0}, {}, 0, 1, 0, 0x1FFF, 0}},
};

TEST(ParsePmt, StreamsAndConditionalAccess) {
    for (const auto& c : kPmtCases) {
        tsgen::PmtTable pmt;
        pmt.program_number = 7;
        pmt.pcr_pid = 0x1F0;
        pmt.program_descriptors = c.program_descriptors;
        pmt.streams = c.streams;
        auto r = ZeroRecord();
        ParsePmt(pmt.Build()[0], r, 0, kWantedCa);
        const auto& e = c.expect;
        EXPECT_EQ(r.pcr_pid, 0x1F0) << c.name;
        EXPECT_EQ(r.video_pid, e.video) << c.name;
        EXPECT_EQ(r.audio_pid[0], e.audio[0]) << c.name;
        EXPECT_EQ(r.audio_pid[1], e.audio[1]) << c.name;
        EXPECT_EQ(std::vector<std::uint16_t>(r.other_pids, r.other_pids + r.other_count), e.others) << c.name;
        EXPECT_EQ(r.scrambled, e.scrambled) << c.name;
        EXPECT_EQ(r.per_stream_ecm, e.per_stream_ecm) << c.name;
        EXPECT_EQ(r.ecm_pid, e.ecm) << c.name;
        EXPECT_EQ(r.video_ecm_pid, e.video_ecm) << c.name;
        EXPECT_EQ(r.audio_ecm_pid, e.audio_ecm) << c.name;
    }
}

TEST(ParsePmt, AnyCaSystemWhenZeroIsWanted) {
    tsgen::PmtTable pmt;
    pmt.program_descriptors = tsgen::CaDescriptor(kOtherCa, 0x0600);
    pmt.streams = {{2, 0x101, kNone}, {3, 0x102, kNone}};
    auto r = ZeroRecord();
    ParsePmt(pmt.Build()[0], r, 0, 0);
    EXPECT_EQ(r.ecm_pid, 0x0600);
    EXPECT_EQ(r.per_stream_ecm, 0);
}

TEST(ParsePmt, TeletextAndSubtitleEntries) {
    const std::vector<tsgen::TeletextEntry> ttx = {{"eng", 1, 100}, {"deu", 2, 888}};
    const std::vector<tsgen::SubtitlingEntry> subs = {{"fra", 0x10, 0x0102, 0x0304}, {"ita", 0x20, 5, 6}};
    tsgen::PmtTable pmt;
    pmt.streams = {{6, 0x120, tsgen::TeletextDescriptor(ttx)}, {6, 0x121, tsgen::SubtitlingDescriptor(subs)}};
    auto r = ZeroRecord();
    ParsePmt(pmt.Build()[0], r, 0, 0);
    ASSERT_EQ(r.teletext_count, 2);
    EXPECT_EQ(r.teletext[0].pid, 0x120);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.teletext[0].language), 3), "eng");
    EXPECT_EQ(r.teletext[0].teletext_type, 1);
    EXPECT_EQ(r.teletext[0].magazine, 1);
    EXPECT_EQ(r.teletext[0].page, 0x00);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.teletext[1].language), 3), "deu");
    EXPECT_EQ(r.teletext[1].teletext_type, 2);
    EXPECT_EQ(r.teletext[1].magazine, 0);  // magazine 8 is sent as 0
    EXPECT_EQ(r.teletext[1].page, 0x88);
    EXPECT_EQ(r.subtitle_pid, 0x121);
    ASSERT_EQ(r.subtitle_count, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.subtitles[0].language), 3), "fra");
    EXPECT_EQ(r.subtitles[0].subtitling_type, 0x10);
    EXPECT_EQ(r.subtitles[0].composition_page_id[0], 0x01);
    EXPECT_EQ(r.subtitles[0].composition_page_id[1], 0x02);
    EXPECT_EQ(r.subtitles[0].ancillary_page_id[1], 0x04);
    EXPECT_EQ(r.subtitles[1].subtitling_type, 0x20);
    EXPECT_EQ(std::vector<std::uint16_t>(r.other_pids, r.other_pids + r.other_count),
              (std::vector<std::uint16_t>{0x120, 0x121}));
}

TEST(ParsePmt, TeletextEntriesStopAtTen) {
    std::vector<tsgen::TeletextEntry> ttx(6);
    tsgen::PmtTable pmt;
    pmt.streams = {{6, 0x120, tsgen::TeletextDescriptor(ttx)}, {6, 0x121, tsgen::TeletextDescriptor(ttx)}};
    auto r = ZeroRecord();
    ParsePmt(pmt.Build()[0], r, 0, 0);
    EXPECT_EQ(r.teletext_count, 10);
    EXPECT_EQ(r.teletext[9].pid, 0x121);
}

TEST(ParsePmt, OtherPidsStopAt128) {
    tsgen::PmtTable pmt;
    for (std::uint16_t i = 0; i < 140; ++i) pmt.streams.push_back({0x80, static_cast<std::uint16_t>(0x200 + i), kNone});
    auto r = ZeroRecord();
    ParsePmt(pmt.Build()[0], r, 0, 0);
    EXPECT_EQ(r.other_count, 128);
    EXPECT_EQ(r.other_pids[127], 0x200 + 127);
}

TEST(ParsePmt, TracesVideoAndAudio) {
    tsgen::PmtTable pmt;
    pmt.streams = {{2, 0x101, kNone}, {4, 0x102, kNone}, {3, 0x103, kNone}, {0x81, 0x104, kNone}};
    auto r = ZeroRecord();
    platform::DebugCapture capture;
    ParsePmt(pmt.Build()[0], r, 3, 0);
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{
                                      "Moxana: 3: Video: type = 2 PID = 0x101\n",
                                      "Moxana: 3: Audio[0]: type = 4 PID = 0x2102\n",
                                      "Moxana: 3: Audio[1]: type = 3 PID = 0x103\n",
                                      "Moxana: 3: Audio[0]: type(Dolby AC3) = 129 PID = 0x2102\n",
                                  }));
}

Bytes Name(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Units that code page 936 lacks: each becomes 0xFF 0xFF.
Bytes Hangul(std::size_t units) {
    Bytes out;
    for (std::size_t i = 0; i < units; ++i) out.insert(out.end(), {0xAC, 0x00});
    return out;
}

struct NameCase {
    std::string label;
    Bytes name;
    std::string expected;
};

const std::vector<NameCase> kNames = {
    {"plain", Text("Sport 1"), "Sport 1"},
    {"two-byte form", Name({0x11, 0x4E, 0x2D, 0x65, 0x87}), "\xD6\xD0\xCE\xC4"},
    {"0x05 selector dropped", Cat({Name({0x05}), Text("Kanal")}), "Kanal"},
    {"control codes and C1 codes dropped", Name({'A', 0x86, 'B', 0x87, 0x0A, 'C', 0xE9}), "ABC\xE9"},
    {"at most 30 bytes", Text(std::string(40, 'x')), std::string(30, 'x')},
    {"two-byte form cut at 30 bytes", Cat({Name({0x11}), Hangul(20)}), std::string(28, '\xFF')},
};

TEST(ParseSdt, NamesTheRecordsOfItsServices) {
    for (const auto& c : kNames) {
        tsgen::SdtTable sdt;
        sdt.transport_stream_id = 1;
        const Bytes provider = Text("prov");
        sdt.services = {{5, false, false, 4, false, tsgen::ServiceDescriptor(1, provider, c.name)},
                        {9, false, false, 4, false, tsgen::ServiceDescriptor(1, provider, Text("Unknown"))}};
        Records records;
        records.push_back(std::make_unique<PSIProgramInfo>(ZeroRecord()));
        records[0]->program_number = 5;
        ParseSdt(sdt.Build()[0], records);
        EXPECT_EQ(std::string(records[0]->name), c.expected) << c.label;
        EXPECT_EQ(records[0]->name[31], '\0') << c.label;
    }
}

struct CatCase {
    std::string name;
    Bytes descriptors;
    std::uint16_t wanted;
    std::uint16_t emm;
};

const std::vector<CatCase> kCats = {
    {"wanted system", tsgen::CaDescriptor(kWantedCa, 0x0800), kWantedCa, 0x0800},
    {"another system only", tsgen::CaDescriptor(kOtherCa, 0x0800), kWantedCa, 0x1FFF},
    {"the last match wins", Cat({tsgen::CaDescriptor(kWantedCa, 0x0800), tsgen::CaDescriptor(kWantedCa, 0x0801)}),
     kWantedCa, 0x0801},
    {"any system", Cat({tsgen::CaDescriptor(kOtherCa, 0x0802), tsgen::CaDescriptor(kWantedCa, 0x0803)}), 0, 0x0803},
    {"no descriptors", {}, 0, 0x1FFF},
};

TEST(ParseCat, FindsTheEmmPid) {
    for (const auto& c : kCats) {
        tsgen::CatTable cat;
        cat.descriptors = c.descriptors;
        EXPECT_EQ(ParseCat(cat.Build()[0], c.wanted), c.emm) << c.name;
    }
}

// Every prefix of real sections, with section_length left claiming the whole: the handlers stop
// at the bytes they have (the address sanitizer sees any read past them).
TEST(SectionHandlers, StopAtTheEndOfTruncatedSections) {
    tsgen::PmtTable pmt;
    pmt.program_descriptors = tsgen::CaDescriptor(kWantedCa, 0x600);
    pmt.streams = {{2, 0x101, tsgen::CaDescriptor(kWantedCa, 0x700)},
                   {6, 0x120, tsgen::TeletextDescriptor(std::vector<tsgen::TeletextEntry>(3))},
                   {6, 0x121, tsgen::SubtitlingDescriptor(std::vector<tsgen::SubtitlingEntry>(2))}};
    tsgen::SdtTable sdt;
    sdt.services = {{1, false, false, 4, false, tsgen::ServiceDescriptor(1, Text("p"), Text("Name"))}};
    tsgen::PatTable pat;
    pat.programs = {{1, 0x100}, {2, 0x200}};
    tsgen::CatTable cat;
    cat.descriptors = tsgen::CaDescriptor(kWantedCa, 0x800);
    const Bytes sections[] = {pmt.Build()[0], sdt.Build()[0], pat.Build()[0], cat.Build()[0]};
    for (const auto& whole : sections) {
        for (std::size_t n = 0; n <= whole.size(); ++n) {
            const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            Records records;
            records.push_back(std::make_unique<PSIProgramInfo>(ZeroRecord()));
            records[0]->program_number = 1;
            ParsePat(prefix, records);
            ParsePmt(prefix, *records[0], 0, kWantedCa);
            ParseSdt(prefix, records);
            ParseCat(prefix, kWantedCa);
            EXPECT_LE(records[0]->other_count, kPSIMaxOtherPids);
        }
    }
}

// Lengths inside a section that claim more than it holds.
TEST(SectionHandlers, InnerLengthsPastTheSectionEnd) {
    tsgen::PmtTable pmt;
    pmt.streams = {{2, 0x101, kNone}, {6, 0x120, tsgen::TeletextDescriptor(std::vector<tsgen::TeletextEntry>(2))}};
    Bytes section = pmt.Build()[0];
    struct Patch {
        std::string name;
        std::size_t offset;
        std::uint8_t hi, lo;
    };
    // program_info_length, the first ES_info_length, the teletext stream's ES_info_length.
    for (const Patch& p : {Patch{"program info", 10, 0xFF, 0xFF}, Patch{"first ES info", 15, 0xFF, 0xFF},
                           Patch{"teletext ES info", 20, 0xF0, 0x40}}) {
        Bytes s = section;
        s[p.offset] = static_cast<std::uint8_t>((s[p.offset] & 0xF0) | (p.hi & 0x0F));
        s[p.offset + 1] = p.lo;
        auto r = ZeroRecord();
        ParsePmt(s, r, 0, 0);
        EXPECT_EQ(r.teletext_count, 0) << p.name;
    }
}

}  // namespace
}  // namespace psi
