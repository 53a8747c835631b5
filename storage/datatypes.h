// Field data type and subtype codes. Both are stored as one byte in field
// definitions, value descriptions and on the wire.
#pragma once

#include <cstdint>

namespace veskar {

// Data type codes; 0 means no type (unknown, or not yet known).
enum TFieldDataType : uint8_t {
    fdtUnknown = 0,
    fdtString = 1,      // zero-terminated 8-bit text
    fdtDate = 2,        // 32-bit day number, 0001-01-01 = day 1
    fdtBlob = 3,        // reference to a value in the BLOB file
    fdtBoolean = 4,     // 16-bit, 0 or 1
    fdtSmallInt = 5,    // 16-bit signed
    fdtInteger = 6,     // 32-bit signed
    fdtFloat = 7,       // IEEE double
    fdtBcd = 8,         // 34-byte packed BCD record
    fdtBytes = 9,       // fixed-length bytes
    fdtTime = 10,       // 32-bit milliseconds since midnight
    fdtTimeStamp = 11,  // double: day number x 86,400,000 + milliseconds
    fdtWord = 12,       // 16-bit unsigned
    fdtVarBytes = 15,   // variable-length bytes
    fdtLargeInt = 18    // 64-bit signed
};

// Subtype codes; they refine the data type named beside each.
enum TFieldSubType : uint8_t {
    fstNone = 0,
    fstMoney = 21,       // float
    fstMemo = 22,        // BLOB
    fstGraphic = 26,     // BLOB
    fstAutoInc = 29,     // integer
    fstFixedChar = 31,   // string
    fstWideChar = 32,    // string
    fstGuid = 50,        // string
    fstRecordHash = 100  // bytes (the RecordHash pseudo field)
};

}  // namespace veskar
