// Custom function definitions, the engine's function list, parameter buffer
// layout and the dispatch of the trigger hooks.
#include "foundation/customfunctions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/engine.h"
#include "foundation/osservices.h"

namespace veskar {

// --- Function definitions --------------------------------------------------------

std::string TFunctionDefinition::Name() const {
    return std::string(FunctionName, std::min<size_t>(FunctionNameLength, MaxFunctionNameLength));
}

void TFunctionDefinition::SetName(std::string_view Value) {
    const size_t Length = std::min(Value.size(), MaxFunctionNameLength);
    FunctionNameLength = static_cast<uint8_t>(Length);
    if (Length > 0) std::memcpy(FunctionName, Value.data(), Length);
    std::memset(FunctionName + Length, 0, MaxFunctionNameLength - Length);
}

TFunctionDefinition* AllocateFunctionDefinition() {
    void* Block = std::calloc(1, sizeof(TFunctionDefinition));
    if (!Block) throw std::bad_alloc();
    return static_cast<TFunctionDefinition*>(Block);
}

void FreeFunctionDefinition(TFunctionDefinition* Definition) { std::free(Definition); }

// --- Parameter buffers -----------------------------------------------------------

std::vector<uint16_t> ParamBufferOffsets(const std::vector<uint16_t>& DataSizes,
                                         uint32_t& RecordSize) {
    std::vector<uint16_t> Offsets;
    Offsets.reserve(DataSizes.size());
    uint32_t Offset = 0;
    for (uint16_t DataSize : DataSizes) {
        Offsets.push_back(static_cast<uint16_t>(Offset));
        Offset += uint32_t{DataSize} + 1;
    }
    RecordSize = Offset;
    return Offsets;
}

void SetBlobParamSlot(uint8_t* Slot, uint32_t Length, const void* Data) {
    std::memcpy(Slot, &Length, sizeof(Length));
    std::memcpy(Slot + sizeof(Length), &Data, sizeof(Data));
}

void GetBlobParamSlot(const uint8_t* Slot, uint32_t& Length, const void*& Data) {
    std::memcpy(&Length, Slot, sizeof(Length));
    std::memcpy(&Data, Slot + sizeof(Length), sizeof(Data));
}

// --- The engine's function list ----------------------------------------------------

void TDataEngine::SetCustomFunctionCallback(void* ClientData, pFunctionCallback Callback) {
    FFunctionClientData = ClientData;
    FFunctionCallback = Callback;
}

void TDataEngine::SetGetCustomFunctionsCallback(void* ClientData,
                                                pGetFunctionsCallback Callback) {
    FGetFunctionsClientData = ClientData;
    FGetFunctionsCallback = Callback;
}

void TDataEngine::SetTriggerCallback(void* ClientData, pTriggerCallback Callback) {
    FTriggerClientData = ClientData;
    FTriggerCallback = Callback;
}

void TDataEngine::SetErrorCallback(void* ClientData, pErrorCallback Callback) {
    FErrorClientData = ClientData;
    FErrorCallback = Callback;
}

void TDataEngine::SetTransactionTriggerCallback(void* ClientData,
                                                pTransactionTriggerCallback Callback) {
    FTransactionTriggerClientData = ClientData;
    FTransactionTriggerCallback = Callback;
}

void TDataEngine::SetSQLTriggerCallback(void* ClientData, pSQLTriggerCallback Callback) {
    FSQLTriggerClientData = ClientData;
    FSQLTriggerCallback = Callback;
}

void TDataEngine::LoadFunctionDefinitions() {
    // A list is never loaded on top of an earlier one.
    FreeFunctionDefinitions();
    if (!FGetFunctionsCallback) return;
    uint16_t Count = 0;
    try {
        FGetFunctionsCallback(FGetFunctionsClientData, Count, &FFunctionDefinitions[1],
                              MaxFunctionDefinitions);
    } catch (...) {
        // Blocks the hook stored before it failed are the engine's to free.
        FreeFunctionDefinitions();
        throw;
    }
    // The list never counts more slots than it has.
    FFunctionCount = std::min(Count, MaxFunctionDefinitions);
    // Slots the hook filled beyond its count are not part of the list.
    for (uint16_t Slot = FFunctionCount + 1; Slot < FunctionDefinitionSlots; ++Slot) {
        FreeFunctionDefinition(FFunctionDefinitions[Slot]);
        FFunctionDefinitions[Slot] = nullptr;
    }
}

void TDataEngine::FreeFunctionDefinitions() {
    for (uint16_t Slot = 1; Slot < FunctionDefinitionSlots; ++Slot) {
        FreeFunctionDefinition(FFunctionDefinitions[Slot]);
        FFunctionDefinitions[Slot] = nullptr;
    }
    FFunctionCount = 0;
}

TFunctionDefinition* TDataEngine::GetFunctionDefinitionByPos(uint16_t FunctionIndex) const {
    if (FunctionIndex < 1 || FunctionIndex > FFunctionCount) return nullptr;
    return FFunctionDefinitions[FunctionIndex];
}

TFunctionDefinition* TDataEngine::GetFunctionDefinitionByName(
    const std::string& NameOfFunction) const {
    for (uint16_t Slot = 1; Slot <= FFunctionCount; ++Slot) {
        TFunctionDefinition* Definition = FFunctionDefinitions[Slot];
        if (Definition && CompareTextIgnoreCase(Definition->Name(), NameOfFunction) == 0)
            return Definition;
    }
    return nullptr;
}

void TDataEngine::CustomFunction(const std::string& FunctionName, uint16_t InParamCount,
                                 TFieldDefinition* const* InParamDefinitions,
                                 const uint8_t* InRecordBuffer, uint8_t ResultDataType,
                                 uint8_t ResultSubType, uint32_t& ResultSize,
                                 void*& ResultBuffer) {
    ResultBuffer = nullptr;
    if (!FFunctionCallback) return;
    FFunctionCallback(FFunctionClientData, FunctionName, InParamCount, InParamDefinitions,
                      InRecordBuffer, ResultDataType, ResultSubType, ResultSize, ResultBuffer);
}

// --- Triggers ------------------------------------------------------------------------

// Marks a session as inside the engine for the life of the scope and clears
// the mark again unless it was set before.
class TDataEngine::TInsideEngineScope {
public:
    explicit TInsideEngineScope(TEngineSession* Session) : FSession(Session) {
        if (FSession) {
            FWasInside = FSession->GetInsideEngine();
            FSession->SetInsideEngine(true);
        }
    }
    TInsideEngineScope(const TInsideEngineScope&) = delete;
    TInsideEngineScope& operator=(const TInsideEngineScope&) = delete;
    ~TInsideEngineScope() {
        if (FSession && !FWasInside) {
            try {
                FSession->SetInsideEngine(false);
            } catch (...) {
                // Restoring the session's own settings does not fail; a
                // destructor never throws.
            }
        }
    }

private:
    TEngineSession* FSession;
    bool FWasInside = false;
};

void TDataEngine::Trigger(int32_t TriggerType, TEngineSession* DataSession,
                          TDataDirectory* DataDirectory, TDataCursor* DataCursor,
                          int32_t RecordNumber, uint8_t* RecordBuffer,
                          uint8_t* OldRecordBuffer) {
    if (!FTriggerCallback) return;
    TInsideEngineScope Scope(DataSession);
    FTriggerCallback(FTriggerClientData, TriggerType, DataSession, DataDirectory, DataCursor,
                     RecordNumber, RecordBuffer, OldRecordBuffer);
}

void TDataEngine::Error(int32_t ErrorType, TEngineSession* DataSession,
                        TDataDirectory* DataDirectory, TDataCursor* DataCursor,
                        int32_t RecordNumber, uint8_t* RecordBuffer, const std::exception& E,
                        uint8_t& Response) {
    if (!FErrorCallback) return;
    TInsideEngineScope Scope(DataSession);
    FErrorCallback(FErrorClientData, ErrorType, DataSession, DataDirectory, DataCursor,
                   RecordNumber, RecordBuffer, E, Response);
}

void TDataEngine::TransactionTrigger(int32_t TriggerType, TEngineSession* DataSession,
                                     TDataDirectory* DataDirectory, TStringList* Tables) {
    if (!FTransactionTriggerCallback) return;
    TInsideEngineScope Scope(DataSession);
    FTransactionTriggerCallback(FTransactionTriggerClientData, TriggerType, DataSession,
                                DataDirectory, Tables);
}

void TDataEngine::SQLTrigger(TEngineSession* DataSession, TDataDirectory* DataDirectory,
                             TSQLStatementType StatementType, const std::string& SQL,
                             double ExecutionTime, int32_t RowsAffected) {
    if (!FSQLTriggerCallback) return;
    TInsideEngineScope Scope(DataSession);
    FSQLTriggerCallback(FSQLTriggerClientData, DataSession, DataDirectory, StatementType, SQL,
                        ExecutionTime, RowsAffected);
}

}  // namespace veskar
