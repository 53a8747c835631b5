// The engine object: construction, settings, Initialize/Reset, the session
// list, the shared-file lists and the process-wide accessor.
#include "foundation/engine.h"

#include <algorithm>
#include <atomic>

#include "foundation/osfiles.h"
#include "platform/random.h"

namespace veskar {

TEngineSession::~TEngineSession() = default;

TDataEngine::TDataEngine() { SetSignature(DefaultEngineSignature); }

TDataEngine::~TDataEngine() {
    try {
        Reset();
    } catch (...) {
        // A destructor never throws; Reset frees what it can on every path.
    }
}

void TDataEngine::SetSignature(const std::string& Value) {
    FSignature = Value;
    MD5DigestOfString(FSignature, FSignatureDigest);
}

const TMD5Digest& TDataEngine::DefaultSignatureDigest() {
    static const TMD5Digest Digest = [] {
        TMD5Digest D;
        MD5DigestOfString(DefaultEngineSignature, D);
        return D;
    }();
    return Digest;
}

bool TDataEngine::IsAcceptedSignature(const TMD5Digest& Digest) const {
    return MD5DigestsEqual(Digest, FSignatureDigest) ||
           MD5DigestsEqual(Digest, DefaultSignatureDigest());
}

void TDataEngine::Initialize(const std::string& LockFile, const std::string& ServerName,
                             const std::string& ServerDescription,
                             const std::string& ServerMainAddress, int32_t ServerMainPort,
                             int32_t ServerMainThreadCacheSize,
                             const std::string& ServerAdminAddress, int32_t ServerAdminPort,
                             int32_t ServerAdminThreadCacheSize, bool ServerEncryptedOnly,
                             const std::string& ServerEncryptionPassword,
                             const std::string& ServerConfigFileName,
                             const std::string& ServerConfigPassword) {
    TServerSettings Settings;
    Settings.ServerName = ServerName;
    Settings.ServerDescription = ServerDescription;
    Settings.ServerMainAddress = ServerMainAddress;
    Settings.ServerMainPort = ServerMainPort;
    Settings.ServerMainThreadCacheSize = ServerMainThreadCacheSize;
    Settings.ServerAdminAddress = ServerAdminAddress;
    Settings.ServerAdminPort = ServerAdminPort;
    Settings.ServerAdminThreadCacheSize = ServerAdminThreadCacheSize;
    Settings.ServerEncryptedOnly = ServerEncryptedOnly;
    Settings.ServerEncryptionPassword = ServerEncryptionPassword;
    Settings.ServerConfigFileName = ServerConfigFileName;
    Settings.ServerConfigPassword = ServerConfigPassword;
    Initialize(LockFile, Settings);
}

void TDataEngine::Initialize(const std::string& LockFile, const TServerSettings& Settings) {
    // Initialized is true only after every step below succeeded.
    FInitialized = false;

    // 1. The locale list, rebuilt from scratch on a repeated Initialize.
    FreeLocales();
    PopulateLocales();

    // 2. Read locks pick random bytes.
    Randomize();

    // Byte-range locks between processes rest on open file description
    // locks; without them sessions of different processes would not exclude
    // each other, so the engine refuses to start.
    if (!OfdLocksSupported())
        throw Exception(
            "Cannot initialize the engine: the file system does not support open file "
            "description byte-range locks");

    // 3. The Windows 95 case-mapping workaround never applies here.
    FIsWindows95 = false;

    // 4.
    FLockFileName = LockFile;

    // 5. Limits and lock regions, each derived value from values already set.
    if (FLargeFileSupport) {
        FMaximumFileSize = INT64_C(128000000000);
        FMaximumNumRecords = 1000000000;
        FFileLockByte = INT64_C(0x7FFFFFFFFFFFFFFF);
    } else {
        FMaximumFileSize = INT64_C(4000000000);
        FMaximumNumRecords = 200000000;
        FFileLockByte = INT64_C(0xFFFFFFFF);
    }
    FRecordLockByte = FFileLockByte;
    FFileLockRange = 65535;
    FTransLockRange = 4096;
    FReadLockRange = 65535;
    FWriteLockRange = 65535;
    FTransWriteLockRange = 4096 * FWriteLockRange;
    FRecordLockRange = FMaximumNumRecords;
    FTransLockByte = FFileLockByte - FFileLockRange;
    FReadLockByte = FTransLockByte - FTransLockRange;
    FWriteLockByte = FTransLockByte - FTransLockRange;
    FTransWriteLockByte = FTransLockByte - FTransLockRange;
    FSemaphoreLockByte = FRecordLockByte - FRecordLockRange;
    FSemaphoreLockRange = 1024;

    // 6. Custom functions (an earlier list is freed first).
    LoadFunctionDefinitions();

    // 7. A server engine keeps an existing server object.
    if (FIsServer && !FServer) {
        if (!FServerFactory)
            throw Exception(
                "Cannot initialize the engine as a database server: no server is available "
                "to this engine");
        std::shared_ptr<TDataServer> NewServer = FServerFactory(*this, Settings);
        if (!NewServer)
            throw Exception(
                "Cannot initialize the engine as a database server: the server could not be "
                "created");
        FServerOwner = std::move(NewServer);
        FServer = FServerOwner.get();
    }

    // 8.
    FInitialized = true;
}

void TDataEngine::Reset() {
    // Each step runs even when an earlier one failed; the first failure is
    // raised at the end.
    std::exception_ptr Failure;
    auto Step = [&Failure](auto&& Action) {
        try {
            Action();
        } catch (...) {
            if (!Failure) Failure = std::current_exception();
        }
    };
    // 1. The server object, whenever one exists (its destructor stops it).
    Step([this] {
        FServerOwner.reset();
        FServer = nullptr;
    });
    Step([this] { FreeDataSessions(); });             // 2.
    Step([this] { FreeFunctionDefinitions(); });      // 3.
    Step([this] { FreePhysicalFiles(); });            // 4.
    Step([this] { FreeMemoryFiles(); });              // 5.
    Step([this] { FreeLocales(); });                  // 6.
    FInitialized = false;                             // 7.
    if (Failure) std::rethrow_exception(Failure);
}

TEngineSession* TDataEngine::StartDataSession() {
    if (!FDataSessionFactory)
        throw Exception("Cannot start an engine session: no session factory is installed");
    std::lock_guard<std::recursive_mutex> Lock(FDataSessionSection);
    std::unique_ptr<TEngineSession> Session(FDataSessionFactory(*this));
    if (!Session) throw Exception("Cannot start an engine session: the session was not created");
    FDataSessionList.push_back(Session.get());
    return Session.release();
}

void TDataEngine::CloseDataSession(TEngineSession* Value) {
    {
        std::lock_guard<std::recursive_mutex> Lock(FDataSessionSection);
        auto It = std::find(FDataSessionList.begin(), FDataSessionList.end(), Value);
        if (It == FDataSessionList.end()) return;
        FDataSessionList.erase(It);
    }
    // Freed outside the list's lock: closing a session may roll back and wait
    // for locks, and no other thread can reach it once it is off the list.
    delete Value;
}

void TDataEngine::FreeDataSessions() {
    std::lock_guard<std::recursive_mutex> Lock(FDataSessionSection);
    while (!FDataSessionList.empty()) {
        TEngineSession* Session = FDataSessionList.back();
        FDataSessionList.pop_back();
        delete Session;
    }
}

namespace {

void FreeFileList(std::vector<std::shared_ptr<TBaseFile>>& List, std::recursive_mutex& Section) {
    std::lock_guard<std::recursive_mutex> Lock(Section);
    while (!List.empty()) List.pop_back();
}

}  // namespace

void TDataEngine::FreePhysicalFiles() { FreeFileList(FPhysicalFileList, FPhysicalFileListSection); }

void TDataEngine::FreeMemoryFiles() { FreeFileList(FMemoryFileList, FMemoryFileListSection); }

void TDataEngine::SetServerStartCallback(void* ClientData, pServerNotifyCallback Callback) {
    FServerStartClientData = ClientData;
    FServerStartCallback = Callback;
}

void TDataEngine::SetServerStopCallback(void* ClientData, pServerNotifyCallback Callback) {
    FServerStopClientData = ClientData;
    FServerStopCallback = Callback;
}

void TDataEngine::SetServerLogEventCallback(void* ClientData, pServerLogEventCallback Callback) {
    FServerLogEventClientData = ClientData;
    FServerLogEventCallback = Callback;
}

void TDataEngine::SetServerLogCountCallback(void* ClientData, pServerLogCountCallback Callback) {
    FServerLogCountClientData = ClientData;
    FServerLogCountCallback = Callback;
}

void TDataEngine::SetServerLogRecordCallback(void* ClientData,
                                             pServerLogRecordCallback Callback) {
    FServerLogRecordClientData = ClientData;
    FServerLogRecordCallback = Callback;
}

void TDataEngine::SetServerConnectCallback(void* ClientData, pServerConnectCallback Callback) {
    FServerConnectClientData = ClientData;
    FServerConnectCallback = Callback;
}

void TDataEngine::SetServerReconnectCallback(void* ClientData,
                                             pServerReconnectCallback Callback) {
    FServerReconnectClientData = ClientData;
    FServerReconnectCallback = Callback;
}

void TDataEngine::SetServerLoginCallback(void* ClientData, pServerLoginCallback Callback) {
    FServerLoginClientData = ClientData;
    FServerLoginCallback = Callback;
}

void TDataEngine::SetServerLogoutCallback(void* ClientData, pServerLogoutCallback Callback) {
    FServerLogoutClientData = ClientData;
    FServerLogoutCallback = Callback;
}

void TDataEngine::SetServerDisconnectCallback(void* ClientData,
                                              pServerDisconnectCallback Callback) {
    FServerDisconnectClientData = ClientData;
    FServerDisconnectCallback = Callback;
}

void TDataEngine::SetServerScheduledEventCallback(void* ClientData,
                                                  pServerScheduledEventCallback Callback) {
    FServerScheduledEventClientData = ClientData;
    FServerScheduledEventCallback = Callback;
}

void TDataEngine::SetServerProcedureCallback(void* ClientData,
                                             pServerProcedureCallback Callback) {
    FServerProcedureClientData = ClientData;
    FServerProcedureCallback = Callback;
}

// --- Process-wide access -----------------------------------------------------

namespace {
std::atomic<TDataEngine*> GEngine{nullptr};
}  // namespace

TDataEngine* Engine() noexcept { return GEngine.load(std::memory_order_acquire); }

TDataEngine* InstallEngine(TDataEngine* Value) noexcept {
    return GEngine.exchange(Value, std::memory_order_acq_rel);
}

TEngineHolder::TEngineHolder() : FEngine(std::make_unique<TDataEngine>()) {
    FPrevious = InstallEngine(FEngine.get());
}

TEngineHolder::~TEngineHolder() {
    // The engine is reset while it is still the process-wide one, so that
    // whatever its sessions and files do on the way out reaches it.
    try {
        FEngine->Reset();
    } catch (...) {
    }
    InstallEngine(FPrevious);
    FEngine.reset();
}

}  // namespace veskar
