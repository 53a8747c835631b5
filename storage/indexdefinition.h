// The 768-byte index definition record, index positions, and the key size rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "storage/fielddefinition.h"
#include "storage/fixedtext.h"
#include "storage/unaligned.h"

namespace veskar {

// Index positions wherever a cursor names an index.
inline constexpr uint8_t PrimaryIndexPos = 0;
inline constexpr uint8_t MaxSecondaryIndexes = 30;
inline constexpr uint8_t FullTextIndexPos = 31;
inline constexpr uint8_t PhysicalOrderIndexPos = 255;
inline constexpr std::size_t IndexDefinitionSlots = 32;

inline constexpr std::size_t MaxKeyFields = 128;
inline constexpr uint32_t MaxKeySize = 4106;
inline constexpr uint32_t IndexPageHeaderSize = 13;
// A non-unique index appends the RecordID (integer key form) to every key.
inline constexpr uint16_t NonUniqueKeySuffixSize = 4;

inline constexpr std::string_view FullTextIndexName = "Sys Text";
inline constexpr uint16_t FullTextKeySize = 68;

// KeyCompressionType values.
inline constexpr uint8_t KeyCompressionNone = 0;        // "NONE"
inline constexpr uint8_t KeyCompressionDuplicates = 1;  // "DUPBYTE": leading duplicate bytes
inline constexpr uint8_t KeyCompressionTrailing = 2;    // "TRAILBYTE": trailing zero bytes
inline constexpr uint8_t KeyCompressionFull = 3;        // "FULL": both

// Per key field flags and numbers; element i belongs to key field i + 1.
using TDescendingKeyFields = uint8_t[MaxKeyFields];
using TKeyFields = TUInt16LE[MaxKeyFields];

// Every member has alignment 1, so the record is its packed image; it starts
// all zero and is copied bytewise to and from files and the wire.
struct TIndexDefinition {
    TFixedText<60> IndexName;               // blank: primary; "Sys Text": full-text
    TUInt16LE KeySize;
    uint8_t KeyForeign = 0;                 // kept as supplied
    uint8_t KeyForeignRule = 0;             // kept as supplied
    TFixedText<60> KeyForeignTable;         // kept as supplied
    uint8_t KeyDescending = 0;
    uint8_t KeyCaseInsensitive = 0;
    uint8_t KeyUnique = 0;
    uint8_t KeyCompressionType = 0;
    uint8_t KeyFieldCount = 0;              // 1..128
    TDescendingKeyFields KeyDescendingFields = {};
    TKeyFields KeyFields;                   // field numbers; the list ends at the first 0
    uint8_t NoKeyStatistics = 0;
    uint8_t IndexChanged = 0;
    uint8_t RemoveIndex = 0;
    uint8_t EmptySpace[250] = {};
};
static_assert(sizeof(TIndexDefinition) == 768 && alignof(TIndexDefinition) == 1);
static_assert(std::is_trivially_copyable_v<TIndexDefinition>);

// Key fields before the first 0 entry (at most 128).
int KeyFieldListLength(const TIndexDefinition& definition);

// Bytes one key field takes in a key: its key form plus the null-flag byte
// (RecordID 5, RecordHash 17).
uint32_t KeyPartSize(const TFieldDefinition& field);

// The summed key parts of an index (without the suffix of a non-unique index).
// Lookup(fieldNum) gives the definition of a real key field or nullptr; the
// pseudo fields are resolved here. Empty result: a key field is unknown, or a 0
// entry is followed by a non-zero one.
template <class Lookup>
std::optional<uint32_t> ComputeKeyFieldsSize(const TIndexDefinition& definition, Lookup&& lookup) {
    uint32_t size = 0;
    bool ended = false;
    for (std::size_t i = 0; i < MaxKeyFields; ++i) {
        const uint16_t fieldNum = definition.KeyFields[i];
        if (fieldNum == 0) {
            ended = true;
            continue;
        }
        if (ended) return std::nullopt;
        const TFieldDefinition* field = PseudoFieldDefinition(PseudoFieldPosByNum(fieldNum));
        if (!field) field = lookup(fieldNum);
        if (!field) return std::nullopt;
        size += KeyPartSize(*field);
    }
    return size;
}

// The same with the key fields given by field number in a list of definitions.
template <class Range>
std::optional<uint32_t> ComputeKeyFieldsSizeInList(const TIndexDefinition& definition,
                                                   const Range& fields) {
    return ComputeKeyFieldsSize(definition, [&](uint16_t fieldNum) -> const TFieldDefinition* {
        for (const auto& item : fields) {
            const TFieldDefinition* d = detail::DefinitionPtr(item);
            if (d && d->FieldNum == fieldNum) return d;
        }
        return nullptr;
    });
}

// The summed key parts lie in 1..4106 and leave room for three keys in an
// index page: at most (IndexPageSize - 13) div 3.
bool IsValidKeyFieldsSize(uint32_t keyFieldsSize, uint32_t indexPageSize);

// KeySize of an index from its summed key parts.
uint16_t IndexKeySize(uint32_t keyFieldsSize, bool unique);

// The automatic primary index on RecordID: blank name, unique, one key field
// 0xFFFF, KeySize 5, no compression, statistics kept; all else zero.
TIndexDefinition MakeAutoPrimaryIndex();
void SetAutoPrimaryIndex(TIndexDefinition& definition);
bool IsAutoPrimaryIndex(const TIndexDefinition& definition);

// The fixed settings of the full-text index (name, KeySize 68, full
// compression, no key statistics); the key fields stay.
void ApplyFullTextIndexSettings(TIndexDefinition& definition);
// The full-text slot of a table without a full-text index: the fixed settings,
// no key fields, every flag clear.
TIndexDefinition MakeEmptyFullTextIndex();
// Only strings and memos may be key fields of the full-text index.
bool IsFullTextKeyField(const TFieldDefinition& field);

}  // namespace veskar
