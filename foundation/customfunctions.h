// Custom function definitions, the in-memory parameter buffer and the kinds
// passed to the trigger hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veskar {

// The 768-byte field definition record (storage/fielddefinition.h). A
// parameter list is an array of pointers to such records.
struct TFieldDefinition;

// One custom function as the host declares it: 260 bytes, zero-filled when
// built. The host allocates each block with malloc; the engine frees it.
#pragma pack(push, 1)
struct TFunctionDefinition {
    uint8_t FunctionNameLength;      // length-prefixed name of at most 128 characters
    char FunctionName[128];
    uint8_t ResultType;              // data type code of the result, never 0
    uint8_t ResultSubType;
    uint8_t ParamCount;              // 0 to 64
    uint8_t ParamDefinitions[64][2]; // (data type, subtype) per parameter; unused pairs zero

    std::string Name() const;
    // Stores the name cut to 128 characters; the bytes behind it become zero.
    void SetName(std::string_view Value);
};
#pragma pack(pop)
static_assert(sizeof(TFunctionDefinition) == 260);

constexpr uint8_t MaxFunctionParams = 64;
constexpr size_t MaxFunctionNameLength = 128;

// A new zero-filled definition block from the heap the engine frees with.
TFunctionDefinition* AllocateFunctionDefinition();
void FreeFunctionDefinition(TFunctionDefinition* Definition);

// Record trigger kinds (TDataEngine::Trigger).
enum TRecordTriggerType : int32_t {
    rtBeforeInsert = 0,
    rtAfterInsert = 1,
    rtBeforeUpdate = 2,
    rtAfterUpdate = 3,
    rtBeforeDelete = 4,
    rtAfterDelete = 5,
};

// Record error kinds (TDataEngine::Error) and the hook's answers.
enum TRecordErrorType : int32_t { etInsertError = 0, etUpdateError = 1, etDeleteError = 3 };
enum TRecordErrorResponse : uint8_t { erFail = 0, erAbort = 1, erRetry = 2 };

// Transaction trigger kinds (TDataEngine::TransactionTrigger).
enum TTransactionTriggerType : int32_t {
    ttStartTransaction = 0,
    ttCommit = 1,
    ttRollback = 2,
};

enum TSQLStatementType : uint8_t {
    stUnknown,
    stSelect,
    stInsert,
    stUpdate,
    stDelete,
    stCreateTable,
    stCreateIndex,
    stAlterTable,
    stEmptyTable,
    stOptimizeTable,
    stExportTable,
    stImportTable,
    stVerifyTable,
    stRepairTable,
    stUpgradeTable,
    stDropIndex,
    stDropTable,
    stRenameTable,
    stStartTransaction,
    stRollbackTransaction,
    stCommitTransaction,
    stBackup,
    stRestore,
};

// Parameter buffer: ParamCount pointers to TFieldDefinition plus one record
// buffer holding, per parameter from offset 0, a has-value byte (1 = value,
// 0 = NULL) followed by DataSize bytes of the value in its stored form.

// Data type code of BLOB values.
constexpr uint8_t BlobParamDataType = 3;
// A BLOB parameter's value slot: a 32-bit byte length, then a pointer to the
// bytes (owned by whoever filled the buffer). The pointer is only meaningful
// inside this process: the bytes themselves go on the wire, never the slot.
constexpr uint16_t BlobParamDataSize = static_cast<uint16_t>(4 + sizeof(void*));

// Offsets of the has-value bytes for parameters of the given data sizes, in
// order; RecordSize receives the size of the whole record buffer.
std::vector<uint16_t> ParamBufferOffsets(const std::vector<uint16_t>& DataSizes,
                                         uint32_t& RecordSize);

inline bool ParamHasValue(const uint8_t* RecordBuffer, uint16_t Offset) {
    return RecordBuffer[Offset] != 0;
}
inline uint8_t* ParamValue(uint8_t* RecordBuffer, uint16_t Offset) {
    return RecordBuffer + Offset + 1;
}
inline const uint8_t* ParamValue(const uint8_t* RecordBuffer, uint16_t Offset) {
    return RecordBuffer + Offset + 1;
}

// Writes and reads a BLOB value slot (the BlobParamDataSize bytes after the
// has-value byte).
void SetBlobParamSlot(uint8_t* Slot, uint32_t Length, const void* Data);
void GetBlobParamSlot(const uint8_t* Slot, uint32_t& Length, const void*& Data);

}  // namespace veskar
