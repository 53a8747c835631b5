// Engines with data sessions, as the storage tests set them up: in the test
// process and in forked children with an engine of their own.
#pragma once

#include <string>
#include <utility>

#include "foundation/engine.h"
#include "storage/datasession.h"
#include "tests/testing/childprocess.h"
#include "tests/testing/enginetesting.h"

namespace veskar::testkit {

// Initialises the engine with the lock file name and lets it start the
// storage layer's data sessions.
inline void InitializeWithSessions(TDataEngine& Engine, const std::string& LockFileName) {
    Engine.Initialize(LockFileName);
    InstallDataSessionFactory(Engine);
}

// A new data session of the engine (closed with Engine.CloseDataSession or
// with the engine).
inline TDataSession* StartSession(TDataEngine& Engine) {
    TDataSession* Session = nullptr;
    Engine.StartDataSession(Session);
    return Session;
}

// Record, table and semaphore locks of the session fail after one retry
// 1 ms later instead of waiting.
inline void LowerSessionLockRetries(TDataSession& Session) {
    Session.SetLockRetries(1);
    Session.SetLockWait(1);
}

// The body of a forked child run with an engine of its own (the parent's
// open files and their locks belong to the parent): lock-file locks fail
// quickly, initialised with the lock file name, with data sessions.
inline TChildProcess::TBody WithOwnEngine(TChildProcess::TBody Body,
                                          const std::string& LockFileName = "veskar.lck") {
    return [Body = std::move(Body), LockFileName](TChildProcess& Parent) {
        TEngineHolder Engine;
        LowerLockRetries(*Engine);
        InitializeWithSessions(*Engine, LockFileName);
        return Body(Parent);
    };
}

}  // namespace veskar::testkit
