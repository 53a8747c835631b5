// The engine error exception and the context record of an engine error.
#pragma once

#include <cstdint>
#include <string>

#include "platform/exception.h"

namespace veskar {

class TDataEngine;

// What a failing operation knows about an error, in the order of
// TDataEngine::RaiseError's arguments; usable with designated initializers:
//   Engine()->RaiseError(VESKAR_KEYVIOL, {.TableName = "customer", .IndexName = "ByName"});
struct TErrorContext {
    std::string RemoteName{};
    std::string UserName{};
    std::string DatabaseName{};
    std::string TableName{};
    std::string FieldName{};
    std::string IndexName{};
    std::string Message{};
    std::string ProcedureName{};
    std::string EventName{};
    int32_t Line = 0;
    int32_t Column = 0;
    int32_t SessionID = 0;
};

// An engine error: the code, the context of the engine's last-error record at
// construction and the message "VESKAR Engine Error # <code> <text>".
class EVESKAREngineError : public EDatabaseError {
public:
    // Reads the last-error record of the process-wide engine (Engine()).
    explicit EVESKAREngineError(uint16_t ErrorCode);
    // Reads the last-error record of the given engine; nullptr means no engine:
    // empty context and the text "An unknown error occurred".
    EVESKAREngineError(uint16_t ErrorCode, const TDataEngine* DataEngine);
    ~EVESKAREngineError() override;

    uint16_t ErrorCode() const { return FErrorCode; }
    int32_t OSErrorCode() const { return FOSErrorCode; }
    int32_t SocketErrorCode() const { return FSocketErrorCode; }
    const std::string& ErrorRemoteName() const { return FErrorRemoteName; }
    const std::string& ErrorUserName() const { return FErrorUserName; }
    const std::string& ErrorDatabaseName() const { return FErrorDatabaseName; }
    const std::string& ErrorTableName() const { return FErrorTableName; }
    const std::string& ErrorFieldName() const { return FErrorFieldName; }
    const std::string& ErrorIndexName() const { return FErrorIndexName; }
    const std::string& ErrorMessage() const { return FErrorMessage; }
    const std::string& ErrorProcedureName() const { return FErrorProcedureName; }
    const std::string& ErrorEventName() const { return FErrorEventName; }
    int32_t ErrorLine() const { return FErrorLine; }
    int32_t ErrorColumn() const { return FErrorColumn; }

private:
    uint16_t FErrorCode = 0;
    int32_t FOSErrorCode = 0;
    int32_t FSocketErrorCode = 0;
    std::string FErrorRemoteName;
    std::string FErrorUserName;
    std::string FErrorDatabaseName;
    std::string FErrorTableName;
    std::string FErrorFieldName;
    std::string FErrorIndexName;
    std::string FErrorMessage;
    std::string FErrorProcedureName;
    std::string FErrorEventName;
    int32_t FErrorLine = 0;
    int32_t FErrorColumn = 0;
};

}  // namespace veskar
