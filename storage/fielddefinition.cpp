#include "storage/fielddefinition.h"

#include "foundation/dateconv.h"
#include "foundation/locales.h"
#include "foundation/numconv.h"
#include "foundation/strutils.h"
#include "storage/recordbuffer.h"

namespace veskar {

// Stored image ------------------------------------------------------------------

TFieldDefinition StoredFieldImage(const TFieldDefinition& d) {
    TFieldDefinition image;
    image.FieldNum = d.FieldNum;
    image.FieldName.Set(d.FieldName.View());
    image.Description.Set(d.Description.View());
    image.DataType = d.DataType;
    image.SubType = d.SubType;
    image.Length = d.Length;
    image.Decimals = d.Decimals;
    image.DataSize = d.DataSize;
    image.DataDecimals = d.DataDecimals;
    image.Offset = d.Offset;
    image.Required = d.Required;
    image.CharCase = d.CharCase;
    image.Minimum.Set(d.Minimum.View());
    image.Maximum.Set(d.Maximum.View());
    image.Default.Set(d.Default.View());
    image.Compression = d.Compression;
    image.Hidden = d.Hidden;
    return image;
}

// Sizes -------------------------------------------------------------------------

void ComputeFieldSize(TFieldDefinition& d) {
    // 16-bit arithmetic wraps for lengths no valid definition has; checked by
    // the structure validation before any row is built.
    uint32_t size;
    switch (d.DataType) {
        case fdtString:
            size = d.SubType == fstWideChar ? 2u * d.Length + 1u : d.Length + 1u;
            break;
        case fdtDate:
        case fdtInteger:
        case fdtTime:
            size = 4;
            break;
        case fdtBlob:
        case fdtFloat:
        case fdtTimeStamp:
        case fdtLargeInt:
            size = 8;
            break;
        case fdtBoolean:
        case fdtSmallInt:
        case fdtWord:
            size = 2;
            break;
        case fdtBcd:
            size = 34;
            break;
        default:
            size = d.Length;
            break;
    }
    d.DataSize = static_cast<uint16_t>(size);
}

void ComputeFieldDecimals(TFieldDefinition& d) { d.DataDecimals = d.Decimals; }

uint16_t FieldTypeSize(TFieldDataType dataType, TFieldSubType subType) {
    switch (dataType) {
        case fdtString:
            if (subType == fstWideChar) return 256;
            if (subType == fstGuid) return 39;
            return 513;
        case fdtBlob:
        case fdtBytes:
        case fdtVarBytes:
            return 513;
        case fdtDate:
        case fdtInteger:
        case fdtTime:
            return 4;
        case fdtBoolean:
        case fdtSmallInt:
        case fdtWord:
            return 2;
        case fdtFloat:
        case fdtTimeStamp:
        case fdtLargeInt:
            return 8;
        case fdtBcd:
            return 34;
        default:
            return 0;
    }
}

uint16_t FieldKeySize(const TFieldDefinition& d) { return d.DataType == fdtBcd ? 8 : d.DataSize; }

}  // namespace veskar

namespace veskar {

// Names -------------------------------------------------------------------------

namespace {

char FoldName(char c) { return UpperCaseCharLocale(0, c); }

bool IsTrimmedChar(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view TrimView(std::string_view s) {
    while (!s.empty() && IsTrimmedChar(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsTrimmedChar(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

bool SameDefinitionName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && FoldName(a[i]) != FoldName(b[i])) return false;
    }
    return true;
}

bool SameTrimmedDefinitionName(std::string_view a, std::string_view b) {
    return SameDefinitionName(TrimView(a), TrimView(b));
}

std::string TrimDefinitionName(std::string_view name) { return std::string(TrimView(name)); }

bool IsValidDefinitionName(std::string_view name) {
    return !name.empty() && name.size() <= MaxDefinitionNameLength && IsIdentStartChar(name.front());
}

// Pseudo fields -----------------------------------------------------------------

TFieldDefinition MakeRecordIDFieldDefinition() {
    TFieldDefinition d;
    d.FieldNum = RecordIDFieldNum;
    d.FieldName.Set(RecordIDFieldName);
    d.DataType = fdtInteger;
    d.SubType = fstNone;
    d.Length = 0;
    d.DataSize = 4;
    d.Offset = RecordIDOffset;
    return d;
}

TFieldDefinition MakeRecordHashFieldDefinition() {
    TFieldDefinition d;
    d.FieldNum = RecordHashFieldNum;
    d.FieldName.Set(RecordHashFieldName);
    d.DataType = fdtBytes;
    d.SubType = fstRecordHash;
    d.Length = 16;
    d.DataSize = 16;
    d.Offset = RecordHashOffset;
    return d;
}

const TFieldDefinition& RecordIDFieldDefinition() {
    static const TFieldDefinition definition = MakeRecordIDFieldDefinition();
    return definition;
}

const TFieldDefinition& RecordHashFieldDefinition() {
    static const TFieldDefinition definition = MakeRecordHashFieldDefinition();
    return definition;
}

int PseudoFieldPosByNum(uint16_t fieldNum) {
    if (fieldNum == RecordIDFieldNum) return RecordIDFieldPos;
    if (fieldNum == RecordHashFieldNum) return RecordHashFieldPos;
    return 0;
}

int PseudoFieldPosByName(std::string_view name) {
    if (SameDefinitionName(name, RecordIDFieldName)) return RecordIDFieldPos;
    if (SameDefinitionName(name, RecordHashFieldName)) return RecordHashFieldPos;
    return 0;
}

const TFieldDefinition* PseudoFieldDefinition(int pos) {
    if (pos == RecordIDFieldPos) return &RecordIDFieldDefinition();
    if (pos == RecordHashFieldPos) return &RecordHashFieldDefinition();
    return nullptr;
}

// Default, minimum and maximum texts ---------------------------------------------

bool IsValidFieldValueText(std::string_view text, TFieldDataType dataType) {
    if (text.empty()) return true;
    switch (dataType) {
        case fdtBlob:
            return false;
        case fdtDate:
            return SameDefinitionName(text, "CURRENT_DATE") || IsValidDateText(text);
        case fdtTime:
            return SameDefinitionName(text, "CURRENT_TIME") || IsValidTimeText(text);
        case fdtTimeStamp:
            return SameDefinitionName(text, "CURRENT_TIMESTAMP") ||
                   SameDefinitionName(text, "CURRENT_DATE") ||
                   SameDefinitionName(text, "CURRENT_TIME") || IsValidDateText(text) ||
                   IsValidDateTimeText(text) || IsValidTimeText(text);
        case fdtBoolean:
            return IsValidBooleanText(text);
        case fdtSmallInt:
            return IsValidSmallIntText(text);
        case fdtInteger:
            return IsValidIntegerText(text);
        case fdtFloat:
            return IsValidFloatText(text);
        case fdtBcd:
            return IsValidCurrencyText(text);
        case fdtWord:
            return IsValidWordText(text);
        case fdtLargeInt:
            return IsValidInt64Text(text);
        default:
            // Strings, bytes, varbytes, no type and unknown types take any text.
            return true;
    }
}

}  // namespace veskar
