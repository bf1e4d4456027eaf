#include "archive/writer.h"

#include <gtest/gtest.h>

#include <array>

#include "archive/reader.h"
#include "test_bytes.h"

namespace archive {
namespace {

using archive_test::FromHex;
using archive_test::ToHex;

constexpr std::array<ClassInfo, 2> kClasses{{{"CAlpha", 0}, {"CBeta", 3}}};

TEST(ArchiveWriter, PrimitivesAreLittleEndian) {
    Writer w;
    w.U8(0x01);
    w.U16(0x1234);
    w.U32(0x12345678);
    w.I32(-2);
    w.Bytes(std::string_view("\xAA\xBB", 2));
    EXPECT_EQ(ToHex(w.bytes()), "01 34 12 78 56 34 12 FE FF FF FF AA BB");
}

TEST(ArchiveWriter, CountForms) {
    struct Case {
        uint32_t n;
        bool wide;
        const char* hex;
    };
    const Case cases[] = {
        {0, false, "00 00"},
        {0xFFFE, false, "FE FF"},
        {0xFFFF, false, "FF FF FF FF 00 00"},
        {0x12345678, false, "FF FF 78 56 34 12"},
        {3, true, "FF FF 03 00 00 00"},
    };
    for (const Case& c : cases) {
        Writer w;
        w.Count(c.n, c.wide);
        EXPECT_EQ(ToHex(w.bytes()), c.hex) << c.n;
    }
}

TEST(ArchiveWriter, NumbersClassesAndRecordsInOneSequence) {
    Writer w(kClasses);
    EXPECT_EQ(w.NewObject(0), 2u);   // class CAlpha is 1
    EXPECT_EQ(w.NewObject(1), 4u);   // class CBeta is 3
    EXPECT_EQ(w.NewObject(0), 5u);   // 0x8001
    EXPECT_EQ(w.NewObject(1), 6u);   // 0x8003
    EXPECT_EQ(w.NewObject(1, RefForm::Long), 7u);
    w.ExistingObject(2);
    w.NullObject();
    EXPECT_EQ(ToHex(w.bytes()),
              "FF FF 00 00 06 00 43 41 6C 70 68 61 "
              "FF FF 03 00 05 00 43 42 65 74 61 "
              "01 80 03 80 FF 7F 03 00 00 80 02 00 00 00");
}

TEST(ArchiveWriter, DeclaredFormWritesTheClassAgainAndRenumbersIt) {
    Writer w(kClasses);
    w.NewObject(0);                      // 1, 2
    w.NewObject(0, RefForm::Declared);   // 3, 4
    w.NewObject(0);                      // refers to 3
    EXPECT_EQ(w.bytes().substr(24), FromHex("03 80"));
}

TEST(ArchiveWriter, NumbersFromTheBigRangeTakeTheLongForm) {
    Writer w(kClasses);
    w.NewObject(0);  // CAlpha 1, record 2
    for (int i = 0; i < 0x7FFC; ++i) w.NewObject(0);  // records 3 .. 0x7FFE
    const size_t mark = w.bytes().size();
    EXPECT_EQ(w.NewObject(1), 0x8000u);  // CBeta declared as 0x7FFF
    EXPECT_EQ(w.NewObject(1), 0x8001u);
    EXPECT_EQ(ToHex(w.bytes().substr(mark + 11)), "FF 7F FF 7F 00 80");
    w.ExistingObject(0x8001);
    EXPECT_EQ(ToHex(w.bytes().substr(mark + 17)), "FF 7F 01 80 00 00");
}

TEST(ArchiveWriter, WhatItWritesReadsBack) {
    Writer w(kClasses);
    w.Count(2);
    w.NewObject(0);
    w.Text("Astra 19.2\xC2\xB0" "E");
    w.NewObject(0, RefForm::Long);
    w.Text("");
    w.NewObject(1);
    w.ExistingObject(3);
    w.Count(70000);

    const std::string data = w.Take();
    Reader r(data, kClasses);
    EXPECT_EQ(r.Count(1).value, 2u);
    ObjectRef a = r.Object(0);
    EXPECT_EQ(r.Text().value, "Astra 19.2\xC2\xB0" "E");
    ObjectRef b = r.Object(0);
    EXPECT_EQ(r.Text().value, "");
    ObjectRef c = r.Object(1);
    ObjectRef d = r.Object();
    EXPECT_EQ(r.Count(0).value, 70000u);
    ASSERT_TRUE(r.ok()) << r.error()->Message();
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(a.number, 2u);
    EXPECT_EQ(b.number, 3u);
    EXPECT_EQ(b.form, RefForm::Long);
    EXPECT_FALSE(b.canonical);
    EXPECT_EQ(c.number, 5u);
    EXPECT_EQ(d.kind, ObjectRef::Kind::Existing);
    EXPECT_EQ(d.number, 3u);
    EXPECT_EQ(d.class_index, 0u);
}

}  // namespace
}  // namespace archive
