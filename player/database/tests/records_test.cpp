/*
 * Tests the in-memory receiver tree, in which satellites hold transponders and transponders hold
 * programs, each addressed by ids that Add assigns as the lowest free one. Add copies only a
 * record's own settings and sets fresh ids and parent ids. Update keeps the target's id, its
 * children and some per-program state. Remove and Clear drop everything beneath the record. Calls
 * on missing ids return -1 or 0 and leave the tree unchanged; program names live in fixed buffers
 * and the parental password in eight code-page bytes.
 */
#include "database/records.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace database {
namespace {

// LowestFreeId returns the smallest non-negative id absent from the list, whatever the order,
// repeats or negative entries; for {0, 2, 3} that is 1.
TEST(LowestFreeId, Table) {
    struct Case {
        const char* name;
        std::vector<int32_t> ids;
        int32_t expected;
    };
    const Case cases[] = {
        {"empty list", {}, 0},
        {"dense", {0, 1, 2}, 3},
        {"gap at the start", {1, 2}, 0},
        {"gap in the middle", {0, 2, 3}, 1},
        {"unsorted", {3, 1, 0, 2}, 4},
        {"negative ids are not taken", {-1, 0}, 1},
        {"repeated ids count once", {0, 0, 1}, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LowestFreeId(c.ids), c.expected) << c.name;
    }
}

TEST(Records, Defaults) {
    const CReceiverAttr r;
    // Ids default to -1, which the tree operations treat as missing; version 0 stays until a
    // writer stamps one.
    EXPECT_EQ(r.m_nCurSatelliteId, -1);
    EXPECT_EQ(r.m_nCurTransponderId, -1);
    EXPECT_EQ(r.m_nCurProgramId, -1);
    EXPECT_EQ(r.m_anReserved, (std::array<int32_t, 3>{-1, -1, -1}));
    EXPECT_EQ(r.m_wVersion, 0);
    EXPECT_EQ(r.m_abyPassword, (std::array<uint8_t, 8>{}));
    const CSatelliteAttr s;
    EXPECT_EQ(s.m_byLNBType, 1);
    EXPECT_EQ(s.m_dwHighOscillator, 11300u);
    EXPECT_EQ(s.m_dwLowOscillator, 11300u);
    EXPECT_EQ(s.m_nSatelliteId, -1);
    EXPECT_EQ(s.m_strName, "Satellite");
    const CTransponderAttr t;
    EXPECT_EQ(t.m_nTransponderId, -1);
    EXPECT_EQ(t.m_nSatelliteId, -1);
    EXPECT_EQ(t.m_strName, "Transponder");
    const CProgramAttr p;
    EXPECT_EQ(p.Name(), "");
    EXPECT_EQ(p.m_nProgramId, -1);
    EXPECT_EQ(p.m_nTransponderId, -1);
    EXPECT_EQ(p.m_nSatelliteId, -1);
    EXPECT_EQ(p.m_dwParentalLock, 0u);
}

TEST(ProgramNames, AreCutAt255BytesAndAtAnEmbeddedNul) {
    CProgramAttr p;
    // The name buffer keeps 255 bytes plus a NUL, so 300 bytes are cut to 255; a NUL inside the
    // input ends the name at "ab".
    p.SetName(std::string(300, 'x'));
    EXPECT_EQ(p.Name(), std::string(255, 'x'));
    p.SetName(std::string("ab\0cd", 5));
    EXPECT_EQ(p.Name(), "ab");
    EXPECT_EQ(p.m_szName[3], '\0');  // nothing of the old name is left behind the NUL
    p.SetSecondName("second");
    EXPECT_EQ(p.SecondName(), "second");
}

// A receiver with satellites 0 and 1; satellite 0 has transponders 0 and 1; transponder 0/0 has
// programs 0 and 1.
class TreeTest : public ::testing::Test {
protected:
    // Satellites get ids 0 and 1, transponders 0 and 1 under satellite 0, and programs 0 and 1
    // under transponder 0/0.
    void SetUp() override {
        for (const char* name : {"Astra", "Hotbird"}) {
            CSatelliteAttr s;
            s.m_strName = name;
            tree.AddSatellite(s);
        }
        for (uint32_t f : {11778u, 12188u}) {
            CTransponderAttr t;
            t.m_dwFrequency = f;
            tree.AddTransponder(0, t);
        }
        for (const char* name : {"One", "Two"}) {
            CProgramAttr p;
            p.SetName(name);
            tree.AddProgram(0, 0, p);
        }
    }
    CReceiverAttr tree;
};

TEST_F(TreeTest, AddGivesLowestFreeIdsAndKeepsCounts) {
    EXPECT_EQ(tree.GetSatelliteCount(), 2u);
    EXPECT_EQ(tree.GetTransponderCount(0), 2u);
    EXPECT_EQ(tree.GetProgramCount(0, 0), 2u);
    ASSERT_NE(tree.FindProgram(0, 0, 1), nullptr);
    EXPECT_EQ(tree.FindProgram(0, 0, 1)->Name(), "Two");
    EXPECT_EQ(tree.FindProgram(0, 0, 1)->m_nSatelliteId, 0);
    EXPECT_EQ(tree.FindProgram(0, 0, 1)->m_nTransponderId, 0);
    EXPECT_EQ(tree.FindTransponder(0, 1)->m_nSatelliteId, 0);
    EXPECT_EQ(tree.FindSatellite(1)->m_strName, "Hotbird");
}

TEST_F(TreeTest, RemovedIdIsGivenOutAgain) {
    // Removing id 0 of {0, 1} and adding gives 0; the new record goes to the end of the list.
    ASSERT_EQ(tree.RemoveSatellite(0), 1);
    // The new satellite is appended, so the list order becomes Hotbird, then the new empty
    // satellite 0.
    EXPECT_EQ(tree.AddSatellite(CSatelliteAttr{}), 0);
    EXPECT_EQ(tree.m_Satellites.back().m_nSatelliteId, 0);
    EXPECT_EQ(tree.m_Satellites.front().m_strName, "Hotbird");

    // Removing 2 of 0..3 gives 2.
    ASSERT_EQ(tree.AddTransponder(0, CTransponderAttr{}), 0);  // satellite 0 is the new, empty one
    // Adds ids 1 to 3, so removing 2 leaves {0, 1, 3} and the next add fills 2; the programs under
    // transponder 0 repeat the same pattern.
    for (int i = 0; i < 3; ++i) tree.AddTransponder(0, CTransponderAttr{});
    ASSERT_EQ(tree.RemoveTransponder(0, 2), 1);
    EXPECT_EQ(tree.AddTransponder(0, CTransponderAttr{}), 2);
    ASSERT_EQ(tree.AddProgram(0, 0, CProgramAttr{}), 0);
    for (int i = 0; i < 3; ++i) tree.AddProgram(0, 0, CProgramAttr{});
    ASSERT_EQ(tree.RemoveProgram(0, 0, 2), 1);
    EXPECT_EQ(tree.AddProgram(0, 0, CProgramAttr{}), 2);
}

TEST_F(TreeTest, AddCopiesOnlyTheDescribedFields) {
    CSatelliteAttr s;
    s.m_byDiSEqCPort = 3;
    s.m_byLNBType = 2;
    s.m_by22kTone = 1;
    s.m_byToneBurst = 1;
    s.m_wSpare = 7;
    s.m_bySpare = 8;
    s.m_dwHighOscillator = 10600;
    s.m_dwLowOscillator = 9750;
    s.m_nSatelliteId = 40;
    s.m_dwTransponderCount = 5;
    s.m_strName = "Eutelsat";
    s.m_Transponders.emplace_back();
    // The requested id 40 is ignored: ids 0 and 1 are taken, so the new satellite gets 2, and its
    // transponder count and children are dropped while the other settings, spares included, are
    // kept.
    const int32_t id = tree.AddSatellite(s);
    EXPECT_EQ(id, 2);
    CSatelliteAttr expected = s;
    expected.m_nSatelliteId = 2;
    expected.m_dwTransponderCount = 0;
    expected.m_Transponders.clear();
    EXPECT_EQ(*tree.FindSatellite(2), expected);

    CTransponderAttr t;
    t.m_dwFrequency = 12500;
    t.m_dwSymbolRate = 27500;
    t.m_byPolarization = 2;
    t.m_dwIPDataFlag = 1;
    t.m_IPDataPids = {0x100};
    t.m_strName = "Trans0";
    t.m_Programs.emplace_back();
    t.m_dwProgramCount = 9;
    // The IP-data flag, the IP-data PIDs, the programs and the program count are not copied; both
    // ids come from the tree.
    ASSERT_EQ(tree.AddTransponder(2, t), 0);
    CTransponderAttr expected_t;
    expected_t.m_dwFrequency = 12500;
    expected_t.m_dwSymbolRate = 27500;
    expected_t.m_byPolarization = 2;
    expected_t.m_strName = "Trans0";
    expected_t.m_nTransponderId = 0;
    expected_t.m_nSatelliteId = 2;
    EXPECT_EQ(*tree.FindTransponder(2, 0), expected_t);
    EXPECT_EQ(tree.GetTransponderCount(2), 1u);

    CProgramAttr p;
    p.m_wServiceId = 0x1234;
    p.SetName("Das Erste");
    p.SetSecondName("ARD");
    p.m_wVideoPid = 0x101;
    p.m_Teletext[9].wPid = 0x104;
    p.m_byTeletextCount = 10;
    p.m_Subtitle[0].abyLanguage = {'d', 'e', 'u'};
    p.m_dwFavoriteMask = 0x5;
    p.m_byAudioTrack = 1;
    p.m_dwParentalLock = CProgramAttr::kParentalLocked;
    p.m_nProgramId = 77;
    // The audio track and parental lock are reset, and the ids become program 0 on transponder 0
    // of satellite 2.
    ASSERT_EQ(tree.AddProgram(2, 0, p), 0);
    CProgramAttr expected_p = p;
    expected_p.m_byAudioTrack = 0;
    expected_p.m_dwParentalLock = 0;
    expected_p.m_nProgramId = 0;
    expected_p.m_nTransponderId = 0;
    expected_p.m_nSatelliteId = 2;
    EXPECT_EQ(*tree.FindProgram(2, 0, 0), expected_p);
}

TEST_F(TreeTest, UpdateCopiesSettingsAndKeepsIdsAndChildren) {
    CSatelliteAttr s;
    s.m_strName = "Astra 2";
    s.m_dwLowOscillator = 9750;
    s.m_wSpare = 3;
    s.m_nSatelliteId = 1;  // would clash with the sibling
    // Update returns 1, keeps the target's id 0, its two transponders and their count, and takes
    // the other settings including m_wSpare.
    ASSERT_EQ(tree.UpdateSatellite(0, s), 1);
    const CSatelliteAttr* sat = tree.FindSatellite(0);
    ASSERT_NE(sat, nullptr);
    EXPECT_EQ(sat->m_strName, "Astra 2");
    EXPECT_EQ(sat->m_dwLowOscillator, 9750u);
    EXPECT_EQ(sat->m_wSpare, 3);
    EXPECT_EQ(sat->m_Transponders.size(), 2u);
    EXPECT_EQ(sat->m_dwTransponderCount, 2u);

    CTransponderAttr t;
    t.m_dwFrequency = 10714;
    t.m_dwSymbolRate = 22000;
    t.m_byPolarization = 1;
    t.m_strName = "renamed";
    t.m_dwIPDataFlag = 1;
    // As with Add, the IP-data flag is not taken, so it stays 0, and the two programs remain.
    ASSERT_EQ(tree.UpdateTransponder(0, 0, t), 1);
    const CTransponderAttr* tp = tree.FindTransponder(0, 0);
    ASSERT_NE(tp, nullptr);
    EXPECT_EQ(tp->m_dwFrequency, 10714u);
    EXPECT_EQ(tp->m_strName, "renamed");
    EXPECT_EQ(tp->m_dwIPDataFlag, 0u);
    EXPECT_EQ(tp->m_Programs.size(), 2u);

    // The audio track and parental lock set on the stored program survive the update, as does its
    // id 1.
    tree.FindProgram(0, 0, 1)->m_byAudioTrack = 1;
    tree.FindProgram(0, 0, 1)->m_dwParentalLock = CProgramAttr::kParentalLocked;
    CProgramAttr p;
    p.SetName("Three");
    p.m_dwFavoriteMask = 2;
    ASSERT_EQ(tree.UpdateProgram(0, 0, 1, p), 1);
    const CProgramAttr* pr = tree.FindProgram(0, 0, 1);
    EXPECT_EQ(pr->Name(), "Three");
    EXPECT_EQ(pr->m_dwFavoriteMask, 2u);
    EXPECT_EQ(pr->m_byAudioTrack, 1);
    EXPECT_EQ(pr->m_dwParentalLock, CProgramAttr::kParentalLocked);
    EXPECT_EQ(pr->m_nProgramId, 1);
}

TEST_F(TreeTest, RemoveAndClearDestroyEverythingBelow) {
    ASSERT_EQ(tree.ClearPrograms(0, 0), 1);
    EXPECT_EQ(tree.GetProgramCount(0, 0), 0u);
    EXPECT_TRUE(tree.FindTransponder(0, 0)->m_Programs.empty());
    EXPECT_EQ(tree.RemoveTransponder(0, 1), 1);
    EXPECT_EQ(tree.GetTransponderCount(0), 1u);
    // Removing satellite 0 also removes its transponders, so transponder 0/0 is gone although only
    // its programs were cleared before.
    EXPECT_EQ(tree.RemoveSatellite(0), 1);
    EXPECT_EQ(tree.GetSatelliteCount(), 1u);
    EXPECT_EQ(tree.FindTransponder(0, 0), nullptr);
    EXPECT_EQ(tree.GetTransponderCount(0), 0u);
}

TEST_F(TreeTest, OperationsOnMissingRecordsDoNothing) {
    struct Ids {
        int32_t sat, trans, prog;
    };
    // {1, 0, 0} names an existing satellite with no transponders, so for it only the transponder-
    // and program-level calls are expected to fail.
    const Ids missing[] = {
        {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {5, 0, 0}, {0, 5, 0}, {0, 0, 5}, {1, 0, 0},
    };
    // The copy lets the final comparison show that no failing call changed the tree.
    const CReceiverAttr before = tree;
    for (const Ids& id : missing) {
        SCOPED_TRACE(testing::Message() << id.sat << "/" << id.trans << "/" << id.prog);
        const bool sat_missing = tree.FindSatellite(id.sat) == nullptr;
        const bool trans_missing = tree.FindTransponder(id.sat, id.trans) == nullptr;
        EXPECT_EQ(tree.FindProgram(id.sat, id.trans, id.prog), nullptr);
        EXPECT_EQ(tree.UpdateProgram(id.sat, id.trans, id.prog, CProgramAttr{}), 0);
        EXPECT_EQ(tree.RemoveProgram(id.sat, id.trans, id.prog), 0);
        if (trans_missing) {
            // Add reports a missing parent with -1; Update, Remove and Clear return 0, and counts
            // are 0.
            EXPECT_EQ(tree.AddProgram(id.sat, id.trans, CProgramAttr{}), -1);
            EXPECT_EQ(tree.UpdateTransponder(id.sat, id.trans, CTransponderAttr{}), 0);
            EXPECT_EQ(tree.RemoveTransponder(id.sat, id.trans), 0);
            EXPECT_EQ(tree.ClearPrograms(id.sat, id.trans), 0);
            EXPECT_EQ(tree.GetProgramCount(id.sat, id.trans), 0u);
        }
        if (sat_missing) {
            EXPECT_EQ(tree.AddTransponder(id.sat, CTransponderAttr{}), -1);
            EXPECT_EQ(tree.UpdateSatellite(id.sat, CSatelliteAttr{}), 0);
            EXPECT_EQ(tree.RemoveSatellite(id.sat), 0);
            EXPECT_EQ(tree.GetTransponderCount(id.sat), 0u);
        }
    }
    EXPECT_EQ(tree, before);
}

TEST(ParentalPassword, CheckAndSet) {
    platform::SetSystemCodePage(platform::kCodePageWestern);
    struct Case {
        const char* name;
        const char* stored;   // set with SetParentalPassword
        const char* entered;
        int expected;
        std::array<uint8_t, 8> bytes;  // what `stored` keeps
    };
    const Case cases[] = {
        {"empty password", "", "", 1, {}},
        {"empty does not match text", "", "a", 0, {}},
        {"exact", "1234", "1234", 1, {'1', '2', '3', '4'}},
        {"case matters", "abc", "ABC", 0, {'a', 'b', 'c'}},
        {"only 8 bytes count", "123456789", "12345678x", 1,
         {'1', '2', '3', '4', '5', '6', '7', '8'}},
        {"prefix is not enough", "12345", "1234", 0, {'1', '2', '3', '4', '5'}},
        {"code page bytes", "caf\xC3\xA9", "caf\xC3\xA9", 1, {'c', 'a', 'f', 0xE9}},
    };
    // SetParentalPassword converts the text to the system code page and keeps at most eight bytes,
    // so UTF-8 "é" is stored as the single byte 0xE9 and a ninth character is dropped.
    // CheckParentalPassword returns 1 or 0: entries are cut to eight bytes in the same way, a
    // shorter entry does not match, and case matters.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CReceiverAttr r;
        r.SetParentalPassword(c.stored);
        EXPECT_EQ(r.m_abyPassword, c.bytes);
        EXPECT_EQ(r.CheckParentalPassword(c.entered), c.expected);
    }
    platform::SetSystemCodePage(0);
}

}  // namespace
}  // namespace database
