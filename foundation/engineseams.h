// The points where the engine object meets objects that higher layers define:
// engine sessions (storage), the database server (server layer) and the
// process-wide engine instance (component layer).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace veskar {

class TDataEngine;
class TDataServer;

// Base of every engine session (TDataSession derives from it). The engine owns
// its sessions through this base and marks a session as running inside an
// engine callback while a trigger or the procedure hook runs.
class TEngineSession {
public:
    TEngineSession() = default;
    TEngineSession(const TEngineSession&) = delete;
    TEngineSession& operator=(const TEngineSession&) = delete;
    virtual ~TEngineSession();

    virtual bool GetInsideEngine() const = 0;
    virtual void SetInsideEngine(bool Value) = 0;
};

// Creates a new session owned by Engine (installed with
// TDataEngine::SetDataSessionFactory by whoever links the session code).
using TDataSessionFactory = TEngineSession* (*)(TDataEngine& Engine);

// The arguments of TDataEngine::Initialize that only a server engine uses;
// handed unchanged to the server's constructor.
struct TServerSettings {
    std::string ServerName;
    std::string ServerDescription;
    std::string ServerMainAddress;
    int32_t ServerMainPort = 0;
    int32_t ServerMainThreadCacheSize = 0;
    std::string ServerAdminAddress;
    int32_t ServerAdminPort = 0;
    int32_t ServerAdminThreadCacheSize = 0;
    bool ServerEncryptedOnly = false;
    std::string ServerEncryptionPassword;
    std::string ServerConfigFileName;
    std::string ServerConfigPassword;
};

// Creates the server object of a server engine. The shared pointer carries
// the server's deleter, so the engine frees it without knowing the type.
// Errors (an unreadable configuration, ...) are raised and fail Initialize.
using TServerFactory = std::shared_ptr<TDataServer> (*)(TDataEngine& Engine,
                                                        const TServerSettings& Settings);

}  // namespace veskar
