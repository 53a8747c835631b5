#include "storage/datasession.h"

#include <algorithm>
#include <exception>

#include "foundation/engine.h"
#include "foundation/osservices.h"
#include "foundation/pathutils.h"
#include "platform/exception.h"

namespace veskar {

namespace {

// Request codes of the session's remote paths.
constexpr uint16_t REQUEST_SESSIONPARAMS = 40;
constexpr uint16_t REQUEST_OPENDATADIR = 60;
constexpr uint16_t REQUEST_CLOSEDATADIR = 70;
constexpr uint16_t REQUEST_ADDPASSWORD = 80;
constexpr uint16_t REQUEST_DELPASSWORD = 90;
constexpr uint16_t REQUEST_DELALLPASSWORDS = 100;

std::string TrimBlanks(const std::string& Value) {
    size_t First = 0;
    size_t Last = Value.size();
    while (First < Last && static_cast<unsigned char>(Value[First]) <= ' ') ++First;
    while (Last > First && static_cast<unsigned char>(Value[Last - 1]) <= ' ') --Last;
    return Value.substr(First, Last - First);
}

// Directories compare trimmed, without regard to case, "\" taken as "/".
bool SameDirectory(const std::string& A, const std::string& B) {
    return CompareTextIgnoreCase(NormalizePathSeparators(TrimBlanks(A)),
                                 NormalizePathSeparators(TrimBlanks(B))) == 0;
}

bool SameName(const std::string& A, const std::string& B) {
    return CompareTextIgnoreCase(TrimBlanks(A), TrimBlanks(B)) == 0;
}

// Holds the session's request lock for one remote operation.
class TRemoteRequestScope {
public:
    explicit TRemoteRequestScope(TDataSession& Session) : FSession(Session) {
        FSession.StartRemoteRequest();
    }
    TRemoteRequestScope(const TRemoteRequestScope&) = delete;
    TRemoteRequestScope& operator=(const TRemoteRequestScope&) = delete;
    ~TRemoteRequestScope() { FSession.EndRemoteRequest(); }

private:
    TDataSession& FSession;
};

}  // namespace

void TDataSession::RunRemoteRequest(uint16_t RequestCode) {
    TRemoteRequestScope Scope(*this);
    CheckForConnection(true);
    std::string Name;
    TDataEngine::TranslateRequestConstant(RequestCode, Name);
    throw Exception("The request " + Name + " needs the client protocol");
}

TDataSession::TDataSession(TDataEngine& Owner)
    : FDataEngine(&Owner), FPrivateDirectory(GetTempDirectory()) {}

TDataSession::~TDataSession() {
    try {
        ResetDataDirectories(false);
    } catch (...) {
    }
    try {
        ResetDataDirectories(true);
    } catch (...) {
    }
    FCallbackSessionObject.reset();
    // The databases go first: their tables refer to the cipher states of the
    // session's passwords until their files are closed.
    FDataDirectories.FreeObjects();
    FPasswordList.clear();
    FPasswordStack.clear();
}

// --- Settings ------------------------------------------------------------------

void TDataSession::SessionParamsChanged() {
    if (FIsRemote && FLoggedIn) RemoteSetSessionParams();
}

void TDataSession::SetProgress(uint16_t Value) {
    if (Value == FProgress) return;
    FProgress = Value;
    SessionParamsChanged();
}

void TDataSession::SetForceBufferFlush(bool Value) {
    if (Value == FForceBufferFlush) return;
    FForceBufferFlush = Value;
    SessionParamsChanged();
}

void TDataSession::SetStrictChangeDetection(bool Value) {
    if (Value == FStrictChangeDetection) return;
    FStrictChangeDetection = Value;
    SessionParamsChanged();
}

void TDataSession::SetLockRetries(uint8_t Value) {
    if (Value == FLockRetries) return;
    FLockRetries = Value;
    SessionParamsChanged();
}

void TDataSession::SetLockWait(uint16_t Value) {
    if (Value == FLockWait) return;
    FLockWait = Value;
    SessionParamsChanged();
}

void TDataSession::SetLockProtocol(uint8_t Value) {
    if (Value == FLockProtocol) return;
    FLockProtocol = Value;
    SessionParamsChanged();
}

uint16_t TDataSession::ProgressPercent() const {
    if (FProgress == 0) return 100;
    return static_cast<uint16_t>(100 / FProgress);
}

std::string TDataSession::PrivateDirectory() const {
    if (TrimBlanks(FPrivateDirectory).empty())
        return AddTrailingBackslash(GetCurrentDirectoryText());
    return AddTrailingBackslash(FPrivateDirectory);
}

void TDataSession::SetPrivateDirectory(const std::string& Value) {
    std::string Trimmed = TrimBlanks(Value);
    if (Trimmed.empty()) {
        FPrivateDirectory.clear();
        return;
    }
    std::string NewValue = AddTrailingBackslash(Trimmed);
    if (NewValue != FPrivateDirectory) FPrivateDirectory = NewValue;
}

// --- Databases -------------------------------------------------------------------

TDataDirectory* TDataSession::FindDataDirectory(int32_t Handle) const {
    return static_cast<TDataDirectory*>(FDataDirectories.FindObject(Handle));
}

int32_t TDataSession::DataDirectoryCount() const {
    int32_t Count = 0;
    int32_t Handle = 0;
    THandleObject* Object = nullptr;
    while (FDataDirectories.NextObject(Handle, Object)) ++Count;
    return Count;
}

TDataDirectory* TDataSession::FindDataDirectoryByName(const std::string& Name) const {
    int32_t Handle = 0;
    THandleObject* Object = nullptr;
    while (FDataDirectories.NextObject(Handle, Object)) {
        auto* DataDirectory = static_cast<TDataDirectory*>(Object);
        if (SameName(DataDirectory->Name(), Name)) return DataDirectory;
    }
    return nullptr;
}

TDataDirectory* TDataSession::AddDataDirectory(std::unique_ptr<TDataDirectory> DataDirectory,
                                               bool KeepSharedTablesOpen) {
    // Raises the table's capacity error when all 512 handles are taken; the
    // new database is then freed.
    FDataDirectories.AddObject(DataDirectory.get(), false);
    TDataDirectory* Result = DataDirectory.release();
    Result->IncUseCount();
    Result->SetKeepTablesOpen(KeepSharedTablesOpen);
    return Result;
}

TDataDirectory* TDataSession::OpenDataDirectory(const std::string& DataDirectoryName,
                                                const std::string& DataDirectoryPath,
                                                bool KeepSharedTablesOpen, bool NoRemoteCall,
                                                bool CompareNames) {
    if (FIsRemote) {
        if (!NoRemoteCall) return RemoteOpenDataDirectory(DataDirectoryName, KeepSharedTablesOpen);
        if (TDataDirectory* Existing = FindDataDirectoryByName(DataDirectoryName)) {
            Existing->IncUseCount();
            return Existing;
        }
        return AddDataDirectory(std::make_unique<TDataDirectory>(this, "", DataDirectoryName),
                                KeepSharedTablesOpen);
    }

    std::string Directory;
    std::string Path = TrimBlanks(DataDirectoryPath);
    const bool InMemory = IsMemoryDirectory(DataDirectoryName);
    if (!InMemory) {
        Directory = AddTrailingBackslash(Path.empty() ? GetCurrentDirectoryText() : Path);
    } else if (!Path.empty()) {
        Directory = AddTrailingBackslash(Path);
    }

    int32_t Handle = 0;
    THandleObject* Object = nullptr;
    while (FDataDirectories.NextObject(Handle, Object)) {
        auto* Existing = static_cast<TDataDirectory*>(Object);
        // The in-memory database named by a path is not the disk database
        // of that directory.
        if (Existing->InMemory() != InMemory) continue;
        if (!SameDirectory(Existing->Directory(), Directory)) continue;
        if (CompareNames && !SameName(Existing->Name(), DataDirectoryName)) continue;
        Existing->IncUseCount();
        return Existing;
    }
    return AddDataDirectory(std::make_unique<TDataDirectory>(this, Directory, DataDirectoryName),
                            KeepSharedTablesOpen);
}

void TDataSession::CloseDataDirectory(TDataDirectory* ExistingDataDirectory, bool NoRemoteCall) {
    if (!ExistingDataDirectory || ExistingDataDirectory->Handle() == 0 ||
        FDataDirectories.FindObject(ExistingDataDirectory->Handle()) != ExistingDataDirectory ||
        ExistingDataDirectory->UseCount() == 0)
        return;
    ExistingDataDirectory->DecUseCount();
    if (ExistingDataDirectory->UseCount() > 0 || ExistingDataDirectory->Resetting()) return;
    FDataDirectories.RemoveObject(ExistingDataDirectory, false);
    std::unique_ptr<TDataDirectory> Owned(ExistingDataDirectory);
    if (FIsRemote && !NoRemoteCall) RemoteCloseDataDirectory(ExistingDataDirectory);
    Owned->Reset(false);
}

void TDataSession::ResetDataDirectories(bool ResetCursors) {
    std::exception_ptr FirstError;
    int32_t Handle = 0;
    THandleObject* Object = nullptr;
    while (FDataDirectories.NextObject(Handle, Object)) {
        try {
            static_cast<TDataDirectory*>(Object)->Reset(ResetCursors);
        } catch (...) {
            if (!FirstError) FirstError = std::current_exception();
        }
    }
    if (FirstError) std::rethrow_exception(FirstError);
}

// --- Passwords ---------------------------------------------------------------------

void TDataSession::AddPassword(const std::string& Value) {
    if (FIsRemote) {
        RemoteAddPassword(Value);
        return;
    }
    if (Value.empty() || CheckForPassword(Value)) return;
    std::unique_ptr<TDataPassword> Password = TakeStackedPassword(Value);
    if (!Password) {
        Password = std::make_unique<TDataPassword>(this);
        Password->Initialize(Value);
    }
    FPasswordList.push_back(std::move(Password));
}

void TDataSession::DeletePassword(const std::string& Value) {
    if (FIsRemote) {
        RemoteDeletePassword(Value);
        return;
    }
    auto It = std::find_if(FPasswordList.begin(), FPasswordList.end(),
                           [&](const auto& Password) { return Password->ComparePassword(Value); });
    if (It == FPasswordList.end()) return;
    FPasswordStack.push_back(std::move(*It));
    FPasswordList.erase(It);
}

void TDataSession::DeleteAllPasswords() {
    if (FIsRemote) {
        RemoteDeleteAllPasswords();
        return;
    }
    while (!FPasswordList.empty()) {
        FPasswordStack.push_back(std::move(FPasswordList.back()));
        FPasswordList.pop_back();
    }
}

bool TDataSession::CheckForPassword(const std::string& Value) const {
    return GetDataPassword(Value) != nullptr;
}

TDataPassword* TDataSession::GetDataPassword(const std::string& Value) const {
    for (const auto& Password : FPasswordList)
        if (Password->ComparePassword(Value)) return Password.get();
    return nullptr;
}

TDataPassword* TDataSession::FindPasswordByDigest(const TMD5Digest& Digest) const {
    for (const auto& Password : FPasswordList)
        if (Password->CompareDigest(Digest)) return Password.get();
    return nullptr;
}

std::unique_ptr<TDataPassword> TDataSession::TakeStackedPassword(const std::string& Value) {
    auto It = std::find_if(FPasswordStack.begin(), FPasswordStack.end(),
                           [&](const auto& Password) { return Password->ComparePassword(Value); });
    if (It == FPasswordStack.end()) return nullptr;
    std::unique_ptr<TDataPassword> Result = std::move(*It);
    FPasswordStack.erase(It);
    return Result;
}

void TDataSession::FreePasswordStack() { FPasswordStack.clear(); }

// --- Host callbacks -------------------------------------------------------------------

bool TDataSession::AskForPassword() {
    if (!FPasswordCallback) return false;
    return FPasswordCallback(FPasswordClientData);
}

void TDataSession::DoGetPath(const std::string& DataDirectoryName, std::string& Path) {
    if (FGetPathCallback) FGetPathCallback(FGetPathClientData, DataDirectoryName, Path);
}

void TDataSession::DoGetRights(const std::string& DataDirectoryName, int32_t& Rights) {
    if (FGetRightsCallback) FGetRightsCallback(FGetRightsClientData, DataDirectoryName, Rights);
}

void TDataSession::DoCheckRights(TDataDirectory* DataDirectory, int32_t RightToCheck) {
    if (FCheckRightsCallback)
        FCheckRightsCallback(FCheckRightsClientData, DataDirectory, RightToCheck);
}

bool TDataSession::IsServer() const { return FDataEngine->IsServer() && !FInsideEngine; }

void TDataSession::SetInsideEngine(bool Value) {
    if (Value == FInsideEngine) return;
    FInsideEngine = Value;
    if (Value) {
        FSavedPasswordClientData = FPasswordClientData;
        FSavedPasswordCallback = FPasswordCallback;
    } else {
        FPasswordClientData = FSavedPasswordClientData;
        FPasswordCallback = FSavedPasswordCallback;
        FSavedPasswordClientData = nullptr;
        FSavedPasswordCallback = nullptr;
    }
}

// --- Remote side ----------------------------------------------------------------------

void TDataSession::SetIsRemote(bool Value) {
    if (!FConnected) FIsRemote = Value;
}

void TDataSession::SetIsEncrypted(bool Value) {
    if (!FConnected) FIsEncrypted = Value;
}

void TDataSession::SetEncryptPassword(const std::string& Value) {
    if (!FConnected && Value != FEncryptPassword) FEncryptPassword = Value;
}

void TDataSession::GetRemoteLocation(std::string& Location) const {
    Location.clear();
    if (!FIsRemote) return;
    Location = FHost.empty() ? FAddress : FHost;
}

std::string TDataSession::RemoteLocation() const {
    std::string Result;
    GetRemoteLocation(Result);
    return Result;
}

void TDataSession::StartRemoteRequest() { FSessionLock.lock(); }

void TDataSession::EndRemoteRequest() { FSessionLock.unlock(); }

void TDataSession::CheckForConnection(bool /*Interactive*/) {
    if (FConnected) return;
    // Connecting is the client protocol's; without it there is no connection.
    FDataEngine->RaiseError(VESKAR_REMOTECONNECT, TErrorContext{.RemoteName = RemoteLocation()});
}

TDataDirectory* TDataSession::RemoteOpenDataDirectory(const std::string& /*DataDirectoryName*/,
                                                      bool /*KeepSharedTablesOpen*/) {
    RunRemoteRequest(REQUEST_OPENDATADIR);
}

void TDataSession::RemoteCloseDataDirectory(TDataDirectory* /*ExistingDataDirectory*/) noexcept {
    // A failed close request is ignored: the local object is freed anyway.
    try {
        RunRemoteRequest(REQUEST_CLOSEDATADIR);
    } catch (...) {
    }
}

void TDataSession::RemoteAddPassword(const std::string& /*Value*/) {
    RunRemoteRequest(REQUEST_ADDPASSWORD);
}

void TDataSession::RemoteDeletePassword(const std::string& /*Value*/) {
    RunRemoteRequest(REQUEST_DELPASSWORD);
}

void TDataSession::RemoteDeleteAllPasswords() { RunRemoteRequest(REQUEST_DELALLPASSWORDS); }

void TDataSession::RemoteSetSessionParams() { RunRemoteRequest(REQUEST_SESSIONPARAMS); }

// --- Engine seam ------------------------------------------------------------------------

void InstallDataSessionFactory(TDataEngine& Engine) {
    Engine.SetDataSessionFactory(
        [](TDataEngine& Owner) -> TEngineSession* { return new TDataSession(Owner); });
}

}  // namespace veskar
