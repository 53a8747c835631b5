// The 768-byte field definition record, the two pseudo fields every table has,
// the per-type sizes and the lookups of fields by number or name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "storage/datatypes.h"
#include "storage/fixedtext.h"
#include "storage/unaligned.h"

namespace veskar {

class TExpToken;

// Every member has alignment 1, so the record is its packed image; it starts
// all zero (clear it with `= TFieldDefinition{}`) and is copied bytewise to and
// from files and the wire. Booleans are plain bytes (any non-zero value is
// true), so that an arbitrary byte read from a file is never an invalid bool.
struct TFieldDefinition {
    TUInt16LE FieldNum;                     // 1..FieldCount; 0xFFFF/0xFFFE pseudo fields
    TFixedText<60> FieldName;
    TFixedText<100> Description;
    TFieldDataType DataType = fdtUnknown;
    TFieldSubType SubType = fstNone;
    TUInt16LE Length;                       // declared length (strings, bytes, varbytes)
    uint8_t Decimals = 0;                   // declared scale (BCD only)
    TUInt16LE DataSize;                     // value bytes in the row
    uint8_t DataDecimals = 0;
    TUInt16LE Offset;                       // position of the has-value byte in the row
    uint8_t Required = 0;
    uint8_t CharCase = 0;
    TFixedText<100> Minimum;
    TFixedText<100> Maximum;
    TFixedText<100> Default;
    uint8_t Compression = 0;                // BLOB compression level 0..9
    uint8_t ExpressionField = 0;            // computed query column (not stored)
    TUInt32LE ExpressionTokens;             // always 0 in the image; see TFieldDefinitionEntry
    uint8_t Hidden = 0;
    TFixedText<100> FieldOrigin;            // not stored
    TUInt16LE OriginFieldNum;               // not stored
    TUInt16LE FieldPos;                     // not stored; set by the lookups
    TFixedText<100> FieldDatabaseOrigin;    // not stored
    uint8_t EmptySpace[76] = {};
};
static_assert(sizeof(TFieldDefinition) == 768 && alignof(TFieldDefinition) == 1);
static_assert(std::is_trivially_copyable_v<TFieldDefinition>);

// A definition held in memory together with the live expression tree of a
// computed field. The tree never goes into the image.
struct TFieldDefinitionEntry {
    TFieldDefinition Definition;
    TExpToken* ExpressionTokens = nullptr;  // not owned
};

// The image written to the data file: the stored members only, everything
// else zero (text bytes behind each text zero as well).
TFieldDefinition StoredFieldImage(const TFieldDefinition& definition);

// Sizes -------------------------------------------------------------------

// DataSize from DataType, SubType and Length.
void ComputeFieldSize(TFieldDefinition& definition);
// DataDecimals := Decimals.
void ComputeFieldDecimals(TFieldDefinition& definition);
// Size of a value buffer of the type (custom-function parameters and results);
// 0 for an unknown type.
uint16_t FieldTypeSize(TFieldDataType dataType, TFieldSubType subType);
// Bytes of the field's key form (without the null-flag byte).
uint16_t FieldKeySize(const TFieldDefinition& definition);

// Default, Minimum and Maximum texts acceptable for a field of the type.
bool IsValidFieldValueText(std::string_view text, TFieldDataType dataType);

// Names ---------------------------------------------------------------------

inline constexpr std::size_t MaxDefinitionNameLength = 60;

// Name comparison of fields and indexes: Windows-1252 case folding, no
// dependence on the process locale. The trimmed form removes leading and
// trailing blanks and control characters first.
bool SameDefinitionName(std::string_view a, std::string_view b);
bool SameTrimmedDefinitionName(std::string_view a, std::string_view b);
std::string TrimDefinitionName(std::string_view name);

// A field or index name: starts with an identifier character and holds at most
// 60 characters (an empty name fails). The caller trims first where it trims.
bool IsValidDefinitionName(std::string_view name);
inline bool IsValidFieldName(std::string_view name) { return IsValidDefinitionName(name); }
inline bool IsValidIndexName(std::string_view name) { return IsValidDefinitionName(name); }

// Pseudo fields ---------------------------------------------------------------

inline constexpr uint16_t RecordIDFieldNum = 0xFFFF;
inline constexpr uint16_t RecordHashFieldNum = 0xFFFE;
// The same two as signed positions (the data file's lookups).
inline constexpr int RecordIDFieldPos = -1;
inline constexpr int RecordHashFieldPos = -2;
inline constexpr std::string_view RecordIDFieldName = "RecordID";
inline constexpr std::string_view RecordHashFieldName = "RecordHash";

// Fresh copies of the pseudo-field definitions, for owners that keep their own.
TFieldDefinition MakeRecordIDFieldDefinition();
TFieldDefinition MakeRecordHashFieldDefinition();
const TFieldDefinition& RecordIDFieldDefinition();
const TFieldDefinition& RecordHashFieldDefinition();

inline bool IsPseudoFieldNum(uint16_t fieldNum) {
    return fieldNum == RecordIDFieldNum || fieldNum == RecordHashFieldNum;
}
// -1 (RecordID), -2 (RecordHash) or 0.
int PseudoFieldPosByNum(uint16_t fieldNum);
int PseudoFieldPosByName(std::string_view name);
// The pseudo definition of position -1 or -2; nullptr for any other position.
const TFieldDefinition* PseudoFieldDefinition(int pos);

// Lookups over a list of definitions ----------------------------------------
// The list may hold definitions, pointers to them (null entries are passed
// over), owning pointers or TFieldDefinitionEntry. Results are the signed
// positions: -1 RecordID, -2 RecordHash, 1..n the 1-based list position, 0 not
// found. The pseudo fields are found first, by number or by name in any
// letter case, even when a real field carries the same name.

namespace detail {
inline const TFieldDefinition* DefinitionPtr(const TFieldDefinition& d) { return &d; }
inline const TFieldDefinition* DefinitionPtr(const TFieldDefinition* d) { return d; }
inline const TFieldDefinition* DefinitionPtr(const TFieldDefinitionEntry& e) { return &e.Definition; }
inline const TFieldDefinition* DefinitionPtr(const TFieldDefinitionEntry* e) {
    return e ? &e->Definition : nullptr;
}
template <class T, class D>
const TFieldDefinition* DefinitionPtr(const std::unique_ptr<T, D>& p) {
    return p ? DefinitionPtr(*p) : nullptr;
}
}  // namespace detail

template <class Range>
int FindFieldPosByNum(const Range& fields, uint16_t fieldNum) {
    if (const int pseudo = PseudoFieldPosByNum(fieldNum)) return pseudo;
    int pos = 0;
    for (const auto& item : fields) {
        ++pos;
        const TFieldDefinition* d = detail::DefinitionPtr(item);
        if (d && d->FieldNum == fieldNum) return pos;
    }
    return 0;
}

template <class Range>
int FindFieldPosByName(const Range& fields, std::string_view name) {
    if (const int pseudo = PseudoFieldPosByName(name)) return pseudo;
    int pos = 0;
    for (const auto& item : fields) {
        ++pos;
        const TFieldDefinition* d = detail::DefinitionPtr(item);
        if (d && SameDefinitionName(d->FieldName.View(), name)) return pos;
    }
    return 0;
}

}  // namespace veskar
