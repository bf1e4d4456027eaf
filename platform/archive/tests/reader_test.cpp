#include "archive/reader.h"

#include <gtest/gtest.h>

#include <array>

#include "archive/writer.h"
#include "platform/codepage.h"
#include "test_bytes.h"

namespace archive {
namespace {

using archive_test::FromHex;

constexpr std::array<ClassInfo, 3> kClasses{{{"CAlpha", 0}, {"CBeta", 0}, {"CGamma", 2}}};

TEST(ArchiveReader, ReadsLittleEndianItems) {
    const std::string data = FromHex("01 34 12 78 56 34 12 FE FF FF FF AA BB");
    Reader r(data);
    EXPECT_EQ(r.U8(), 0x01);
    EXPECT_EQ(r.U16(), 0x1234);
    EXPECT_EQ(r.U32(), 0x12345678u);
    EXPECT_EQ(r.I32(), -2);
    EXPECT_EQ(r.Bytes(2), FromHex("AA BB"));
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.AtEnd());
}

TEST(ArchiveReader, FailureIsStickyAndKeepsTheFirstOffset) {
    const std::string data = FromHex("01 02 03");
    Reader r(data);
    EXPECT_EQ(r.U16("first"), 0x0201);
    EXPECT_EQ(r.U32("satellite count"), 0u);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error()->Message(), "truncated satellite count at offset 2");
    // Later reads neither succeed nor replace the first failure.
    EXPECT_EQ(r.U8("later"), 0);
    EXPECT_EQ(r.Bytes(0, "later"), "");
    EXPECT_EQ(r.error()->offset, 2u);
}

struct CountCase {
    const char* name;
    const char* hex;
    size_t item_size;
    uint32_t value;
    bool wide;
    const char* error;  // nullptr: accepted
};

const CountCase kCountCases[] = {
    {"short", "03 00 AA BB CC", 1, 3, false, nullptr},
    {"zero", "00 00", 4, 0, false, nullptr},
    {"escaped small value", "FF FF 02 00 00 00 AA BB", 1, 2, true, nullptr},
    {"escaped large value", "FF FF FF FF 00 00", 0, 0xFFFF, false, nullptr},
    {"more items than bytes", "03 00 AA BB", 1, 0, false,
     "count 3 exceeds the data left at offset 0"},
    {"huge count of wide items", "FF FF FF FF FF FF 00", 2, 0, false,
     "count 4294967295 exceeds the data left at offset 0"},
    {"truncated escape", "FF FF 01", 1, 0, false, "truncated count at offset 2"},
};

TEST(ArchiveReader, Counts) {
    for (const CountCase& c : kCountCases) {
        SCOPED_TRACE(c.name);
        const std::string data = FromHex(c.hex);
        Reader r(data);
        StoredCount n = r.Count(c.item_size);
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error()->Message(), c.error);
        } else {
            ASSERT_TRUE(r.ok()) << r.error()->Message();
            EXPECT_EQ(n.value, c.value);
            EXPECT_EQ(n.wide, c.wide);
        }
    }
}

struct TextCase {
    const char* name;
    const char* hex;
    const char* value;  // UTF-8
    bool wide;
    bool canonical;
    const char* error;
};

const TextCase kTextCases[] = {
    {"empty", "FF FE FF 00", "", true, true, nullptr},
    {"short UTF-16", "FF FE FF 03 41 00 42 00 43 00", "ABC", true, true, nullptr},
    {"non-Latin UTF-16", "FF FE FF 02 2D 4E 87 65", "\xE4\xB8\xAD\xE6\x96\x87", true, true,
     nullptr},
    {"8-bit without mark", "03 41 42 43", "ABC", false, false, nullptr},
    {"8-bit of the system code page", "02 E9 80", "\xC3\xA9\xE2\x82\xAC", false, false, nullptr},
    {"8-bit empty", "00", "", false, false, nullptr},
    {"8-bit with u16 length", "FF 02 00 41 42", "AB", false, false, nullptr},
    {"UTF-16 with needless u16 length", "FF FE FF FF 01 00 41 00", "A", true, false, nullptr},
    {"UTF-16 with needless u32 length", "FF FE FF FF FF FF 01 00 00 00 41 00", "A", true, false,
     nullptr},
    {"marker repeated", "FF FE FF FF FE FF 01 41 00", "A", true, false, nullptr},
    {"units cut short", "FF FE FF 05 41 00", nullptr, true, true, "truncated text at offset 0"},
    {"8-bit cut short", "04 41", nullptr, false, true, "truncated text at offset 0"},
    {"mark cut short", "FF FE", nullptr, true, true, "truncated text at offset 1"},
    {"u32 length beyond the data", "FF FF FF FF FF FF 7F", nullptr, false, true,
     "truncated text at offset 0"},
};

TEST(ArchiveReader, Texts) {
    platform::SetSystemCodePage(platform::kCodePageWestern);
    for (const TextCase& c : kTextCases) {
        SCOPED_TRACE(c.name);
        const std::string data = FromHex(c.hex);
        Reader r(data);
        StoredText t = r.Text();
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error()->Message(), c.error);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error()->Message();
        EXPECT_TRUE(r.AtEnd());
        EXPECT_EQ(t.value, c.value);
        EXPECT_EQ(t.wide, c.wide);
        EXPECT_EQ(t.canonical, c.canonical);
        EXPECT_EQ(t.encoded, data);
        EXPECT_EQ(DecodeText(t.encoded), std::optional<std::string>(c.value));
    }
    platform::SetSystemCodePage(0);
}

TEST(ArchiveText, CanonicalLengthForms) {
    struct Case {
        size_t units;
        const char* prefix;
    };
    const Case cases[] = {
        {0, "FF FE FF 00"},
        {254, "FF FE FF FE"},
        {255, "FF FE FF FF FF 00"},
        {0xFFFD, "FF FE FF FF FD FF"},
        {0xFFFE, "FF FE FF FF FF FF FE FF 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        const std::string encoded = EncodeText(std::string(c.units, 'x'));
        const std::string prefix = FromHex(c.prefix);
        ASSERT_EQ(encoded.size(), prefix.size() + 2 * c.units);
        EXPECT_EQ(encoded.substr(0, prefix.size()), prefix);
        if (c.units > 0) {
            EXPECT_EQ(encoded.substr(prefix.size(), 2), FromHex("78 00"));
        }
        EXPECT_EQ(DecodeText(encoded), std::optional<std::string>(std::string(c.units, 'x')));
    }
}

TEST(ArchiveText, DecodeRejectsTrailingBytes) {
    EXPECT_EQ(DecodeText(FromHex("FF FE FF 01 41 00 00")), std::nullopt);
    EXPECT_EQ(DecodeText(""), std::nullopt);
}

// One object reference read after a prefix that leaves the reader in a known state:
// CAlpha declared (1), its record (2), CBeta declared (3), its record (4).
const char* const kPrefix =
    "FF FF 00 00 06 00 43 41 6C 70 68 61 "  // new class CAlpha -> 1, record -> 2
    "FF FF 00 00 05 00 43 42 65 74 61";     // new class CBeta -> 3, record -> 4

struct RefCase {
    const char* name;
    const char* hex;
    std::optional<size_t> expected_class;
    ObjectRef::Kind kind;
    size_t class_index;
    uint32_t number;
    RefForm form;
    bool canonical;
    const char* error;
};

const RefCase kRefCases[] = {
    {"short class tag", "01 80", std::nullopt, ObjectRef::Kind::New, 0, 5, RefForm::Short, true,
     nullptr},
    {"long class tag", "FF 7F 03 00 00 80", 1, ObjectRef::Kind::New, 1, 5, RefForm::Long, false,
     nullptr},
    {"class declared again", "FF FF 00 00 06 00 43 41 6C 70 68 61", 0, ObjectRef::Kind::New, 0, 6,
     RefForm::Declared, false, nullptr},
    {"record written before", "02 00", std::nullopt, ObjectRef::Kind::Existing, 0, 2,
     RefForm::Short, true, nullptr},
    {"record written before, long", "FF 7F 04 00 00 00", std::nullopt, ObjectRef::Kind::Existing,
     1, 4, RefForm::Long, false, nullptr},
    {"null", "00 00", std::nullopt, ObjectRef::Kind::Null, 0, 0, RefForm::Auto, true, nullptr},
    {"class tag beyond the table", "07 80", std::nullopt, ObjectRef::Kind::Null, 0, 0,
     RefForm::Auto, true, "unknown class reference 0x8007 at offset 23"},
    {"class tag naming a record", "02 80", std::nullopt, ObjectRef::Kind::Null, 0, 0, RefForm::Auto,
     true, "unknown class reference 0x8002 at offset 23"},
    {"long class tag beyond the table", "FF 7F 09 00 00 80", std::nullopt, ObjectRef::Kind::Null, 0,
     0, RefForm::Auto, true, "unknown class reference 0x80000009 at offset 23"},
    {"record tag naming a class", "03 00", std::nullopt, ObjectRef::Kind::Null, 0, 0, RefForm::Auto,
     true, "unknown record reference 0x0003 at offset 23"},
    {"record tag beyond the table", "09 00", std::nullopt, ObjectRef::Kind::Null, 0, 0,
     RefForm::Auto, true, "unknown record reference 0x0009 at offset 23"},
    {"unexpected class", "01 80", 1, ObjectRef::Kind::Null, 0, 0, RefForm::Auto, true,
     "unexpected class CAlpha in object reference at offset 23"},
    {"unknown class name", "FF FF 00 00 04 00 43 46 6F 6F", std::nullopt, ObjectRef::Kind::Null, 0,
     0, RefForm::Auto, true, "unknown class name \"CFoo\" at offset 23"},
    {"class name of another case", "FF FF 00 00 05 00 43 42 45 54 41", std::nullopt,
     ObjectRef::Kind::Null, 0, 0, RefForm::Auto, true, "unknown class name \"CBETA\" at offset 23"},
    {"wrong schema", "FF FF 01 00 05 00 43 42 65 74 61", std::nullopt, ObjectRef::Kind::Null, 0, 0,
     RefForm::Auto, true, "schema 1 of class CBeta instead of 0 at offset 23"},
    {"class name cut short", "FF FF 00 00 06 00 43 41", std::nullopt, ObjectRef::Kind::Null, 0, 0,
     RefForm::Auto, true, "truncated class name at offset 29"},
    {"tag cut short", "01", std::nullopt, ObjectRef::Kind::Null, 0, 0, RefForm::Auto, true,
     "truncated object reference at offset 23"},
};

TEST(ArchiveReader, ObjectReferences) {
    for (const RefCase& c : kRefCases) {
        SCOPED_TRACE(c.name);
        const std::string data = FromHex(std::string(kPrefix) + " " + c.hex);
        Reader r(data, kClasses);
        ObjectRef alpha = r.Object(0);
        ObjectRef beta = r.Object(1);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(alpha.number, 2u);
        ASSERT_EQ(beta.number, 4u);
        ObjectRef ref = r.Object(c.expected_class);
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error()->Message(), c.error);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error()->Message();
        EXPECT_TRUE(r.AtEnd());
        EXPECT_EQ(ref.kind, c.kind);
        EXPECT_EQ(ref.class_index, c.class_index);
        EXPECT_EQ(ref.number, c.number);
        EXPECT_EQ(ref.form, c.form);
        EXPECT_EQ(ref.canonical, c.canonical);
    }
}

TEST(ArchiveReader, ReferenceToAnOlderDeclarationIsMarked) {
    const std::string data =
        FromHex(std::string(kPrefix) + " FF FF 00 00 06 00 43 41 6C 70 68 61 01 80 05 80");
    Reader r(data, kClasses);
    r.Object();
    r.Object();
    ObjectRef again = r.Object();  // CAlpha declared again as 5, record 6
    ObjectRef old_tag = r.Object();
    ObjectRef new_tag = r.Object();
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(again.superseded);
    EXPECT_TRUE(old_tag.superseded);
    EXPECT_FALSE(new_tag.superseded);
    EXPECT_EQ(new_tag.number, 8u);
}

TEST(ArchiveReader, SchemaOtherThanZeroIsExpectedWhereRegistered) {
    const std::string data = FromHex("FF FF 02 00 06 00 43 47 61 6D 6D 61");
    Reader r(data, kClasses);
    ObjectRef ref = r.Object(2);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(ref.number, 2u);
}

}  // namespace
}  // namespace archive
