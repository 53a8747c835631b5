// Tests of code that runs on the engine: the engine error an action raises,
// quick lock-file lock failures, and buffers the engine allocates with malloc.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "foundation/engine.h"

namespace veskar::testkit {

// The engine error raised by an action: code 0 when it raised none.
struct TRaisedError {
    uint16_t Code = 0;
    std::string DatabaseName;
    std::string TableName;
    std::string IndexName;
    std::string FieldName;
};

// Runs Action and returns the engine error it raised. Any other exception
// passes through unchanged: it is a fault of its own, not an error code.
inline TRaisedError RaisedBy(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const EVESKAREngineError& E) {
        return {E.ErrorCode(), E.ErrorDatabaseName(), E.ErrorTableName(), E.ErrorIndexName(),
                E.ErrorFieldName()};
    }
    return {};
}

// The code of the engine error raised by Action, 0 when none.
inline uint16_t ErrorOf(const std::function<void()>& Action) { return RaisedBy(Action).Code; }

// Lock-file locks (read, write, transaction) fail after two retries 1 ms
// apart instead of waiting.
inline void LowerLockRetries(TDataEngine& Engine) {
    Engine.SetReadLockRetries(2);
    Engine.SetReadLockWaitTime(1);
    Engine.SetWriteLockRetries(2);
    Engine.SetWriteLockWaitTime(1);
    Engine.SetTransLockRetries(2);
    Engine.SetTransLockWaitTime(1);
}

// Owns a buffer that the engine allocated with malloc.
struct TFreeDeleter {
    void operator()(void* Buffer) const { std::free(Buffer); }
};
using TMallocPtr = std::unique_ptr<void, TFreeDeleter>;

}  // namespace veskar::testkit
