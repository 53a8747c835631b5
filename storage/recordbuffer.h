// The row image (record buffer) in which a record travels between the data
// file, cursors, the wire and the components:
//   0  status byte
//   1  32-bit OriginalNumber (row number), or the next free row when deleted
//   5  32-bit RecordID
//   9  16-byte RecordHash
//  25  the fields, each at its Offset: a has-value byte, then DataSize bytes
// Pseudo fields have no has-value byte: their Offset points at the value.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "foundation/md5.h"
#include "storage/fielddefinition.h"

namespace veskar {

inline constexpr uint16_t RecordStatusOffset = 0;
inline constexpr uint16_t RecordNumberOffset = 1;
inline constexpr uint16_t RecordIDOffset = 5;
inline constexpr uint16_t RecordHashOffset = 9;
inline constexpr uint16_t FirstFieldOffset = 25;

inline constexpr uint8_t RecordStatusLive = 0;
inline constexpr uint8_t RecordStatusDeleted = 1;       // on the free-row chain
inline constexpr uint8_t RecordStatusCachedUpdate = 3;  // appended or changed under cached updates

namespace detail {
template <class T>
T LoadLE(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void StoreLE(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}
}  // namespace detail

inline uint8_t GetRecordStatus(const uint8_t* record) { return record[RecordStatusOffset]; }
inline void SetRecordStatus(uint8_t* record, uint8_t status) { record[RecordStatusOffset] = status; }

// Bytes 1..4: the row number of a live row, the next free row of a deleted one.
inline uint32_t GetRecordOriginalNumber(const uint8_t* record) {
    return detail::LoadLE<uint32_t>(record + RecordNumberOffset);
}
inline void SetRecordOriginalNumber(uint8_t* record, uint32_t number) {
    detail::StoreLE(record + RecordNumberOffset, number);
}
// The next row of the free-row chain; 0 unless the row is deleted.
inline uint32_t GetRecordNextFree(const uint8_t* record) {
    return GetRecordStatus(record) == RecordStatusDeleted ? GetRecordOriginalNumber(record) : 0;
}
inline void SetRecordNextFree(uint8_t* record, uint32_t number) {
    SetRecordOriginalNumber(record, number);
}

inline int32_t GetRecordID(const uint8_t* record) {
    return detail::LoadLE<int32_t>(record + RecordIDOffset);
}
inline void SetRecordID(uint8_t* record, int32_t id) { detail::StoreLE(record + RecordIDOffset, id); }

inline TMD5Digest GetRecordHash(const uint8_t* record) {
    return detail::LoadLE<TMD5Digest>(record + RecordHashOffset);
}
inline void SetRecordHash(uint8_t* record, const TMD5Digest& hash) {
    detail::StoreLE(record + RecordHashOffset, hash);
}

// Field access by definition. The pseudo fields are never blank.
inline bool FieldHasValueByte(const TFieldDefinition& field) { return !IsPseudoFieldNum(field.FieldNum); }

inline bool GetFieldIsBlank(const uint8_t* record, const TFieldDefinition& field) {
    return FieldHasValueByte(field) && record[field.Offset] == 0;
}
// Sets the has-value byte (no effect on a pseudo field).
inline void SetFieldIsBlank(uint8_t* record, const TFieldDefinition& field, bool blank) {
    if (FieldHasValueByte(field)) record[field.Offset] = blank ? 0 : 1;
}
inline uint8_t* FieldValuePtr(uint8_t* record, const TFieldDefinition& field) {
    return record + field.Offset + (FieldHasValueByte(field) ? 1 : 0);
}
inline const uint8_t* FieldValuePtr(const uint8_t* record, const TFieldDefinition& field) {
    return record + field.Offset + (FieldHasValueByte(field) ? 1 : 0);
}
// Bytes from the start of the record to the end of the field's value.
inline uint32_t FieldEndOffset(const TFieldDefinition& field) {
    return uint32_t{field.Offset} + (FieldHasValueByte(field) ? 1u : 0u) + field.DataSize;
}

// Gives every stored field (not computed) its Offset: 25 for the first, each
// next one the previous Offset + DataSize + 1. Computed fields are left as
// they are. Returns the end of the last stored field (25 without fields); when
// that end lies above 65,535 the offsets cannot be stored and nothing is changed.
uint32_t AssignFieldOffsets(std::span<TFieldDefinition> fields);
// The running end that AssignFieldOffsets would reach, without changing anything.
uint32_t StoredFieldsEnd(std::span<const TFieldDefinition> fields);

}  // namespace veskar
