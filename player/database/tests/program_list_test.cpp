/*
 * Checks the binary program-list format by building receiver trees in memory, writing them with
 * SerializeReceiver and comparing the result with byte strings built by FileBytes, then reading
 * them back with ParseReceiver. Parsing yields the receiver tree plus a forms record. Handing that
 * record back to SerializeReceiver reproduces foreign encodings byte for byte, while the
 * one-argument writer emits the plain current-version encoding. Damaged and truncated inputs must
 * fail with an offset and a reason, and must leave the returned receiver empty. Tests that read
 * 8-bit text set the Western code page first and reset it to 0 afterwards.
 */
#include "database/program_list.h"

#include <gtest/gtest.h>

#include "file_bytes.h"
#include "platform/codepage.h"

namespace database {
namespace {

using database_test::FileBytes;

// Renders each byte as two uppercase hex digits and a space, so a failed comparison shows where
// the bytes differ; buf holds those three characters plus the terminating NUL.
std::string Hex(std::string_view bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

// Two satellites; the first with two transponders; the first transponder with two programs.
CReceiverAttr SampleTree() {
    // The stored records are copies, so s and t are reused for the second satellite and
    // transponder; AddTransponder and AddProgram name their parent by id, here satellite 0 and
    // transponder 0/0.
    CReceiverAttr r;
    CSatelliteAttr s;
    s.m_strName = "Astra";
    r.AddSatellite(s);
    s.m_strName = "Hotbird";
    r.AddSatellite(s);
    CTransponderAttr t;
    t.m_strName = "T0";
    r.AddTransponder(0, t);
    t.m_strName = "T1";
    r.AddTransponder(0, t);
    CProgramAttr p;
    p.SetName("One");
    r.AddProgram(0, 0, p);
    p.SetName("Two");
    r.AddProgram(0, 0, p);
    return r;
}

// Expected encoding of SampleTree: the first record of each class follows a declaration carrying
// its class name, and later records of that class follow a reference word instead: 0x8005 for the
// second program, 0x8003 for the second transponder, 0x8001 for the second satellite. Each
// record's children are written before its next sibling, and a transponder's program list comes
// before its two PID lists.
std::string SampleTreeBytes() {
    return FileBytes()
        .receiver(0x0102, 2)
        .u16(2)
        .declare("CSatelliteAttr").satellite(0, "Astra", 2)
        .u16(2)
        .declare("CTransponderAttr").transponder(0, 0, "T0", 2)
        .u16(2)
        .declare("CProgramAttr").program(0, 0, 0, "One")
        .u16(0x8005).program(0, 0, 1, "Two")
        .u16(0).u16(0)  // IP-data and available PID lists
        .u16(0x8003).transponder(0, 1, "T1", 0)
        .u16(0).u16(0).u16(0)
        .u16(0x8001).satellite(1, "Hotbird", 0)
        .u16(0);
}

TEST(ProgramList, EmptyDatabaseIs61Bytes) {
    const std::string bytes = SerializeReceiver(CReceiverAttr{});
    // The receiver header takes 59 bytes and the empty satellite list count 2 more, giving 61.
    EXPECT_EQ(bytes.size(), 61u);
    EXPECT_EQ(Hex(bytes), Hex(FileBytes().receiver(0x0102, 0).u16(0)));
    ParseResult parsed = ParseReceiver(bytes);
    ASSERT_TRUE(parsed.ok()) << parsed.error->Message();
    // The reader reports version 0x0102 although a default receiver has version 0, so the
    // expectation sets it.
    CReceiverAttr expected;
    expected.m_wVersion = 0x0102;
    EXPECT_EQ(parsed.receiver, expected);
}

TEST(ProgramList, TreeIsWrittenWithClassNamesFirstThenReferences) {
    EXPECT_EQ(Hex(SerializeReceiver(SampleTree())), Hex(SampleTreeBytes()));
}

TEST(ProgramList, TreeReadsBack) {
    ParseResult parsed = ParseReceiver(SampleTreeBytes());
    ASSERT_TRUE(parsed.ok()) << parsed.error->Message();
    CReceiverAttr expected = SampleTree();
    expected.m_wVersion = 0x0102;
    EXPECT_EQ(parsed.receiver, expected);
    // Nothing in it needs a stored form.
    EXPECT_EQ(SerializeReceiver(parsed.receiver, parsed.forms), SampleTreeBytes());
    // Plain input leaves no trailing bytes behind and no stored name form for the satellite.
    EXPECT_TRUE(parsed.forms.trailing.empty());
    EXPECT_FALSE(parsed.forms.satellites[0].name.has_value());
}

TEST(ProgramList, EveryProgramFieldHasItsPlace) {
    CReceiverAttr r;
    r.AddSatellite(CSatelliteAttr{});
    r.AddTransponder(0, CTransponderAttr{});
    CProgramAttr p;
    p.m_wServiceId = 0x0101;
    p.m_wPcrPid = 0x0102;
    p.m_wPmtPid = 0x0103;
    p.m_wVideoPid = 0x0104;
    p.m_wAudioPid1 = 0x0105;
    p.m_wAudioPid2 = 0x4106;
    p.m_byScrambled = 0x11;
    p.m_byTVFlag = 0x22;
    p.SetName("N");
    p.SetSecondName("SN");
    p.m_Teletext[0] = {0x0201, {'g', 'e', 'r'}, 0x02, 0x01, 0x88};
    p.m_Teletext[9] = {0x0209, {'f', 'r', 'a'}, 0x05, 0x07, 0x99};
    p.m_byTeletextCount = 0x0A;
    p.m_wSubtitlePid = 0x0301;
    p.m_Subtitle[0] = {{'e', 'n', 'g'}, 0x10, {0x12, 0x34}, {0x56, 0x78}};
    p.m_bySubtitleCount = 0x01;
    p.m_dwFavoriteMask = 0x80000001;
    r.AddProgram(0, 0, p);
    // AddProgram does not copy the audio track or the parental lock, as the records tests show, so
    // they are set on the stored copy; the transponder's IP-data fields are likewise set through
    // FindTransponder for the same reason.
    CProgramAttr& stored = *r.FindProgram(0, 0, 0);
    stored.m_byAudioTrack = 1;
    stored.m_dwParentalLock = 18;
    CTransponderAttr& t = *r.FindTransponder(0, 0);
    t.m_dwFrequency = 12345;
    t.m_dwSymbolRate = 27500;
    t.m_byPolarization = 2;
    t.m_dwIPDataFlag = 0x01020304;
    t.m_IPDataPids = {0x0500};
    t.m_AvailablePids = {0x0600, 0x0601};
    CSatelliteAttr& s = *r.FindSatellite(0);
    s.m_byDiSEqCPort = 4;
    s.m_byLNBType = 2;
    s.m_by22kTone = 1;
    s.m_byToneBurst = 1;
    s.m_dwHighOscillator = 10600;
    s.m_dwLowOscillator = 9750;
    r.m_abyReserved1 = {1, 2, 3, 4, 5, 6};
    r.m_dwReserved1 = 0x0A0B0C0D;
    r.m_nCurSatelliteId = 0;
    r.m_nCurTransponderId = 0;
    r.m_nCurProgramId = 0;
    r.m_anReserved = {7, 8, 9};
    r.m_adwReserved = {10, 11};
    r.m_abyReserved2 = {12, 13, 14};
    r.SetParentalPassword("pin");

    // Each teletext entry takes 8 bytes: the PID, then the fourth, fifth and third members of the
    // initializer, then the three language bytes. Entries 1 to 8 are zero, so 8 * 8 zero bytes
    // separate entries 0 and 9.
    FileBytes teletext;
    teletext.u16(0x0201).u8(0x01).u8(0x88).u8(0x02).raw("ger").zeros(8 * 8);
    teletext.u16(0x0209).u8(0x07).u8(0x99).u8(0x05).raw("fra");
    FileBytes subtitles;
    // Subtitle entries are also 8 bytes, with the language last; nine empty entries follow entry
    // 0, making ten in all.
    subtitles.u8(0x10).u8(0x12).u8(0x34).u8(0x56).u8(0x78).raw("eng").zeros(9 * 8);
    // Receiver header first, with the password bytes XORed with 0x6B, so the five unused zero
    // bytes appear as 0x6B; then one satellite, transponder and program, each after its list count
    // and class declaration. The name lengths 2 and 3 count each name's NUL.
    const std::string expected =
        FileBytes()
            .raw("\x01\x02\x03\x04\x05\x06").u32(0x0A0B0C0D).i32(0).i32(0).i32(0)
            .i32(7).i32(8).i32(9).u32(10).u32(11).raw("\x0C\x0D\x0E").u16(0x0102).u32(1)
            .u8('p' ^ 0x6B).u8('i' ^ 0x6B).u8('n' ^ 0x6B).raw(std::string(5, 0x6B))
            .u16(1).declare("CSatelliteAttr")
            .u8(4).u8(2).u8(1).u8(1).u32(10600).u32(9750).i32(0).text("Satellite").u32(1)
            .u16(1).declare("CTransponderAttr")
            .u32(12345).u32(27500).u8(2).u32(0x01020304).i32(0).i32(0).text("Transponder").u32(1)
            .u16(1).declare("CProgramAttr")
            .u16(0x0101).u16(0x0102).u16(0x0103).u16(0x0104).u16(0x0105).u16(0x4106)
            .u8(0x11).u8(0x22).u32(2).u32(3).raw(std::string("N\0SN\0", 5))
            .raw(teletext).u8(0x0A).u16(0x0301).raw(subtitles).u8(0x01)
            .i32(0).i32(0).i32(0).u32(0x80000001).u8(1).u32(18)
            .u16(1).u16(0x0500)
            .u16(2).u16(0x0600).u16(0x0601);
    EXPECT_EQ(Hex(SerializeReceiver(r)), Hex(expected));

    ParseResult parsed = ParseReceiver(expected);
    ASSERT_TRUE(parsed.ok()) << parsed.error->Message();
    // The writer stamps version 0x0102, so r matches the parsed tree only after the same version
    // is set.
    r.m_wVersion = 0x0102;
    EXPECT_EQ(parsed.receiver, r);
}

TEST(ProgramList, NameLengthsIncludeTheNul) {
    struct Case {
        size_t length;
        uint32_t stored;
    };
    // Stored lengths count the terminating NUL: an empty name is written as 1 and a 255-byte name
    // as 256, the largest length the reader accepts.
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{255, 256}}) {
        CReceiverAttr r;
        r.AddSatellite(CSatelliteAttr{});
        r.AddTransponder(0, CTransponderAttr{});
        CProgramAttr p;
        p.SetName(std::string(c.length, 'n'));
        r.AddProgram(0, 0, p);
        const std::string bytes = SerializeReceiver(r);
        const std::string expected = FileBytes()
                                         .receiver(0x0102, 1)
                                         .u16(1).declare("CSatelliteAttr")
                                         .satellite(0, "Satellite", 1)
                                         .u16(1).declare("CTransponderAttr")
                                         .transponder(0, 0, "Transponder", 1)
                                         .u16(1).declare("CProgramAttr")
                                         .program(0, 0, 0, std::string(c.length, 'n'))
                                         .u16(0).u16(0);
        EXPECT_EQ(Hex(bytes), Hex(expected)) << c.length;
        ParseResult parsed = ParseReceiver(bytes);
        ASSERT_TRUE(parsed.ok()) << parsed.error->Message();
        EXPECT_EQ(parsed.receiver.FindProgram(0, 0, 0)->Name(), std::string(c.length, 'n'));
    }
}

// A version 0x0101 header carries no password bytes, so the reader leaves the password at its
// default.
TEST(ProgramList, OldVersionHasNoPasswordBytes) {
    const std::string old = FileBytes().receiver(0x0101, 1).u16(1)
                                .declare("CSatelliteAttr").satellite(0, "S", 0).u16(0);
    ParseResult parsed = ParseReceiver(old);
    ASSERT_TRUE(parsed.ok()) << parsed.error->Message();
    EXPECT_EQ(parsed.receiver.m_wVersion, 0x0101);
    EXPECT_EQ(parsed.receiver.m_abyPassword, (std::array<uint8_t, 8>{}));
    ASSERT_NE(parsed.receiver.FindSatellite(0), nullptr);
    EXPECT_EQ(parsed.receiver.FindSatellite(0)->m_strName, "S");
    // The player stores the current version with the password; the preserving writer keeps it.
    EXPECT_EQ(Hex(SerializeReceiver(parsed.receiver)),
              Hex(FileBytes().receiver(0x0102, 1).u16(1)
                      .declare("CSatelliteAttr").satellite(0, "S", 0).u16(0)));
    // Passing the stored forms reproduces the old header byte for byte, without the password
    // bytes.
    EXPECT_EQ(Hex(SerializeReceiver(parsed.receiver, parsed.forms)), Hex(old));
}

// Files another writer of the format may produce: each is read, written back unchanged by the
// preserving writer, and written in the plain forms by the player's writer.
struct ForeignCase {
    const char* name;
    std::string bytes;
};

// Each case starts from a valid header and departs from the plain encoding in the way its label
// names; sat writes satellite 0 together with its class declaration.
std::vector<ForeignCase> ForeignCases() {
    const auto sat = [](FileBytes& f) -> FileBytes& {
        return f.declare("CSatelliteAttr").satellite(0, "A", 0);
    };
    std::vector<ForeignCase> cases;
    {
        FileBytes f;
        f.receiver(0x0102, 2).u16(2);
        // The second satellite is referenced through the long form, 0x7FFF followed by a 32-bit
        // reference, where the plain writer uses a 16-bit one.
        sat(f).u16(0).u16(0x7FFF).u32(0x80000001).satellite(1, "B", 0).u16(0);
        cases.push_back({"long class reference", f});
    }
    {
        FileBytes f;
        f.receiver(0x0102, 1).u16(1).declare("CSatelliteAttr");
        // These names are stored as 8-bit text, decoded through the system code page; the
        // transponder's empty 8-bit name must also round-trip.
        f.u8(0).u8(1).u8(0).u8(0).u32(11300).u32(11300).i32(0).text8("Caf\xE9").u32(1);
        f.u16(1).declare("CTransponderAttr");
        f.u32(0).u32(0).u8(0).u32(0).i32(0).i32(0).text8("").u32(0).u16(0).u16(0).u16(0);
        cases.push_back({"8-bit texts", f});
    }
    {
        FileBytes f;
        // The satellite list count is 0xFFFF followed by a 32-bit count of 1, in place of a 16-bit
        // count of 1.
        f.receiver(0x0102, 1).u16(0xFFFF).u32(1);
        sat(f).u16(0);
        cases.push_back({"escaped list count", f});
    }
    {
        FileBytes f;
        f.receiver(0x0102, 1).u16(1).declare("CSatelliteAttr");
        f.u8(0).u8(1).u8(0).u8(0).u32(11300).u32(11300).i32(0);
        // The satellite name uses the u16 length form the label names, holding a single 16-bit
        // 'A'.
        f.u8(0xFF).u16(0xFFFE).u8(0xFF).u16(1).u16('A').u32(0).u16(0);
        cases.push_back({"text length in a u16", f});
    }
    {
        FileBytes f;
        f.receiver(0x0102, 1).u16(1);
        sat(f).u16(1).declare("CTransponderAttr").transponder(0, 0, "T", 3).u16(3);
        // Three programs. The first name is "ab" with its NUL and an empty second name; the second
        // name is "cd" with no NUL; the third has bytes after its NUL. The later two each have a
        // one-byte second name. The transponder's IP-data list then uses an escaped count of 1
        // holding PID 0x100.
        f.declare("CProgramAttr").zeros(14).u32(3).u32(0).raw(std::string("ab\0", 3));
        f.program_tail(0, 0, 0);
        f.u16(0x8005).zeros(14).u32(2).u32(1).raw("cd").u8(0).program_tail(0, 0, 1);
        f.u16(0x8005).zeros(14).u32(5).u32(1).raw(std::string("e\0xyz", 5)).u8(0);
        f.program_tail(0, 0, 2);
        f.u16(0xFFFF).u32(1).u16(0x100).u16(0);
        cases.push_back({"names without or beyond their NUL, escaped PID count", f});
    }
    {
        FileBytes f;
        f.receiver(0x0102, 2).u16(2);
        // CSatelliteAttr is declared a second time for satellite 1 instead of being referenced.
        sat(f).u16(0).declare("CSatelliteAttr").satellite(1, "B", 0).u16(0);
        cases.push_back({"class declared again", f});
    }
    {
        FileBytes f;
        // The preserving writer must keep version 0x0200 and the four bytes after the record,
        // while the plain writer writes version 0x0102.
        f.receiver(0x0200, 0).u16(0).raw("tail");
        cases.push_back({"newer version, bytes after the record", f});
    }
    return cases;
}

TEST(ProgramList, ForeignFormsAreReproducedByThePreservingWriter) {
    platform::SetSystemCodePage(platform::kCodePageWestern);
    for (const ForeignCase& c : ForeignCases()) {
        SCOPED_TRACE(c.name);
        ParseResult parsed = ParseReceiver(c.bytes);
        ASSERT_TRUE(parsed.ok()) << parsed.error->Message();
        // Every case must be marked exact and reproduced by the preserving writer. Its plain form
        // must differ, yet parse to the same tree once the version is set to 0x0102, and must
        // itself round-trip under the preserving writer.
        EXPECT_TRUE(parsed.forms.exact);
        EXPECT_EQ(Hex(SerializeReceiver(parsed.receiver, parsed.forms)), Hex(c.bytes));
        const std::string plain = SerializeReceiver(parsed.receiver);
        EXPECT_NE(plain, c.bytes);
        ParseResult again = ParseReceiver(plain);
        ASSERT_TRUE(again.ok()) << again.error->Message();
        parsed.receiver.m_wVersion = 0x0102;
        EXPECT_EQ(again.receiver, parsed.receiver);
        EXPECT_EQ(SerializeReceiver(again.receiver, again.forms), plain);
    }
    // Resets the code page to 0 so that later tests start from it.
    platform::SetSystemCodePage(0);
}

TEST(ProgramList, EightBitTextIsReadThroughTheCodePage) {
    platform::SetSystemCodePage(platform::kCodePageWestern);
    // Case 1 is the 8-bit texts case; its byte 0xE9 under the Western code page becomes the UTF-8
    // bytes C3 A9.
    ParseResult parsed = ParseReceiver(ForeignCases()[1].bytes);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.receiver.FindSatellite(0)->m_strName, "Caf\xC3\xA9");
    EXPECT_EQ(parsed.receiver.FindTransponder(0, 0)->m_strName, "");
    platform::SetSystemCodePage(0);
}

TEST(ProgramList, EditedValuesWinOverStoredForms) {
    platform::SetSystemCodePage(platform::kCodePageWestern);
    // Case 4 holds the programs with unusual names. Renaming program 1 drops its stored form, so
    // the new name is written plainly and reads back without a stored form.
    ParseResult parsed = ParseReceiver(ForeignCases()[4].bytes);
    ASSERT_TRUE(parsed.ok());
    parsed.receiver.FindProgram(0, 0, 1)->SetName("new");
    const std::string written = SerializeReceiver(parsed.receiver, parsed.forms);
    ParseResult again = ParseReceiver(written);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.receiver.FindProgram(0, 0, 1)->Name(), "new");
    EXPECT_FALSE(again.forms.satellites[0].transponders[0].programs[1].name.has_value());
    // The untouched names keep their stored forms.
    EXPECT_TRUE(again.forms.satellites[0].transponders[0].programs[2].name.has_value());
    platform::SetSystemCodePage(0);
}

TEST(ProgramList, ReferenceToASupersededDeclarationIsNotExact) {
    FileBytes f;
    // CSatelliteAttr is declared twice, and satellite 2 uses 0x8001, the reference that
    // SampleTreeBytes uses for the first declaration; the file still parses, but forms.exact must
    // be false.
    f.receiver(0x0102, 3).u16(3).declare("CSatelliteAttr").satellite(0, "A", 0).u16(0);
    f.declare("CSatelliteAttr").satellite(1, "B", 0).u16(0);
    f.u16(0x8001).satellite(2, "C", 0).u16(0);
    ParseResult parsed = ParseReceiver(f);
    ASSERT_TRUE(parsed.ok()) << parsed.error->Message();
    EXPECT_FALSE(parsed.forms.exact);
}

struct DamagedCase {
    const char* name;
    std::string bytes;
    std::string error;
};

std::vector<DamagedCase> DamagedCases() {
    // A valid header and first satellite with a satellite list count of 2, so each fault appended
    // after head sits at offset head.size(), where the second entry is read.
    const std::string head = FileBytes().receiver(0x0102, 2).u16(2)
                                 .declare("CSatelliteAttr").satellite(0, "A", 0).u16(0);
    const std::string at_second = " at offset " + std::to_string(head.size());
    // Padding keeps the list counts plausible, so the reader gets as far as the fault.
    const std::string pad(64, '\0');
    // Header offsets: the receiver header takes 59 bytes and the 16-bit list count 2 more, so the
    // first declaration starts at 61; a count of 40 with nothing after it is rejected at 59, the
    // count's own position.
    std::vector<DamagedCase> cases = {
        {"empty file", "", "truncated receiver reserved bytes at offset 0"},
        {"class reference to nothing", head + FileBytes().u16(0x8007).str() + pad,
         "unknown class reference 0x8007" + at_second},
        {"class reference to a record", head + FileBytes().u16(0x8002).str() + pad,
         "unknown class reference 0x8002" + at_second},
        {"record written before", head + FileBytes().u16(0x0002).str() + pad,
         "repeated record in satellite list" + at_second},
        {"null reference", head + FileBytes().u16(0).str() + pad,
         "null reference in satellite list" + at_second},
        {"schema 1", FileBytes().receiver(0x0102, 1).u16(1).u16(0xFFFF).u16(1).u16(14)
                         .raw("CSatelliteAttr").raw(pad),
         "schema 1 of class CSatelliteAttr instead of 0 at offset 61"},
        {"unknown class", FileBytes().receiver(0x0102, 1).u16(1).declare("CSatelliteAttX").raw(pad),
         "unknown class name \"CSatelliteAttX\" at offset 61"},
        {"program in the satellite list",
         FileBytes().receiver(0x0102, 1).u16(1).declare("CProgramAttr").raw(pad),
         "unexpected class CProgramAttr in satellite list at offset 61"},
        {"more satellites than bytes", FileBytes().receiver(0x0102, 0).u16(40),
         "satellite list count 40 exceeds the data left at offset 59"},
    };
    {
        FileBytes f;
        f.receiver(0x0102, 1).u16(1).declare("CSatelliteAttr").satellite(0, "A", 1);
        f.u16(1).declare("CTransponderAttr").transponder(0, 0, "T", 1).u16(1);
        // The CProgramAttr declaration takes 18 bytes, three 16-bit words plus the 12-character
        // name, laid out as in the schema-1 case; 14 bytes of program fields precede the name
        // length, so the error points at the length field.
        const size_t at = f.str().size() + 18 + 14;
        f.declare("CProgramAttr").zeros(14).u32(257).u32(1).raw(std::string(300, 'x'));
        cases.push_back({"program name longer than its buffer", f,
                         "program name length 257 exceeds 256 at offset " + std::to_string(at)});
    }
    return cases;
}

TEST(ProgramList, DamagedFilesAreReportedWithOffsetAndReason) {
    for (const DamagedCase& c : DamagedCases()) {
        SCOPED_TRACE(c.name);
        ParseResult parsed = ParseReceiver(c.bytes);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error->Message(), c.error);
        // On any failure the returned receiver must be left empty, not partly filled.
        EXPECT_EQ(parsed.receiver, CReceiverAttr{});
    }
}

TEST(ProgramList, EveryTruncationIsReported) {
    // Every strict prefix of a valid file must fail, with an error offset no later than the cut
    // and a non-empty reason.
    const std::string whole = SerializeReceiver(SampleTree());
    for (size_t n = 0; n < whole.size(); ++n) {
        ParseResult parsed = ParseReceiver(std::string_view(whole).substr(0, n));
        ASSERT_FALSE(parsed.ok()) << "prefix of " << n << " bytes accepted";
        EXPECT_LE(parsed.error->offset, n);
        EXPECT_FALSE(parsed.error->reason.empty());
    }
}

}  // namespace
}  // namespace database
