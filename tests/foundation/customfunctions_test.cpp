// Custom function definitions and list, parameter buffer layout and the
// dispatch of the trigger hooks.
#include "foundation/customfunctions.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/engine.h"

namespace veskar {
namespace {

TEST(FunctionDefinition, LayoutOfTheRecord) {
    static_assert(sizeof(TFunctionDefinition) == 260);
    EXPECT_EQ(offsetof(TFunctionDefinition, FunctionNameLength), 0u);
    EXPECT_EQ(offsetof(TFunctionDefinition, FunctionName), 1u);
    EXPECT_EQ(offsetof(TFunctionDefinition, ResultType), 129u);
    EXPECT_EQ(offsetof(TFunctionDefinition, ResultSubType), 130u);
    EXPECT_EQ(offsetof(TFunctionDefinition, ParamCount), 131u);
    EXPECT_EQ(offsetof(TFunctionDefinition, ParamDefinitions), 132u);

    // Pair i (1-based) lies at offset 130 + 2i.
    TFunctionDefinition* D = AllocateFunctionDefinition();
    D->ParamDefinitions[0][0] = 6;
    D->ParamDefinitions[63][1] = 29;
    const auto* Bytes = reinterpret_cast<const uint8_t*>(D);
    EXPECT_EQ(Bytes[130 + 2 * 1], 6);
    EXPECT_EQ(Bytes[130 + 2 * 64 + 1], 29);
    FreeFunctionDefinition(D);
}

TEST(FunctionDefinition, NameIsLengthPrefixedAndCutAt128) {
    TFunctionDefinition* D = AllocateFunctionDefinition();
    D->SetName(std::string(200, 'a'));
    EXPECT_EQ(D->FunctionNameLength, 128);
    EXPECT_EQ(D->Name(), std::string(128, 'a'));
    D->SetName("getUserList");
    EXPECT_EQ(D->FunctionNameLength, 11);
    EXPECT_EQ(D->Name(), "getUserList");
    // The bytes behind the name are zero again.
    for (size_t i = 11; i < 128; ++i) ASSERT_EQ(D->FunctionName[i], 0) << i;
    EXPECT_EQ(D->ResultType, 0);
    FreeFunctionDefinition(D);
}

// --- The engine's function list ------------------------------------------------------

struct TDeclared {
    std::vector<std::string> Names{};
    uint16_t ReportedCount = 0xFFFF;  // 0xFFFF: report the number written
    uint16_t SeenMaxCount = 0;
};

void Declare(void* ClientData, uint16_t& FunctionCount, TFunctionDefinition** Definitions,
             uint16_t MaxCount) {
    auto* D = static_cast<TDeclared*>(ClientData);
    D->SeenMaxCount = MaxCount;
    uint16_t Written = 0;
    for (const std::string& Name : D->Names) {
        if (Written == MaxCount) break;
        TFunctionDefinition* Def = AllocateFunctionDefinition();
        Def->SetName(Name);
        Def->ResultType = 1;
        Def->ParamCount = 1;
        Def->ParamDefinitions[0][0] = 6;
        Definitions[Written++] = Def;
    }
    FunctionCount = D->ReportedCount == 0xFFFF ? Written : D->ReportedCount;
}

TEST(EngineFunctionList, LookupByPositionAndByNameWithoutCase) {
    TDataEngine E;
    TDeclared D{.Names = {"getUserList", "Tax", "taxRate"}};
    E.SetGetCustomFunctionsCallback(&D, Declare);
    E.LoadFunctionDefinitions();
    EXPECT_EQ(D.SeenMaxCount, 1023);
    ASSERT_EQ(E.FunctionCount(), 3);

    EXPECT_EQ(E.GetFunctionDefinitionByPos(0), nullptr);
    EXPECT_EQ(E.GetFunctionDefinitionByPos(4), nullptr);
    ASSERT_NE(E.GetFunctionDefinitionByPos(1), nullptr);
    EXPECT_EQ(E.GetFunctionDefinitionByPos(3)->Name(), "taxRate");

    const TFunctionDefinition* Found = E.GetFunctionDefinitionByName("GETUSERLIST");
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found, E.GetFunctionDefinitionByPos(1));
    EXPECT_EQ(E.GetFunctionDefinitionByName("TAX"), E.GetFunctionDefinitionByPos(2));
    EXPECT_EQ(E.GetFunctionDefinitionByName("Ta"), nullptr);
    EXPECT_EQ(E.GetFunctionDefinitionByName("getUserLists"), nullptr);

    E.FreeFunctionDefinitions();
    EXPECT_EQ(E.FunctionCount(), 0);
    EXPECT_EQ(E.GetFunctionDefinitionByName("Tax"), nullptr);
}

TEST(EngineFunctionList, NoDefinitionsMeansNoFunctions) {
    TDataEngine E;
    E.LoadFunctionDefinitions();  // without a hook
    EXPECT_EQ(E.FunctionCount(), 0);
    TDeclared D;
    E.SetGetCustomFunctionsCallback(&D, Declare);
    E.LoadFunctionDefinitions();
    EXPECT_EQ(E.FunctionCount(), 0);
    EXPECT_EQ(E.GetFunctionDefinitionByName("getUserList"), nullptr);
    EXPECT_EQ(E.GetFunctionDefinitionByPos(1), nullptr);
}

TEST(EngineFunctionList, CountIsClampedToTheListCapacity) {
    TDataEngine E;
    TDeclared D;
    for (int i = 0; i < 1100; ++i) D.Names.push_back("f" + std::to_string(i));
    D.ReportedCount = 5000;
    E.SetGetCustomFunctionsCallback(&D, Declare);
    E.LoadFunctionDefinitions();
    EXPECT_EQ(E.FunctionCount(), 1023);
    EXPECT_NE(E.GetFunctionDefinitionByPos(1023), nullptr);
    EXPECT_EQ(E.GetFunctionDefinitionByPos(1024), nullptr);
    EXPECT_EQ(E.GetFunctionDefinitionByName("F1022")->Name(), "f1022");
    EXPECT_EQ(E.GetFunctionDefinitionByName("f1023"), nullptr);
}

TEST(EngineFunctionList, BlocksBeyondTheReportedCountAreFreedAndReloadingDoesNotLeak) {
    TDataEngine E;
    TDeclared D{.Names = {"a", "b", "c"}, .ReportedCount = 1};
    E.SetGetCustomFunctionsCallback(&D, Declare);
    E.LoadFunctionDefinitions();
    EXPECT_EQ(E.FunctionCount(), 1);
    EXPECT_EQ(E.GetFunctionDefinitionByName("b"), nullptr);
    D.ReportedCount = 0xFFFF;
    E.LoadFunctionDefinitions();
    E.LoadFunctionDefinitions();
    EXPECT_EQ(E.FunctionCount(), 3);
    // The leak checker of the sanitizer build verifies that nothing is lost.
}

// --- Custom function calls ---------------------------------------------------------------

struct TCallSeen {
    std::string Name{};
    uint16_t ParamCount = 0;
    const uint8_t* Record = nullptr;
    bool ReturnValue = true;
};

void Evaluate(void* ClientData, const std::string& FunctionName, uint16_t InParamCount,
              TFieldDefinition* const*, const uint8_t* InRecordBuffer, uint8_t ResultDataType,
              uint8_t, uint32_t& ResultSize, void*& ResultBuffer) {
    auto* Seen = static_cast<TCallSeen*>(ClientData);
    Seen->Name = FunctionName;
    Seen->ParamCount = InParamCount;
    Seen->Record = InRecordBuffer;
    EXPECT_EQ(ResultBuffer, nullptr);
    if (!Seen->ReturnValue) return;
    EXPECT_EQ(ResultDataType, 6);
    int32_t Value = 42;
    ResultSize = sizeof(Value);
    ResultBuffer = std::malloc(ResultSize);
    std::memcpy(ResultBuffer, &Value, sizeof(Value));
}

TEST(EngineCustomFunction, ResultIsNullWithoutHookOrValue) {
    TDataEngine E;
    uint32_t Size = 0;
    void* Result = reinterpret_cast<void*>(0x1);
    E.CustomFunction("Tax", 0, nullptr, nullptr, 6, 0, Size, Result);
    EXPECT_EQ(Result, nullptr);

    TCallSeen Seen{.ReturnValue = false};
    E.SetCustomFunctionCallback(&Seen, Evaluate);
    Result = reinterpret_cast<void*>(0x1);
    E.CustomFunction("Tax", 0, nullptr, nullptr, 6, 0, Size, Result);
    EXPECT_EQ(Result, nullptr);
    EXPECT_EQ(Seen.Name, "Tax");
}

TEST(EngineCustomFunction, HookResultIsHandedBack) {
    TDataEngine E;
    TCallSeen Seen;
    E.SetCustomFunctionCallback(&Seen, Evaluate);
    const uint8_t Record[5] = {1, 7, 0, 0, 0};
    uint32_t Size = 0;
    void* Result = nullptr;
    E.CustomFunction("Tax", 1, nullptr, Record, 6, 0, Size, Result);
    ASSERT_NE(Result, nullptr);
    EXPECT_EQ(Size, 4u);
    int32_t Value = 0;
    std::memcpy(&Value, Result, sizeof(Value));
    EXPECT_EQ(Value, 42);
    EXPECT_EQ(Seen.ParamCount, 1);
    EXPECT_EQ(Seen.Record, Record);
    std::free(Result);
}

// --- Parameter buffers ------------------------------------------------------------------------

TEST(ParamBuffer, OffsetsFollowTheValueSizes) {
    uint32_t Size = 0;
    EXPECT_EQ(ParamBufferOffsets({11, 4}, Size), (std::vector<uint16_t>{0, 12}));
    EXPECT_EQ(Size, 17u);
    EXPECT_TRUE(ParamBufferOffsets({}, Size).empty());
    EXPECT_EQ(Size, 0u);
    EXPECT_EQ(ParamBufferOffsets({4, BlobParamDataSize, 2}, Size),
              (std::vector<uint16_t>{0, 5, static_cast<uint16_t>(6 + BlobParamDataSize)}));
    EXPECT_EQ(Size, 4u + 1 + BlobParamDataSize + 1 + 2 + 1);
}

TEST(ParamBuffer, BlobSlotHoldsLengthAndAWholePointer) {
    EXPECT_EQ(BlobParamDataSize, 4 + sizeof(void*));
    static const char Bytes[] = "blob bytes";
    uint32_t RecordSize = 0;
    auto Offsets = ParamBufferOffsets({BlobParamDataSize, 4}, RecordSize);
    std::vector<uint8_t> Record(RecordSize, 0xEE);
    Record[Offsets[0]] = 1;
    SetBlobParamSlot(ParamValue(Record.data(), Offsets[0]), sizeof(Bytes), Bytes);
    Record[Offsets[1]] = 0;

    EXPECT_TRUE(ParamHasValue(Record.data(), Offsets[0]));
    EXPECT_FALSE(ParamHasValue(Record.data(), Offsets[1]));
    uint32_t Length = 0;
    const void* Data = nullptr;
    GetBlobParamSlot(ParamValue(Record.data(), Offsets[0]), Length, Data);
    EXPECT_EQ(Length, sizeof(Bytes));
    EXPECT_EQ(Data, Bytes);
    // The next parameter's has-value byte was not overwritten by the pointer.
    EXPECT_EQ(Record[Offsets[1]], 0);
    EXPECT_EQ(Record[Offsets[1] + 1], 0xEE);
}

// --- Triggers ----------------------------------------------------------------------------------

class TMarkedSession : public TEngineSession {
public:
    bool GetInsideEngine() const override { return FInside; }
    void SetInsideEngine(bool Value) override {
        if (Value != FInside) ++Changes;
        FInside = Value;
    }
    int Changes = 0;

private:
    bool FInside = false;
};

struct THookLog {
    int Calls = 0;
    bool SawInside = false;
    bool Throw = false;
    TEngineSession* Session = nullptr;
};

void Observe(THookLog* Log, TEngineSession* Session) {
    ++Log->Calls;
    Log->Session = Session;
    Log->SawInside = Session && Session->GetInsideEngine();
    if (Log->Throw) throw std::runtime_error("host handler failed");
}

void OnTrigger(void* C, int32_t, TEngineSession* S, TDataDirectory*, TDataCursor*, int32_t,
               uint8_t*, uint8_t*) {
    Observe(static_cast<THookLog*>(C), S);
}
void OnError(void* C, int32_t, TEngineSession* S, TDataDirectory*, TDataCursor*, int32_t,
             uint8_t*, const std::exception& E, uint8_t& Response) {
    EXPECT_STREQ(E.what(), "key violation");
    Response = erRetry;
    Observe(static_cast<THookLog*>(C), S);
}
void OnTransaction(void* C, int32_t, TEngineSession* S, TDataDirectory*, TStringList*) {
    Observe(static_cast<THookLog*>(C), S);
}
void OnSQL(void* C, TEngineSession* S, TDataDirectory*, TSQLStatementType Type,
           const std::string& SQL, double, int32_t Rows) {
    EXPECT_EQ(Type, stDelete);
    EXPECT_EQ(SQL, "DELETE FROM t");
    EXPECT_EQ(Rows, 3);
    Observe(static_cast<THookLog*>(C), S);
}

// Fires each of the four hooks once.
void FireAll(TDataEngine& E, TEngineSession* S, uint8_t& Response) {
    const std::runtime_error Failure("key violation");
    E.Trigger(rtBeforeInsert, S, nullptr, nullptr, -1, nullptr, nullptr);
    E.Error(etInsertError, S, nullptr, nullptr, -1, nullptr, Failure, Response);
    E.TransactionTrigger(ttCommit, S, nullptr, nullptr);
    E.SQLTrigger(S, nullptr, stDelete, "DELETE FROM t", 0.5, 3);
}

class EngineTriggers : public ::testing::Test {
protected:
    void Install() {
        E.SetTriggerCallback(&Log, OnTrigger);
        E.SetErrorCallback(&Log, OnError);
        E.SetTransactionTriggerCallback(&Log, OnTransaction);
        E.SetSQLTriggerCallback(&Log, OnSQL);
    }
    TDataEngine E;
    THookLog Log;
    TMarkedSession Session;
};

TEST_F(EngineTriggers, WithoutHooksNothingRunsAndTheMarkIsUntouched) {
    uint8_t Response = erFail;
    FireAll(E, &Session, Response);
    EXPECT_EQ(Session.Changes, 0);
    EXPECT_EQ(Response, erFail);
}

TEST_F(EngineTriggers, HooksRunInsideTheEngineAndTheMarkIsClearedAfterwards) {
    Install();
    uint8_t Response = erFail;
    FireAll(E, &Session, Response);
    EXPECT_EQ(Log.Calls, 4);
    EXPECT_TRUE(Log.SawInside);
    EXPECT_EQ(Log.Session, &Session);
    EXPECT_EQ(Response, erRetry);
    EXPECT_FALSE(Session.GetInsideEngine());
    EXPECT_EQ(Session.Changes, 8);
}

TEST_F(EngineTriggers, ARaisingHookRestoresTheMarkOnEveryHook) {
    Install();
    Log.Throw = true;
    const std::runtime_error Failure("key violation");
    uint8_t Response = erFail;
    for (bool WasInside : {false, true}) {
        Session.SetInsideEngine(WasInside);
        EXPECT_THROW(E.Trigger(rtAfterUpdate, &Session, nullptr, nullptr, 5, nullptr, nullptr),
                     std::runtime_error);
        EXPECT_EQ(Session.GetInsideEngine(), WasInside);
        EXPECT_THROW(E.Error(etDeleteError, &Session, nullptr, nullptr, 5, nullptr, Failure,
                             Response),
                     std::runtime_error);
        EXPECT_EQ(Session.GetInsideEngine(), WasInside);
        EXPECT_THROW(E.TransactionTrigger(ttRollback, &Session, nullptr, nullptr),
                     std::runtime_error);
        EXPECT_EQ(Session.GetInsideEngine(), WasInside);
        EXPECT_THROW(E.SQLTrigger(&Session, nullptr, stDelete, "DELETE FROM t", 0, 3),
                     std::runtime_error);
        EXPECT_EQ(Session.GetInsideEngine(), WasInside);
        EXPECT_TRUE(Log.SawInside);
    }
    EXPECT_EQ(Log.Calls, 8);
}

TEST_F(EngineTriggers, AnEngineErrorOfTheHookPassesUnchanged) {
    E.SetTriggerCallback(nullptr, [](void*, int32_t, TEngineSession*, TDataDirectory*,
                                     TDataCursor*, int32_t, uint8_t*, uint8_t*) {
        TDataEngine Raiser;
        Raiser.RaiseError(VESKAR_TRIGGERERROR, {.TableName = "orders", .Message = "no"});
    });
    try {
        E.Trigger(rtBeforeDelete, &Session, nullptr, nullptr, 1, nullptr, nullptr);
        FAIL();
    } catch (const EVESKAREngineError& Error) {
        EXPECT_EQ(Error.ErrorCode(), VESKAR_TRIGGERERROR);
    }
    EXPECT_FALSE(Session.GetInsideEngine());
}

TEST_F(EngineTriggers, HooksWithoutASessionStillRun) {
    Install();
    uint8_t Response = erFail;
    FireAll(E, nullptr, Response);
    EXPECT_EQ(Log.Calls, 4);
    EXPECT_FALSE(Log.SawInside);
}

TEST_F(EngineTriggers, HooksStayInstalledAcrossReset) {
    Install();
    E.Initialize("db.lck");
    E.Reset();
    E.Trigger(rtAfterInsert, &Session, nullptr, nullptr, 1, nullptr, nullptr);
    EXPECT_EQ(Log.Calls, 1);
}

}  // namespace
}  // namespace veskar
