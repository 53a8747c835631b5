// The 512-byte header at the start of a table's data file. Never enciphered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/md5.h"
#include "storage/fixedtext.h"
#include "storage/unaligned.h"

namespace veskar {

// A 16-byte digest at any byte position of a stored record.
struct TDigestLE {
    uint8_t Bytes[16] = {};

    TMD5Digest Get() const noexcept {
        TMD5Digest Value;
        std::memcpy(&Value, Bytes, sizeof Value);
        return Value;
    }
    void Set(const TMD5Digest& Value) noexcept { std::memcpy(Bytes, &Value, sizeof Value); }
    operator TMD5Digest() const noexcept { return Get(); }
    TDigestLE& operator=(const TMD5Digest& Value) noexcept {
        Set(Value);
        return *this;
    }
};
static_assert(sizeof(TDigestLE) == 16 && alignof(TDigestLE) == 1);

// An 8-byte IEEE double at any byte position of a stored record.
struct TDoubleLE {
    uint8_t Bytes[8] = {};

    double Get() const noexcept {
        double Value;
        std::memcpy(&Value, Bytes, sizeof Value);
        return Value;
    }
    void Set(double Value) noexcept { std::memcpy(Bytes, &Value, sizeof Value); }
    operator double() const noexcept { return Get(); }
    TDoubleLE& operator=(double Value) noexcept {
        Set(Value);
        return *this;
    }
};
static_assert(sizeof(TDoubleLE) == 8 && alignof(TDoubleLE) == 1);

// The current data file format.
inline constexpr uint8_t DataFileVersion = 6;
inline constexpr int32_t DataHeaderSize = 512;
inline constexpr int32_t FieldDefinitionSize = 768;
inline constexpr uint16_t MaxFieldCount = 1024;
inline constexpr uint16_t MaxBlobFieldCount = 256;
inline constexpr int32_t MaxRecordLength = 65534;
// LastUpdated is stored as the date-time minus this many days.
inline constexpr double LastUpdatedBias = 693594.0;

// The header image; every member has alignment 1, so this is the packed
// little-endian record. Start it all zero with `= TDataHeader{}`.
struct TDataHeader {
    TUInt32LE UpdateStamp;          // raised at every header write
    uint8_t EmptySpace1[4] = {};
    uint8_t VersionNum = 0;         // format version, 6
    TDigestLE FileSignature;        // the engine's signature digest
    TInt32LE NextFreeRecord;        // head of the free-row chain, 0 when empty
    TInt32LE NextEndingRecord;      // number of the next appended row
    TInt32LE LastRecordID;
    TInt32LE LastAutoIncID;
    TInt32LE RecordCount;           // live rows
    TUInt16LE RecordLength;         // bytes per row, a multiple of 8
    TUInt16LE FieldCount;           // 0..1024
    TUInt16LE BlobFieldCount;       // fields of type 3, at most 256
    TInt32LE BlobBlockSize;         // block size of the BLOB file
    TInt32LE LastBlobSignature;
    TInt32LE IndexPageSize;         // page size of the index file
    TDoubleLE LastUpdated;          // local date-time of the last write - 693,594
    TFixedText<100> Description;
    uint8_t Encrypted = 0;          // rows, definitions and the other files enciphered
    TDigestLE Digest;               // stored password digest of an encrypted table
    TInt32LE LocaleID;              // 0 = byte order
    TUInt16LE UserMajorVersion;
    TUInt16LE UserMinorVersion;
    uint8_t IsDirty = 0;            // in memory: must be written; stored as it stands
    uint8_t EmptySpace2[314] = {};
};
static_assert(sizeof(TDataHeader) == 512 && alignof(TDataHeader) == 1);
static_assert(std::is_trivially_copyable_v<TDataHeader>);
static_assert(offsetof(TDataHeader, VersionNum) == 8);
static_assert(offsetof(TDataHeader, FileSignature) == 9);
static_assert(offsetof(TDataHeader, NextFreeRecord) == 25);
static_assert(offsetof(TDataHeader, RecordLength) == 45);
static_assert(offsetof(TDataHeader, LastUpdated) == 63);
static_assert(offsetof(TDataHeader, Description) == 71);
static_assert(offsetof(TDataHeader, Encrypted) == 172);
static_assert(offsetof(TDataHeader, Digest) == 173);
static_assert(offsetof(TDataHeader, LocaleID) == 189);
static_assert(offsetof(TDataHeader, IsDirty) == 197);
static_assert(offsetof(TDataHeader, EmptySpace2) == 198);

}  // namespace veskar
