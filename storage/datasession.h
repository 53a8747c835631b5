// One session of the engine: its settings (locks, change detection,
// flushing, progress step, private directory), its open databases and its
// table passwords. A session is local, or remote: then it is the client end
// of the protocol and its operations become requests to a server (the
// client protocol supplies that path; see "Remote side" below).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/engineseams.h"
#include "foundation/handleobjects.h"
#include "foundation/md5.h"
#include "storage/datadirectory.h"
#include "storage/datapassword.h"

namespace veskar {

class TDataEngine;

// A session holds at most this many databases (handles 1 to 512).
inline constexpr int32_t MaxSessionDataDirectories = 512;

// Record locking protocol of record editing.
enum TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// Session defaults.
inline constexpr uint8_t DefaultLockRetries = 15;
inline constexpr uint16_t DefaultLockWait = 100;
inline constexpr uint16_t DefaultProgress = 20;
inline constexpr uint16_t DefaultPingInterval = 60;
inline constexpr uint16_t DefaultRemoteTimeOut = 300;
inline constexpr const char* DefaultRemoteAddress = "127.0.0.1";
inline constexpr int32_t DefaultRemotePort = 12005;
// The engine's default traffic encryption password.
inline constexpr const char* DefaultEncryptPassword = "brindlemoss";

// Host callbacks of a session, each called with its client data first.
// Password: a table needs a password the session does not know; the host may
// add passwords and answers true to have the engine look again.
using pPasswordCallback = bool (*)(void* ClientData);
// Resolves a database name to its directory (Path is left as it was when
// the host has nothing to say).
using pGetPathCallback = void (*)(void* ClientData, const std::string& DataDirectoryName,
                                  std::string& Path);
// The rights word of a database (bit n = right n of TDatabaseRight).
using pGetRightsCallback = void (*)(void* ClientData, const std::string& DataDirectoryName,
                                    int32_t& Rights);
// Raises when the right (a TDatabaseRight) is missing on the database.
using pCheckRightsCallback = void (*)(void* ClientData, TDataDirectory* DataDirectory,
                                      int32_t RightToCheck);

class TDataSession : public TEngineSession {
public:
    // Defaults: LockRetries 15, LockWait 100, pessimistic locking, Progress
    // 20, the system's temporary directory as private directory, no
    // encryption (the default password), no compression, time-out 300 s,
    // server address "127.0.0.1", port 12005.
    explicit TDataSession(TDataEngine& Owner);
    // Resets every database (first without, then with cursors), frees the
    // callback object, the databases (their tables close with the passwords'
    // cipher states still alive) and then the passwords. Never raises.
    ~TDataSession() override;

    TDataEngine* DataEngine() const { return FDataEngine; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }

    // --- Settings ---------------------------------------------------------------
    // Each setter stores a changed value and, for a remote session that is
    // logged in, sends the session parameters to the server.
    uint16_t Progress() const { return FProgress; }
    void SetProgress(uint16_t Value);
    bool ForceBufferFlush() const { return FForceBufferFlush; }
    void SetForceBufferFlush(bool Value);
    bool StrictChangeDetection() const { return FStrictChangeDetection; }
    void SetStrictChangeDetection(bool Value);
    uint8_t LockRetries() const { return FLockRetries; }
    void SetLockRetries(uint8_t Value);
    uint16_t LockWait() const { return FLockWait; }
    void SetLockWait(uint16_t Value);
    uint8_t LockProtocol() const { return FLockProtocol; }
    void SetLockProtocol(uint8_t Value);
    // 100 div Progress; 100 for Progress 0.
    uint16_t ProgressPercent() const;

    // The stored directory, or the current directory when none is stored;
    // trimmed, with a trailing "/".
    std::string PrivateDirectory() const;
    // Empty clears; else the trimmed value with a trailing "/".
    void SetPrivateDirectory(const std::string& Value);

    int32_t SessionLastAutoInc() const { return FSessionLastAutoInc; }
    void SetSessionLastAutoInc(int32_t Value) { FSessionLastAutoInc = Value; }
    TCallbackObject* CallbackSessionObject() const { return FCallbackSessionObject.get(); }
    // Takes ownership (a previous object is freed).
    void SetCallbackSessionObject(TCallbackObject* Value) { FCallbackSessionObject.reset(Value); }

    // --- Databases -------------------------------------------------------------
    // Local: the database of that directory ("Memory": in memory) already held
    // by the session (with CompareNames also of that name) with one more use,
    // else a new database with the lowest free handle. A 513th database raises
    // the handle table's capacity error.
    TDataDirectory* OpenDataDirectory(const std::string& DataDirectoryName,
                                      const std::string& DataDirectoryPath,
                                      bool KeepSharedTablesOpen, bool NoRemoteCall,
                                      bool CompareNames);
    // Drops a use; the last one removes the database from the session, resets
    // it without its cursors and frees it.
    void CloseDataDirectory(TDataDirectory* ExistingDataDirectory, bool NoRemoteCall);
    void ResetDataDirectories(bool ResetCursors);
    bool HasOpenDirectories() const { return DataDirectoryCount() > 0; }
    // The number of databases held.
    int32_t DataDirectoryCount() const;
    // The session's databases by handle (1 to 512).
    const THandleObjects& DataDirectories() const { return FDataDirectories; }
    TDataDirectory* FindDataDirectory(int32_t Handle) const;

    // --- Passwords ----------------------------------------------------------------
    // Texts compare exactly. A removed password moves to the stack and is
    // reused (text, digest and cipher state) when added again.
    void AddPassword(const std::string& Value);
    void DeletePassword(const std::string& Value);
    void DeleteAllPasswords();
    bool CheckForPassword(const std::string& Value) const;
    // The known password with this text, nil when none.
    TDataPassword* GetDataPassword(const std::string& Value) const;
    // The first known password whose cipher state opens the stored digest.
    TDataPassword* FindPasswordByDigest(const TMD5Digest& Digest) const;
    // Removes and returns the stacked password with this text (nil when none).
    std::unique_ptr<TDataPassword> TakeStackedPassword(const std::string& Value);
    void FreePasswordStack();
    const std::vector<std::unique_ptr<TDataPassword>>& PasswordList() const {
        return FPasswordList;
    }
    const std::vector<std::unique_ptr<TDataPassword>>& PasswordStack() const {
        return FPasswordStack;
    }

    // --- Host callbacks --------------------------------------------------------------
    void SetPasswordCallback(void* ClientData, pPasswordCallback Callback) {
        FPasswordClientData = ClientData;
        FPasswordCallback = Callback;
    }
    pPasswordCallback PasswordCallback() const { return FPasswordCallback; }
    void* PasswordClientData() const { return FPasswordClientData; }
    void SetGetPathCallback(void* ClientData, pGetPathCallback Callback) {
        FGetPathClientData = ClientData;
        FGetPathCallback = Callback;
    }
    void SetGetRightsCallback(void* ClientData, pGetRightsCallback Callback) {
        FGetRightsClientData = ClientData;
        FGetRightsCallback = Callback;
    }
    void SetCheckRightsCallback(void* ClientData, pCheckRightsCallback Callback) {
        FCheckRightsClientData = ClientData;
        FCheckRightsCallback = Callback;
    }
    // The password callback's answer; false without one.
    bool AskForPassword();
    void DoGetPath(const std::string& DataDirectoryName, std::string& Path);
    void DoGetRights(const std::string& DataDirectoryName, int32_t& Rights);
    void DoCheckRights(TDataDirectory* DataDirectory, int32_t RightToCheck);

    // The engine runs as the server and the session is not inside an engine
    // callback.
    bool IsServer() const;
    bool GetInsideEngine() const override { return FInsideEngine; }
    // On a change to true the password callback is saved aside; on a change
    // to false it is restored from there.
    void SetInsideEngine(bool Value) override;
    bool InsideEngine() const { return FInsideEngine; }

    // --- Remote side ---------------------------------------------------------------
    // The settings of the client end. The requests themselves are sent by
    // the client protocol; each session operation has its remote path in one
    // private method below.
    bool IsRemote() const { return FIsRemote; }
    // Only while not connected.
    void SetIsRemote(bool Value);
    bool IsEncrypted() const { return FIsEncrypted; }
    void SetIsEncrypted(bool Value);
    const std::string& EncryptPassword() const { return FEncryptPassword; }
    void SetEncryptPassword(const std::string& Value);
    uint8_t Compression() const { return FCompression; }
    void SetCompression(uint8_t Value) { FCompression = Value; }
    uint16_t TimeOut() const { return FTimeOut; }
    void SetTimeOut(uint16_t Value) { FTimeOut = Value; }
    bool Ping() const { return FPing; }
    void SetPing(bool Value) { FPing = Value; }
    uint16_t PingInterval() const { return FPingInterval; }
    void SetPingInterval(uint16_t Value) { FPingInterval = Value; }
    const std::string& Host() const { return FHost; }
    void SetHost(const std::string& Value) { FHost = Value; }
    const std::string& Address() const { return FAddress; }
    void SetAddress(const std::string& Value) { FAddress = Value; }
    int32_t Port() const { return FPort; }
    void SetPort(int32_t Value) { FPort = Value; }
    const std::string& Service() const { return FService; }
    void SetService(const std::string& Value) { FService = Value; }
    const std::string& UserName() const { return FUserName; }
    void SetUserName(const std::string& Value) { FUserName = Value; }
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& Value) { FPassword = Value; }
    bool Connected() const { return FConnected; }
    bool LoggedIn() const { return FLoggedIn; }
    int32_t RemoteID() const { return FRemoteID; }
    int32_t RemoteEngineVersion() const { return FRemoteEngineVersion; }
    int32_t RemoteEngineBuildNumber() const { return FRemoteEngineBuildNumber; }
    // A remote session's host name, or its address when the name is empty;
    // empty for a local session.
    void GetRemoteLocation(std::string& Location) const;
    std::string RemoteLocation() const;

    // The request lock of a remote session (re-entrant for its thread): every
    // remote operation runs between these two.
    void StartRemoteRequest();
    void EndRemoteRequest();
    // Nothing when connected; otherwise the connection is made (interactive:
    // after asking the host). Without a connection raises 11280.
    void CheckForConnection(bool Interactive);
    // The shared start of every remote path of a session, database or table:
    // the request lock and the connection check. The client protocol packs,
    // sends and unpacks the request after the check; without it no connection
    // can be made, so the check raises.
    [[noreturn]] void RunRemoteRequest(uint16_t RequestCode);

private:
    void SessionParamsChanged();
    // Remote paths (the client protocol's requests 60, 70, 80, 90, 100, 40).
    TDataDirectory* RemoteOpenDataDirectory(const std::string& DataDirectoryName,
                                            bool KeepSharedTablesOpen);
    void RemoteCloseDataDirectory(TDataDirectory* ExistingDataDirectory) noexcept;
    void RemoteAddPassword(const std::string& Value);
    void RemoteDeletePassword(const std::string& Value);
    void RemoteDeleteAllPasswords();
    void RemoteSetSessionParams();
    // The database of that name (trimmed, any case) held by the session.
    TDataDirectory* FindDataDirectoryByName(const std::string& Name) const;
    // Gives a new database a handle, one use and the keep-open setting; frees
    // it when no handle is left.
    TDataDirectory* AddDataDirectory(std::unique_ptr<TDataDirectory> DataDirectory,
                                     bool KeepSharedTablesOpen);

    TDataEngine* FDataEngine;
    std::string FName;
    THandleObjects FDataDirectories{MaxSessionDataDirectories, false};
    std::string FPrivateDirectory;
    uint16_t FProgress = DefaultProgress;
    std::vector<std::unique_ptr<TDataPassword>> FPasswordList;
    std::vector<std::unique_ptr<TDataPassword>> FPasswordStack;
    bool FForceBufferFlush = false;
    bool FStrictChangeDetection = false;
    uint8_t FLockRetries = DefaultLockRetries;
    uint16_t FLockWait = DefaultLockWait;
    uint8_t FLockProtocol = lpPessimistic;
    bool FIsRemote = false;
    bool FInsideEngine = false;
    std::recursive_mutex FSessionLock;
    bool FPing = false;
    uint16_t FPingInterval = DefaultPingInterval;
    int32_t FRemoteID = 0;
    int32_t FRemoteEngineVersion = 0;
    int32_t FRemoteEngineBuildNumber = 0;
    bool FIsEncrypted = false;
    std::string FEncryptPassword = DefaultEncryptPassword;
    uint8_t FCompression = 0;
    bool FConnected = false;
    bool FLoggedIn = false;
    std::string FHost;
    std::string FAddress = DefaultRemoteAddress;
    int32_t FPort = DefaultRemotePort;
    std::string FService;
    std::string FUserName;
    std::string FPassword;
    uint16_t FTimeOut = DefaultRemoteTimeOut;
    void* FPasswordClientData = nullptr;
    pPasswordCallback FPasswordCallback = nullptr;
    void* FSavedPasswordClientData = nullptr;
    pPasswordCallback FSavedPasswordCallback = nullptr;
    void* FGetPathClientData = nullptr;
    pGetPathCallback FGetPathCallback = nullptr;
    void* FGetRightsClientData = nullptr;
    pGetRightsCallback FGetRightsCallback = nullptr;
    void* FCheckRightsClientData = nullptr;
    pCheckRightsCallback FCheckRightsCallback = nullptr;
    std::unique_ptr<TCallbackObject> FCallbackSessionObject;
    int32_t FSessionLastAutoInc = 0;
};

// Makes Engine create TDataSession objects (TDataEngine::StartDataSession).
// Hosts and tests call it once after creating the engine.
void InstallDataSessionFactory(TDataEngine& Engine);

}  // namespace veskar
