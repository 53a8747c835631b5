// Engine errors: messages and their context, the pending OS and socket
// numbers, raising from several threads, the name tables and versions.
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/engine.h"
#include "foundation/oserrors.h"

namespace veskar {
namespace {

EVESKAREngineError Raised(TDataEngine& E, uint16_t Code, const TErrorContext& Context) {
    try {
        E.RaiseError(Code, Context);
    } catch (const EVESKAREngineError& Error) {
        return Error;
    }
    throw std::logic_error("RaiseError returned");
}

class EngineErrors : public ::testing::Test {
protected:
    TEngineHolder E;
};

TEST_F(EngineErrors, MessagesFillTheirContextInOrder) {
    struct TCase {
        uint16_t Code;
        TErrorContext Context;
        const char* Message;
    };
    const TCase Cases[] = {
        {9729, {.TableName = "customer", .IndexName = "ByName"},
         "VESKAR Engine Error # 9729 Duplicate key found in the index 'ByName' of the table "
         "'customer'"},
        {10243, {.SessionID = 17}, "VESKAR Engine Error # 10243 Cannot lock the session (ID: 17)"},
        {11949, {.Message = "Expected FROM", .Line = 2, .Column = 8},
         "VESKAR Engine Error # 11949 SQL parsing error - Expected FROM at line 2, column 8"},
        {16000, {.TableName = "customer"}, "VESKAR Engine Error # 16000 An unknown error occurred"},
        {0, {}, "VESKAR Engine Error # 0 An unknown error occurred"},
        {11284, {.RemoteName = "host"}, "VESKAR Engine Error # 11284 An unknown error occurred"},
        // Three fields, given in another order than the text reads them.
        {10023, {.TableName = "orders", .FieldName = "7", .IndexName = "ByDate"},
         "VESKAR Engine Error # 10023 Invalid field number '7' specified in the index 'ByDate' "
         "for the table 'orders'"},
        {11288, {.RemoteName = "srv", .UserName = "ann", .DatabaseName = "main"},
         "VESKAR Engine Error # 11288 The user 'ann' is not authorized to perform this "
         "operation with the database 'main' on the database server at 'srv'"},
        {10051, {.TableName = "t", .Message = "Expected )", .Line = 1, .Column = 14},
         "VESKAR Engine Error # 10051 Filter error for the table 't' - Expected ) at line 1, "
         "column 14"},
        {11303, {.RemoteName = "srv", .UserName = "ann", .ProcedureName = "Refresh"},
         "VESKAR Engine Error # 11303 The procedure user 'ann' does not exist for the database "
         "'Refresh' on the database server at 'srv'"},
        {11306, {.RemoteName = "srv", .EventName = "Nightly"},
         "VESKAR Engine Error # 11306 The event 'Nightly' does not exist on the database server "
         "at 'srv'"},
        {11315, {.DatabaseName = "main", .Message = "boom"},
         "VESKAR Engine Error # 11315 An error occurred during a transaction trigger on the "
         "database 'main' - boom"},
        {11316, {.DatabaseName = "main", .Message = "boom"},
         "VESKAR Engine Error # 11316 An error occurred during an SQL trigger on the database "
         "'main' - boom"},
        {11016, {.TableName = "ignored"},
         "VESKAR Engine Error # 11016 There is insufficient operating system memory available "
         "for the current operation"},
    };
    for (const TCase& Case : Cases) {
        EVESKAREngineError Error = Raised(*E, Case.Code, Case.Context);
        EXPECT_EQ(Error.ErrorCode(), Case.Code);
        EXPECT_STREQ(Error.what(), Case.Message);
    }
}

TEST_F(EngineErrors, ExceptionAndRecordCarryTheWholeContext) {
    try {
        E->RaiseError(VESKAR_REMOTENOTAUTH, "srv", "ann", "main", "orders", "Total", "ByTotal",
                      "free text", "Refresh", "Nightly", 3, 4, 55);
    } catch (const EDatabaseError& Base) {
        auto& Error = dynamic_cast<const EVESKAREngineError&>(Base);
        EXPECT_EQ(Error.ErrorRemoteName(), "srv");
        EXPECT_EQ(Error.ErrorUserName(), "ann");
        EXPECT_EQ(Error.ErrorDatabaseName(), "main");
        EXPECT_EQ(Error.ErrorTableName(), "orders");
        EXPECT_EQ(Error.ErrorFieldName(), "Total");
        EXPECT_EQ(Error.ErrorIndexName(), "ByTotal");
        EXPECT_EQ(Error.ErrorMessage(), "free text");
        EXPECT_EQ(Error.ErrorProcedureName(), "Refresh");
        EXPECT_EQ(Error.ErrorEventName(), "Nightly");
        EXPECT_EQ(Error.ErrorLine(), 3);
        EXPECT_EQ(Error.ErrorColumn(), 4);
    }
    EXPECT_EQ(E->LastErrorNumber(), VESKAR_REMOTENOTAUTH);
    EXPECT_EQ(E->LastErrorRemoteName(), "srv");
    EXPECT_EQ(E->LastErrorEventName(), "Nightly");
    EXPECT_EQ(E->LastErrorSessionID(), 55);

    // Clearing keeps the session id; the next error overwrites everything.
    E->ClearLastErrorFields();
    EXPECT_EQ(E->LastErrorNumber(), 0);
    EXPECT_EQ(E->LastErrorTableName(), "");
    EXPECT_EQ(E->LastErrorSessionID(), 55);
    Raised(*E, VESKAR_EOF, {.TableName = "t"});
    EXPECT_EQ(E->LastErrorSessionID(), 0);
    EXPECT_EQ(E->LastErrorRemoteName(), "");
}

TEST_F(EngineErrors, TextIsCutAt254Characters) {
    const std::string Long(300, 'x');
    EVESKAREngineError Error = Raised(*E, VESKAR_SQLEXEC, {.Message = Long});
    std::string Text;
    E->GetErrorString(VESKAR_SQLEXEC, Text);
    ASSERT_EQ(Text.size(), 254u);
    EXPECT_EQ(Text, "SQL execution error - " + std::string(254 - 22, 'x'));
    EXPECT_EQ(std::string(Error.what()), "VESKAR Engine Error # 11950 " + Text);
    EXPECT_EQ(Error.ErrorMessage(), Long);

    // Exactly 254 characters stay whole.
    Raised(*E, VESKAR_SQLEXEC, {.Message = std::string(254 - 22, 'y')});
    E->GetErrorString(VESKAR_SQLEXEC, Text);
    EXPECT_EQ(Text.size(), 254u);
    EXPECT_EQ(Text.back(), 'y');
}

TEST_F(EngineErrors, PendingOSErrorLandsInExactlyOneException) {
    SetLastOsError(EACCES);
    EXPECT_EQ(E->OSError(), VESKAR_OSEACCES);
    EXPECT_EQ(E->OSErrorNumber(), VESKAR_OSEACCES);

    EVESKAREngineError First = Raised(*E, VESKAR_OSEACCES, {.TableName = "customer"});
    EXPECT_EQ(First.OSErrorCode(), VESKAR_OSEACCES);
    EXPECT_EQ(E->LastOSErrorNumber(), VESKAR_OSEACCES);
    EXPECT_EQ(E->OSErrorNumber(), 0);

    EVESKAREngineError Second = Raised(*E, VESKAR_OSEACCES, {.TableName = "customer"});
    EXPECT_EQ(Second.OSErrorCode(), 0);

    // 11047 prints the number OSError stored.
    SetLastOsError(ELOOP);
    EXPECT_EQ(E->OSError(), VESKAR_OSUNKNOWN);
    EVESKAREngineError Unknown = Raised(*E, VESKAR_OSUNKNOWN, {.TableName = "customer.dat"});
    EXPECT_STREQ(Unknown.what(),
                 "VESKAR Engine Error # 11047 An unknown operating system error 11047 occurred "
                 "with the table or backup file 'customer.dat'");
}

TEST_F(EngineErrors, PendingSocketErrorLandsInExactlyOneException) {
    E->SetSocketErrorNumber(104);
    EVESKAREngineError First = Raised(*E, VESKAR_REMOTECOMMLOST, {.RemoteName = "srv"});
    EXPECT_EQ(First.SocketErrorCode(), 104);
    EXPECT_EQ(E->LastSocketErrorNumber(), 104);
    EVESKAREngineError Second = Raised(*E, VESKAR_REMOTECOMMLOST, {.RemoteName = "srv"});
    EXPECT_EQ(Second.SocketErrorCode(), 0);
}

TEST_F(EngineErrors, ThreadsRaisingAtOnceEachSeeTheirOwnContext) {
    constexpr int Threads = 8;
    constexpr int Rounds = 200;
    std::vector<int> Mismatches(Threads, 0);
    std::vector<std::thread> Workers;
    for (int T = 0; T < Threads; ++T) {
        Workers.emplace_back([&, T] {
            const uint16_t Code = T % 2 ? VESKAR_KEYVIOL : VESKAR_RECLOCKFAILED;
            const std::string Table = "table" + std::to_string(T);
            const std::string Index = "index" + std::to_string(T);
            for (int R = 0; R < Rounds; ++R) {
                try {
                    E->RaiseError(Code, {.TableName = Table, .IndexName = Index, .Line = T});
                } catch (const EVESKAREngineError& Error) {
                    const std::string Expected =
                        Code == VESKAR_KEYVIOL
                            ? "VESKAR Engine Error # 9729 Duplicate key found in the index '" +
                                  Index + "' of the table '" + Table + "'"
                            : "VESKAR Engine Error # 10258 Cannot lock record in the table '" +
                                  Table + "'";
                    if (Error.ErrorCode() != Code || Error.ErrorTableName() != Table ||
                        Error.ErrorLine() != T || Error.what() != Expected)
                        ++Mismatches[T];
                }
            }
        });
    }
    for (auto& W : Workers) W.join();
    EXPECT_EQ(Mismatches, std::vector<int>(Threads, 0));
}

TEST_F(EngineErrors, ExceptionReadsTheRaisingEngine) {
    // An engine that is not the process-wide one still raises its own context.
    TDataEngine Other;
    EVESKAREngineError Error = Raised(Other, VESKAR_EOF, {.TableName = "other"});
    EXPECT_STREQ(Error.what(), "VESKAR Engine Error # 8706 End of table 'other' unexpectedly "
                               "encountered");
    EXPECT_EQ(E->LastErrorNumber(), 0);
}

TEST_F(EngineErrors, RaiseEngineErrorUsesTheCurrentRecord) {
    Raised(*E, VESKAR_TABLEOPEN, {.TableName = "orders"});
    try {
        E->RaiseEngineError(VESKAR_NEEDEXCLACCESS);
    } catch (const EVESKAREngineError& Error) {
        EXPECT_STREQ(Error.what(),
                     "VESKAR Engine Error # 10253 The table 'orders' must be opened exclusively");
    }
}

TEST(EngineErrorTables, ConvertExceptionToCode) {
    TEngineHolder E;
    try {
        E->RaiseError(VESKAR_KEYVIOL);
    } catch (const std::exception& Ex) {
        EXPECT_EQ(TDataEngine::ConvertExceptionToCode(Ex), VESKAR_KEYVIOL);
    }
    EXPECT_EQ(TDataEngine::ConvertExceptionToCode(std::domain_error("division by zero")),
              VESKAR_OSUNKNOWN);
    EXPECT_EQ(TDataEngine::ConvertExceptionToCode(EConvertError("bad")), VESKAR_OSUNKNOWN);
    EXPECT_EQ(TDataEngine::ConvertExceptionToCode(EDatabaseError("framework")), VESKAR_OSUNKNOWN);
}

TEST(EngineErrorTables, CountsOfTextsAndNames) {
    TDataEngine E;
    int Texts = 0, Names = 0, Requests = 0;
    std::string Text;
    for (uint32_t Code = 0; Code <= 0xFFFF; ++Code) {
        E.GetErrorString(static_cast<uint16_t>(Code), Text);
        if (Text != "An unknown error occurred") ++Texts;
        TDataEngine::TranslateErrorConstant(static_cast<uint16_t>(Code), Text);
        if (!Text.empty()) {
            ++Names;
            EXPECT_EQ(Text.rfind("VESKAR_", 0), 0u) << Code;
        }
        TDataEngine::TranslateRequestConstant(static_cast<uint16_t>(Code), Text);
        if (!Text.empty()) {
            ++Requests;
            EXPECT_EQ(Text.rfind("REQUEST_", 0), 0u) << Code;
        }
    }
    // 114 codes in the table (two of them without text) plus 11316.
    EXPECT_EQ(Texts, 113);
    EXPECT_EQ(Names, 103);
    EXPECT_EQ(Requests, 153);
}

TEST(EngineErrorTables, NamesOfCodes) {
    struct TCase {
        uint16_t Code;
        const char* Error;
        const char* Request;
    };
    const TCase Cases[] = {
        {0, "VESKAR_NONE", "REQUEST_CONNECTPARAMS"},
        {1, "", "REQUEST_PING"},
        {460, "", ""},
        {1270, "", "REQUEST_READNEXTRECORDBLOCK"},
        {1360, "", "REQUEST_DELETERECORDBLOCK"},
        {9729, "VESKAR_KEYVIOL", ""},
        {10243, "", ""},
        {11284, "VESKAR_REMOTECALLBACK", ""},
        {11299, "", ""},
        {11307, "", ""},
        {11315, "", ""},
        {11316, "", ""},
        {15878, "VESKAR_CANNOTLOADLDDRV", ""},
        {16000, "", ""},
    };
    std::string Text;
    for (const TCase& Case : Cases) {
        TDataEngine::TranslateErrorConstant(Case.Code, Text);
        EXPECT_EQ(Text, Case.Error) << Case.Code;
        TDataEngine::TranslateRequestConstant(Case.Code, Text);
        EXPECT_EQ(Text, Case.Request) << Case.Code;
    }
}

TEST(EngineErrorTables, Versions) {
    const char* Expected[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
    for (uint8_t V = 0; V < 7; ++V) {
        EXPECT_TRUE(TDataEngine::ValidVersion(V));
        EXPECT_EQ(TDataEngine::VersionToStr(V), Expected[V]);
    }
    for (uint8_t V : {7, 8, 255}) {
        EXPECT_FALSE(TDataEngine::ValidVersion(V));
        EXPECT_EQ(TDataEngine::VersionToStr(V), "");
    }
}

}  // namespace
}  // namespace veskar
