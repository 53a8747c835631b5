// Field and index definition images, sizes, pseudo fields, record buffer
// layout and key sizes.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/fielddefinition.h"
#include "storage/indexdefinition.h"
#include "storage/recordbuffer.h"
#include "tests/testing/fielddefinitions.h"

namespace veskar {
namespace {

using testkit::MakeField;

// ---------------------------------------------------------------------------
// Images

TEST(DefinitionImages, FieldDefinitionOffsets) {
    EXPECT_EQ(sizeof(TFieldDefinition), 768u);
    EXPECT_EQ(offsetof(TFieldDefinition, FieldNum), 0u);
    EXPECT_EQ(offsetof(TFieldDefinition, FieldName), 2u);
    EXPECT_EQ(offsetof(TFieldDefinition, Description), 63u);
    EXPECT_EQ(offsetof(TFieldDefinition, DataType), 164u);
    EXPECT_EQ(offsetof(TFieldDefinition, SubType), 165u);
    EXPECT_EQ(offsetof(TFieldDefinition, Length), 166u);
    EXPECT_EQ(offsetof(TFieldDefinition, Decimals), 168u);
    EXPECT_EQ(offsetof(TFieldDefinition, DataSize), 169u);
    EXPECT_EQ(offsetof(TFieldDefinition, DataDecimals), 171u);
    EXPECT_EQ(offsetof(TFieldDefinition, Offset), 172u);
    EXPECT_EQ(offsetof(TFieldDefinition, Required), 174u);
    EXPECT_EQ(offsetof(TFieldDefinition, CharCase), 175u);
    EXPECT_EQ(offsetof(TFieldDefinition, Minimum), 176u);
    EXPECT_EQ(offsetof(TFieldDefinition, Maximum), 277u);
    EXPECT_EQ(offsetof(TFieldDefinition, Default), 378u);
    EXPECT_EQ(offsetof(TFieldDefinition, Compression), 479u);
    EXPECT_EQ(offsetof(TFieldDefinition, ExpressionField), 480u);
    EXPECT_EQ(offsetof(TFieldDefinition, ExpressionTokens), 481u);
    EXPECT_EQ(offsetof(TFieldDefinition, Hidden), 485u);
    EXPECT_EQ(offsetof(TFieldDefinition, FieldOrigin), 486u);
    EXPECT_EQ(offsetof(TFieldDefinition, OriginFieldNum), 587u);
    EXPECT_EQ(offsetof(TFieldDefinition, FieldPos), 589u);
    EXPECT_EQ(offsetof(TFieldDefinition, FieldDatabaseOrigin), 591u);
    EXPECT_EQ(offsetof(TFieldDefinition, EmptySpace), 692u);
    EXPECT_EQ(sizeof(TFieldDefinition::EmptySpace), 76u);
    EXPECT_EQ(sizeof(TFieldDefinition::ExpressionTokens), 4u);
}

TEST(DefinitionImages, IndexDefinitionOffsets) {
    EXPECT_EQ(sizeof(TIndexDefinition), 768u);
    EXPECT_EQ(offsetof(TIndexDefinition, IndexName), 0u);
    EXPECT_EQ(offsetof(TIndexDefinition, KeySize), 61u);
    EXPECT_EQ(offsetof(TIndexDefinition, KeyForeign), 63u);
    EXPECT_EQ(offsetof(TIndexDefinition, KeyForeignRule), 64u);
    EXPECT_EQ(offsetof(TIndexDefinition, KeyForeignTable), 65u);
    EXPECT_EQ(offsetof(TIndexDefinition, KeyDescending), 126u);
    EXPECT_EQ(offsetof(TIndexDefinition, KeyCaseInsensitive), 127u);
    EXPECT_EQ(offsetof(TIndexDefinition, KeyUnique), 128u);
    EXPECT_EQ(offsetof(TIndexDefinition, KeyCompressionType), 129u);
    EXPECT_EQ(offsetof(TIndexDefinition, KeyFieldCount), 130u);
    EXPECT_EQ(offsetof(TIndexDefinition, KeyDescendingFields), 131u);
    EXPECT_EQ(offsetof(TIndexDefinition, KeyFields), 259u);
    EXPECT_EQ(offsetof(TIndexDefinition, NoKeyStatistics), 515u);
    EXPECT_EQ(offsetof(TIndexDefinition, IndexChanged), 516u);
    EXPECT_EQ(offsetof(TIndexDefinition, RemoveIndex), 517u);
    EXPECT_EQ(offsetof(TIndexDefinition, EmptySpace), 518u);
    EXPECT_EQ(sizeof(TIndexDefinition::EmptySpace), 250u);
    EXPECT_EQ(sizeof(TIndexDefinition::KeyDescendingFields), 128u);
    EXPECT_EQ(sizeof(TIndexDefinition::KeyFields), 256u);
}

// Multi-byte members are little-endian at their designed byte positions, also
// where those positions are odd.
TEST(DefinitionImages, MembersLandOnTheirBytes) {
    TFieldDefinition f;
    f.FieldNum = 0x0201;
    f.DataSize = 0x0403;
    f.Offset = 0x0605;
    f.FieldName.Set("Name");
    const auto* fb = reinterpret_cast<const uint8_t*>(&f);
    EXPECT_EQ(fb[0], 0x01);
    EXPECT_EQ(fb[1], 0x02);
    EXPECT_EQ(fb[169], 0x03);
    EXPECT_EQ(fb[170], 0x04);
    EXPECT_EQ(fb[172], 0x05);
    EXPECT_EQ(fb[173], 0x06);
    EXPECT_EQ(fb[2], 4);
    EXPECT_EQ(std::memcmp(fb + 3, "Name", 4), 0);

    TIndexDefinition x;
    x.KeyFields[0] = 0xFFFE;
    x.KeyFields[127] = 0x1234;
    x.KeyDescendingFields[1] = 1;
    const auto* xb = reinterpret_cast<const uint8_t*>(&x);
    EXPECT_EQ(xb[259], 0xFE);
    EXPECT_EQ(xb[260], 0xFF);
    EXPECT_EQ(xb[513], 0x34);
    EXPECT_EQ(xb[514], 0x12);
    EXPECT_EQ(xb[132], 1);
}

TEST(DefinitionImages, DefaultConstructedImagesAreZero) {
    const TFieldDefinition f;
    const TIndexDefinition x;
    const std::vector<uint8_t> zeros(768, 0);
    EXPECT_EQ(std::memcmp(&f, zeros.data(), 768), 0);
    EXPECT_EQ(std::memcmp(&x, zeros.data(), 768), 0);
}

TEST(DefinitionImages, FixedTextCutsZeroFillsAndSurvivesBadLength) {
    TFixedText<5> t;
    std::memset(static_cast<void*>(&t), 'x', sizeof t);
    t.Set("ab");
    EXPECT_EQ(t.Length, 2);
    EXPECT_EQ(t.Get(), "ab");
    EXPECT_EQ(std::string(t.Chars, 5), std::string("ab\0\0\0", 5));
    t.Set("abcdefgh");
    EXPECT_EQ(t.Get(), "abcde");
    t.Length = 200;  // damaged length byte from a file
    EXPECT_EQ(t.Get(), "abcde");
    EXPECT_EQ(sizeof(TFixedText<60>), 61u);
    EXPECT_EQ(sizeof(TFixedText<100>), 101u);
}

TEST(DefinitionImages, StoredImageKeepsOnlyStoredMembers) {
    TFieldDefinition d = MakeField(3, "Price", fdtBcd);
    d.Decimals = 2;
    ComputeFieldDecimals(d);
    d.Description.Set("desc");
    d.Offset = 40;
    d.Required = 1;
    d.CharCase = 2;
    d.Minimum.Set("1");
    d.Maximum.Set("9");
    d.Default.Set("5");
    d.Compression = 0;
    d.Hidden = 1;
    d.ExpressionField = 1;
    d.ExpressionTokens = 0xDEADBEEF;
    d.FieldOrigin.Set("T.Price");
    d.OriginFieldNum = 7;
    d.FieldPos = 3;
    d.FieldDatabaseOrigin.Set("db");
    d.EmptySpace[10] = 9;
    d.FieldName.Chars[10] = 'z';  // junk behind the text

    const TFieldDefinition s = StoredFieldImage(d);
    EXPECT_EQ(s.FieldNum, 3);
    EXPECT_EQ(s.FieldName.Get(), "Price");
    EXPECT_EQ(s.FieldName.Chars[10], 0);
    EXPECT_EQ(s.Description.Get(), "desc");
    EXPECT_EQ(s.DataType, fdtBcd);
    EXPECT_EQ(s.Decimals, 2);
    EXPECT_EQ(s.DataSize, 34);
    EXPECT_EQ(s.DataDecimals, 2);
    EXPECT_EQ(s.Offset, 40);
    EXPECT_EQ(s.Required, 1);
    EXPECT_EQ(s.CharCase, 2);
    EXPECT_EQ(s.Minimum.Get(), "1");
    EXPECT_EQ(s.Maximum.Get(), "9");
    EXPECT_EQ(s.Default.Get(), "5");
    EXPECT_EQ(s.Hidden, 1);
    EXPECT_EQ(s.ExpressionField, 0);
    EXPECT_EQ(s.ExpressionTokens, 0u);
    EXPECT_TRUE(s.FieldOrigin.Empty());
    EXPECT_EQ(s.OriginFieldNum, 0);
    EXPECT_EQ(s.FieldPos, 0);
    EXPECT_TRUE(s.FieldDatabaseOrigin.Empty());
    EXPECT_EQ(s.EmptySpace[10], 0);
}

// ---------------------------------------------------------------------------
// Sizes

TEST(FieldSizes, DataSizeByTypeAndLength) {
    struct Case {
        TFieldDataType type;
        TFieldSubType sub;
        uint16_t length;
        uint16_t dataSize;
    };
    const Case cases[] = {
        {fdtString, fstNone, 10, 11},      {fdtString, fstFixedChar, 10, 11},
        {fdtString, fstWideChar, 10, 21},  {fdtString, fstGuid, 38, 39},
        {fdtString, fstNone, 512, 513},    {fdtString, fstWideChar, 256, 513},
        {fdtDate, fstNone, 0, 4},          {fdtBlob, fstMemo, 0, 8},
        {fdtBoolean, fstNone, 0, 2},       {fdtSmallInt, fstNone, 0, 2},
        {fdtInteger, fstAutoInc, 0, 4},    {fdtFloat, fstMoney, 0, 8},
        {fdtBcd, fstNone, 0, 34},          {fdtBytes, fstNone, 20, 20},
        {fdtTime, fstNone, 0, 4},          {fdtTimeStamp, fstNone, 0, 8},
        {fdtWord, fstNone, 0, 2},          {fdtVarBytes, fstNone, 30, 30},
        {fdtLargeInt, fstNone, 0, 8},      {static_cast<TFieldDataType>(13), fstNone, 7, 7},
        {fdtUnknown, fstNone, 3, 3},
        // A declared length on a fixed-size type does not change its size.
        {fdtInteger, fstNone, 50, 4},
    };
    for (const Case& c : cases) {
        TFieldDefinition d = MakeField(1, "F", c.type, c.length, c.sub);
        EXPECT_EQ(d.DataSize, c.dataSize) << "type " << int(c.type) << " sub " << int(c.sub)
                                          << " length " << c.length;
    }
}

TEST(FieldSizes, ValueBufferSizeKeySizeAndDecimals) {
    struct Case {
        TFieldDataType type;
        TFieldSubType sub;
        uint16_t size;
    };
    const Case cases[] = {
        {fdtString, fstNone, 513},   {fdtString, fstWideChar, 256}, {fdtString, fstGuid, 39},
        {fdtDate, fstNone, 4},       {fdtBlob, fstGraphic, 513},    {fdtBoolean, fstNone, 2},
        {fdtSmallInt, fstNone, 2},   {fdtInteger, fstNone, 4},      {fdtFloat, fstNone, 8},
        {fdtBcd, fstNone, 34},       {fdtBytes, fstNone, 513},      {fdtTime, fstNone, 4},
        {fdtTimeStamp, fstNone, 8},  {fdtWord, fstNone, 2},         {fdtVarBytes, fstNone, 513},
        {fdtLargeInt, fstNone, 8},   {fdtUnknown, fstNone, 0},
        {static_cast<TFieldDataType>(14), fstNone, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FieldTypeSize(c.type, c.sub), c.size) << int(c.type) << "/" << int(c.sub);
    }

    // A BCD field's key form is the 8-byte currency value, although its row
    // value takes 34 bytes.
    TFieldDefinition bcd = MakeField(1, "B", fdtBcd);
    EXPECT_EQ(bcd.DataSize, 34);
    EXPECT_EQ(FieldKeySize(bcd), 8);
    EXPECT_EQ(KeyPartSize(bcd), 9u);
    EXPECT_EQ(FieldKeySize(MakeField(1, "S", fdtString, 10)), 11);

    bcd.Decimals = 4;
    ComputeFieldDecimals(bcd);
    EXPECT_EQ(bcd.DataDecimals, 4);
}

// ---------------------------------------------------------------------------
// Names and pseudo fields

TEST(DefinitionNames, ValidityRule) {
    EXPECT_TRUE(IsValidFieldName("Name"));
    EXPECT_TRUE(IsValidFieldName("_x"));
    EXPECT_TRUE(IsValidFieldName("\xC4pfel"));  // code 196
    EXPECT_TRUE(IsValidFieldName(std::string(60, 'a')));
    EXPECT_FALSE(IsValidFieldName(std::string(61, 'a')));
    EXPECT_FALSE(IsValidFieldName(""));
    EXPECT_FALSE(IsValidFieldName("1abc"));
    EXPECT_FALSE(IsValidFieldName(" abc"));
    EXPECT_FALSE(IsValidIndexName("\xFF" "abc"));  // code 255 cannot start a name
    EXPECT_FALSE(IsValidIndexName("$abc"));
}

TEST(DefinitionNames, ComparisonFoldsWindows1252Case) {
    EXPECT_TRUE(SameDefinitionName("customer", "CUSTOMER"));
    EXPECT_TRUE(SameDefinitionName("tit", "TIT"));                    // no Turkish dotless i
    EXPECT_TRUE(SameDefinitionName("\xE4" "rger", "\xC4" "RGER"));    // a umlaut
    EXPECT_TRUE(SameDefinitionName("\x9A\x9C\x9E\xFF", "\x8A\x8C\x8E\x9F"));
    EXPECT_FALSE(SameDefinitionName("abc", "abd"));
    EXPECT_FALSE(SameDefinitionName("abc", "abc "));
    EXPECT_FALSE(SameDefinitionName("\xDF", "SS"));  // sharp s has no upper case here
    EXPECT_TRUE(SameTrimmedDefinitionName("  Name ", "NAME"));
    EXPECT_FALSE(SameTrimmedDefinitionName("Na me", "Name"));
    EXPECT_EQ(TrimDefinitionName(" \tName  "), "Name");
}

TEST(PseudoFields, Definitions) {
    const TFieldDefinition& id = RecordIDFieldDefinition();
    EXPECT_EQ(id.FieldNum, 0xFFFF);
    EXPECT_EQ(id.FieldName.Get(), "RecordID");
    EXPECT_EQ(id.DataType, fdtInteger);
    EXPECT_EQ(id.SubType, fstNone);
    EXPECT_EQ(id.Length, 0);
    EXPECT_EQ(id.DataSize, 4);
    EXPECT_EQ(id.Offset, 5);
    EXPECT_EQ(static_cast<int16_t>(id.FieldNum), RecordIDFieldPos);

    const TFieldDefinition& hash = RecordHashFieldDefinition();
    EXPECT_EQ(hash.FieldNum, 0xFFFE);
    EXPECT_EQ(hash.FieldName.Get(), "RecordHash");
    EXPECT_EQ(hash.DataType, fdtBytes);
    EXPECT_EQ(hash.SubType, fstRecordHash);
    EXPECT_EQ(hash.Length, 16);
    EXPECT_EQ(hash.DataSize, 16);
    EXPECT_EQ(hash.Offset, 9);
    EXPECT_EQ(static_cast<int16_t>(hash.FieldNum), RecordHashFieldPos);

    EXPECT_EQ(PseudoFieldDefinition(-1), &id);
    EXPECT_EQ(PseudoFieldDefinition(-2), &hash);
    EXPECT_EQ(PseudoFieldDefinition(0), nullptr);
    EXPECT_EQ(PseudoFieldDefinition(1), nullptr);
}

// The pseudo fields win over real fields of the same name in any letter case.
TEST(PseudoFields, FoundBeforeRealFieldsOfTheSameName) {
    std::vector<TFieldDefinition> fields = {
        MakeField(1, "Name", fdtString, 20),
        MakeField(2, "recordid", fdtInteger),
        MakeField(3, "RECORDHASH", fdtString, 5),
        MakeField(4, "Amount", fdtFloat),
    };
    for (const char* name : {"RecordID", "recordid", "RECORDID", "rEcOrDiD"}) {
        EXPECT_EQ(FindFieldPosByName(fields, name), -1) << name;
    }
    for (const char* name : {"RecordHash", "recordhash", "RECORDHASH"}) {
        EXPECT_EQ(FindFieldPosByName(fields, name), -2) << name;
    }
    EXPECT_EQ(FindFieldPosByName(fields, "name"), 1);
    EXPECT_EQ(FindFieldPosByName(fields, "AMOUNT"), 4);
    EXPECT_EQ(FindFieldPosByName(fields, "Amoun"), 0);
    EXPECT_EQ(FindFieldPosByName(fields, " Amount"), 0);
    EXPECT_EQ(FindFieldPosByName(fields, "RecordI"), 0);

    EXPECT_EQ(FindFieldPosByNum(fields, 0xFFFF), -1);
    EXPECT_EQ(FindFieldPosByNum(fields, 0xFFFE), -2);
    EXPECT_EQ(FindFieldPosByNum(fields, 3), 3);
    EXPECT_EQ(FindFieldPosByNum(fields, 9), 0);
}

TEST(PseudoFields, LookupsOverOtherListForms) {
    std::vector<std::unique_ptr<TFieldDefinition>> owned;
    owned.push_back(std::make_unique<TFieldDefinition>(MakeField(7, "A", fdtInteger)));
    owned.push_back(nullptr);
    owned.push_back(std::make_unique<TFieldDefinition>(MakeField(9, "B", fdtInteger)));
    EXPECT_EQ(FindFieldPosByName(owned, "b"), 3);
    EXPECT_EQ(FindFieldPosByNum(owned, 9), 3);

    std::vector<const TFieldDefinition*> refs = {owned[0].get(), nullptr, owned[2].get()};
    EXPECT_EQ(FindFieldPosByName(refs, "A"), 1);
    EXPECT_EQ(FindFieldPosByNum(refs, 42), 0);
    TFieldDefinition* mutableRefs[] = {owned[2].get(), owned[0].get()};
    EXPECT_EQ(FindFieldPosByName(mutableRefs, "a"), 2);

    std::vector<TFieldDefinitionEntry> entries(2);
    entries[1].Definition = MakeField(2, "Calc", fdtFloat);
    EXPECT_EQ(FindFieldPosByName(entries, "CALC"), 2);
    EXPECT_EQ(entries[1].Definition.ExpressionTokens, 0u);
}

// ---------------------------------------------------------------------------
// Record buffer

TEST(RecordBuffer, HeaderAccessors) {
    std::vector<uint8_t> rec(64, 0);
    SetRecordStatus(rec.data(), RecordStatusLive);
    SetRecordOriginalNumber(rec.data(), 0x04030201);
    SetRecordID(rec.data(), -2);
    TMD5Digest h;
    h.A = 0x11111111;
    h.D = 0x44444444;
    SetRecordHash(rec.data(), h);

    EXPECT_EQ(rec[1], 0x01);
    EXPECT_EQ(rec[4], 0x04);
    EXPECT_EQ(rec[5], 0xFE);
    EXPECT_EQ(rec[8], 0xFF);
    EXPECT_EQ(rec[9], 0x11);
    EXPECT_EQ(rec[24], 0x44);
    EXPECT_EQ(rec[25], 0);
    EXPECT_EQ(GetRecordOriginalNumber(rec.data()), 0x04030201u);
    EXPECT_EQ(GetRecordNextFree(rec.data()), 0u);  // live row: no free chain
    EXPECT_EQ(GetRecordID(rec.data()), -2);
    EXPECT_TRUE(MD5DigestsEqual(GetRecordHash(rec.data()), h));

    SetRecordStatus(rec.data(), RecordStatusDeleted);
    SetRecordNextFree(rec.data(), 17);
    EXPECT_EQ(GetRecordNextFree(rec.data()), 17u);
    EXPECT_EQ(GetRecordStatus(rec.data()), 1);
}

TEST(RecordBuffer, OneIntegerFieldStartsAt25) {
    std::vector<TFieldDefinition> fields = {MakeField(1, "N", fdtInteger)};
    EXPECT_EQ(AssignFieldOffsets(fields), 30u);  // 25 + 1 + 4; the data file pads to 32
    EXPECT_EQ(fields[0].Offset, 25);
    EXPECT_EQ(FieldEndOffset(fields[0]), 30u);
}

TEST(RecordBuffer, OffsetsFollowDataSizeAndSkipComputedFields) {
    std::vector<TFieldDefinition> fields = {
        MakeField(1, "S", fdtString, 10, fstWideChar),  // 21 bytes
        MakeField(2, "Calc", fdtFloat),                 // computed: no room
        MakeField(3, "D", fdtBcd),                      // 34 bytes
        MakeField(4, "W", fdtWord),                     // 2 bytes
    };
    fields[1].ExpressionField = 1;
    fields[1].Offset = 999;
    EXPECT_EQ(AssignFieldOffsets(fields), 25u + 22 + 35 + 3);
    EXPECT_EQ(fields[0].Offset, 25);
    EXPECT_EQ(fields[1].Offset, 999);
    EXPECT_EQ(fields[2].Offset, 25 + 22);
    EXPECT_EQ(fields[3].Offset, 25 + 22 + 35);
    EXPECT_EQ(StoredFieldsEnd(fields), 85u);
    EXPECT_EQ(AssignFieldOffsets(std::span<TFieldDefinition>()), 25u);
}

TEST(RecordBuffer, OffsetsThatCannotBeStoredChangeNothing) {
    std::vector<TFieldDefinition> fields(200, MakeField(1, "S", fdtString, 512));
    for (auto& f : fields) f.Offset = 7;
    const uint32_t end = AssignFieldOffsets(fields);
    EXPECT_EQ(end, 25u + 200u * 514u);
    for (const auto& f : fields) EXPECT_EQ(f.Offset, 7);
}

TEST(RecordBuffer, FieldValuesAndHasValueBytes) {
    std::vector<TFieldDefinition> fields = {MakeField(1, "A", fdtSmallInt), MakeField(2, "B", fdtInteger)};
    AssignFieldOffsets(fields);
    std::vector<uint8_t> rec(40, 0);
    EXPECT_TRUE(GetFieldIsBlank(rec.data(), fields[1]));
    SetFieldIsBlank(rec.data(), fields[1], false);
    EXPECT_EQ(rec[28], 1);
    const int32_t v = 123456;
    std::memcpy(FieldValuePtr(rec.data(), fields[1]), &v, 4);
    EXPECT_EQ(FieldValuePtr(rec.data(), fields[1]) - rec.data(), 29);
    EXPECT_FALSE(GetFieldIsBlank(rec.data(), fields[1]));
    SetFieldIsBlank(rec.data(), fields[1], true);
    EXPECT_TRUE(GetFieldIsBlank(rec.data(), fields[1]));

    // Pseudo fields: value at Offset, never blank, has-value byte untouched.
    SetRecordID(rec.data(), 77);
    const TFieldDefinition& id = RecordIDFieldDefinition();
    EXPECT_FALSE(GetFieldIsBlank(rec.data(), id));
    int32_t read = 0;
    std::memcpy(&read, FieldValuePtr(static_cast<const uint8_t*>(rec.data()), id), 4);
    EXPECT_EQ(read, 77);
    SetFieldIsBlank(rec.data(), id, true);
    EXPECT_EQ(GetRecordID(rec.data()), 77);
    EXPECT_EQ(FieldValuePtr(rec.data(), RecordHashFieldDefinition()) - rec.data(), 9);
    EXPECT_EQ(FieldEndOffset(RecordHashFieldDefinition()), 25u);
}

// ---------------------------------------------------------------------------
// Index definitions and key sizes

class KeySizes : public ::testing::Test {
protected:
    std::vector<TFieldDefinition> fields = {
        MakeField(1, "Id", fdtInteger),
        MakeField(2, "Name", fdtString, 30),
        MakeField(3, "Price", fdtBcd),
        MakeField(4, "Memo", fdtBlob, 0, fstMemo),
        MakeField(5, "Wide", fdtString, 10, fstWideChar),
    };

    static TIndexDefinition Index(std::initializer_list<uint16_t> keyFields, bool unique) {
        TIndexDefinition d;
        int i = 0;
        for (uint16_t f : keyFields) d.KeyFields[i++] = f;
        d.KeyFieldCount = static_cast<uint8_t>(i);
        d.KeyUnique = unique;
        return d;
    }

    uint16_t KeySize(std::initializer_list<uint16_t> keyFields, bool unique) {
        const auto sum = ComputeKeyFieldsSizeInList(Index(keyFields, unique), fields);
        EXPECT_TRUE(sum.has_value());
        return IndexKeySize(sum.value_or(0), unique);
    }
};

TEST_F(KeySizes, RuleOverFieldsAndPseudoFields) {
    EXPECT_EQ(KeySize({0xFFFE}, false), 21);  // RecordHash 17 + RecordID suffix 4
    EXPECT_EQ(KeySize({0xFFFE}, true), 17);
    EXPECT_EQ(KeySize({0xFFFF}, true), 5);
    EXPECT_EQ(KeySize({1}, false), 9);        // 4 + 1 + 4
    EXPECT_EQ(KeySize({3}, true), 9);         // BCD: 8 + 1
    EXPECT_EQ(KeySize({2, 3}, true), 31 + 1 + 9);
    EXPECT_EQ(KeySize({5, 0xFFFF}, false), 22 + 5 + 4);
}

TEST_F(KeySizes, UnknownFieldsAndGapsAreReported) {
    EXPECT_FALSE(ComputeKeyFieldsSizeInList(Index({1, 42}, true), fields).has_value());
    EXPECT_FALSE(ComputeKeyFieldsSizeInList(Index({1, 0, 2}, true), fields).has_value());
    const auto none = ComputeKeyFieldsSizeInList(Index({}, true), fields);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, 0u);
    EXPECT_FALSE(IsValidKeyFieldsSize(*none, 4096));

    // A lookup by position instead of number (used while restructuring).
    const auto byPos = ComputeKeyFieldsSize(Index({2}, true), [&](uint16_t pos) {
        return pos >= 1 && pos <= fields.size() ? &fields[pos - 1] : nullptr;
    });
    EXPECT_EQ(byPos, std::optional<uint32_t>(32));
}

TEST(KeySizeLimits, PageThirdAndAbsoluteLimit) {
    EXPECT_TRUE(IsValidKeyFieldsSize(1, 1024));
    EXPECT_TRUE(IsValidKeyFieldsSize(337, 1024));   // (1024 - 13) div 3
    EXPECT_FALSE(IsValidKeyFieldsSize(338, 1024));
    EXPECT_TRUE(IsValidKeyFieldsSize(4106, 16384));
    EXPECT_FALSE(IsValidKeyFieldsSize(4107, 16384));  // the page would hold it
    EXPECT_FALSE(IsValidKeyFieldsSize(0, 16384));
    EXPECT_FALSE(IsValidKeyFieldsSize(1, 12));        // no data area at all
    EXPECT_FALSE(IsValidKeyFieldsSize(1, 0));
}

TEST(IndexDefinitions, AutomaticPrimaryIndex) {
    TIndexDefinition d;
    d.IndexName.Set("Old");
    d.KeyFields[1] = 5;
    d.KeyDescending = 1;
    d.KeyDescendingFields[0] = 1;
    d.KeyCompressionType = KeyCompressionFull;
    d.NoKeyStatistics = 1;
    d.IndexChanged = 1;
    d.EmptySpace[3] = 1;
    SetAutoPrimaryIndex(d);
    EXPECT_TRUE(d.IndexName.Empty());
    EXPECT_EQ(d.KeyUnique, 1);
    EXPECT_EQ(d.KeyFieldCount, 1);
    EXPECT_EQ(d.KeyFields[0], 0xFFFF);
    EXPECT_EQ(d.KeyFields[1], 0);
    EXPECT_EQ(d.KeySize, 5);
    EXPECT_EQ(d.KeyDescending, 0);
    EXPECT_EQ(d.KeyDescendingFields[0], 0);
    EXPECT_EQ(d.KeyCompressionType, KeyCompressionNone);
    EXPECT_EQ(d.NoKeyStatistics, 0);
    EXPECT_EQ(d.IndexChanged, 0);
    EXPECT_EQ(d.EmptySpace[3], 0);
    EXPECT_TRUE(IsAutoPrimaryIndex(d));
    EXPECT_EQ(KeyFieldListLength(d), 1);
    EXPECT_FALSE(IsAutoPrimaryIndex(TIndexDefinition{}));
}

TEST(IndexDefinitions, FullTextIndex) {
    const TIndexDefinition empty = MakeEmptyFullTextIndex();
    EXPECT_EQ(empty.IndexName.Get(), "Sys Text");
    EXPECT_EQ(empty.KeySize, 68);
    EXPECT_EQ(empty.KeyCompressionType, 3);
    EXPECT_EQ(empty.NoKeyStatistics, 1);
    EXPECT_EQ(empty.KeyFieldCount, 0);
    EXPECT_EQ(empty.KeyUnique, 0);
    EXPECT_EQ(KeyFieldListLength(empty), 0);

    TIndexDefinition d;
    d.KeyFields[0] = 2;
    d.KeyFieldCount = 1;
    d.KeySize = 3;
    ApplyFullTextIndexSettings(d);
    EXPECT_EQ(d.KeySize, 68);
    EXPECT_EQ(d.KeyFields[0], 2);

    EXPECT_TRUE(IsFullTextKeyField(MakeField(1, "S", fdtString, 10)));
    EXPECT_TRUE(IsFullTextKeyField(MakeField(1, "M", fdtBlob, 0, fstMemo)));
    EXPECT_FALSE(IsFullTextKeyField(MakeField(1, "G", fdtBlob, 0, fstGraphic)));
    EXPECT_FALSE(IsFullTextKeyField(MakeField(1, "I", fdtInteger)));
}

TEST(IndexDefinitions, KeyFieldListEndsAtFirstZeroOrAt128) {
    TIndexDefinition d;
    for (auto& f : d.KeyFields) f = 1;
    EXPECT_EQ(KeyFieldListLength(d), 128);
    d.KeyFields[3] = 0;
    EXPECT_EQ(KeyFieldListLength(d), 3);
}

}  // namespace
}  // namespace veskar
