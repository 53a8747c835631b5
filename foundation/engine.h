// The engine object: every engine-wide setting, the file and lock-region
// limits, the last-error record, the host's hooks, the locale list, the custom
// function list, the shared-file registry and the engine sessions.
//
// Sections of this class are implemented in several files:
//   engine.cpp          object, settings, Initialize/Reset, sessions, accessor
//   engineerrors.cpp    errors and their texts, name tables
//   customfunctions.cpp custom functions and triggers
//   enginecrypto.cpp    "Cipher steps" block
//   enginecompress.cpp  "Compression" block
//   enginelocales.cpp   "Locale list" block
//   textindex.cpp       "Text index" block
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/customfunctions.h"
#include "foundation/engineerror.h"
#include "foundation/engineseams.h"
#include "foundation/errorcodes.h"
#include "foundation/md5.h"

namespace veskar {

class TDataLocale;
struct TLocaleSettings;
class TStringList;
class TBaseFile;
class TDataDirectory;
class TDataCursor;
struct TDataLogRecord;

// Hook callbacks: each is stored with the host's client data, which is passed
// back as the first argument. A nil callback means no hook.

// Cipher steps.
using pCryptoInitCallback = void (*)(void* ClientData, const void* Key, int32_t KeyLen,
                                     void*& OutData, int32_t& OutDataBytes);
using pEncryptBlockCallback = void (*)(void* ClientData, void* Data, void* BlockBuffer);
using pDecryptBlockCallback = void (*)(void* ClientData, void* Data, void* BlockBuffer);
using pCryptoResetCallback = void (*)(void* ClientData, void* Data);
// Compression; OutBuffer is a malloc block the caller frees.
using pCompressCallback = void (*)(void* ClientData, const void* InBuffer, int32_t InBytes,
                                   int32_t& OutBytes, void*& OutBuffer, uint8_t Level);
using pDecompressCallback = void (*)(void* ClientData, const void* InBuffer, int32_t InBytes,
                                     int32_t& OutBytes, void*& OutBuffer);
// Text index.
using pTextIndexFilterCallback = void (*)(void* ClientData, const std::string& TableName,
                                          const std::string& FieldName,
                                          std::string& TextToFilter);
using pTextIndexTokenFilterCallback = void (*)(void* ClientData, const std::string& TableName,
                                               const std::string& FieldName,
                                               const std::string& TextIndexToken,
                                               bool& Include);
// Custom functions. ResultBuffer: a malloc block of ResultSize bytes, or nil
// for NULL. The hook writes at most MaxCount pointers from FunctionDefinitions
// on and the count.
using pFunctionCallback = void (*)(void* ClientData, const std::string& FunctionName,
                                   uint16_t InParamCount,
                                   TFieldDefinition* const* InParamDefinitions,
                                   const uint8_t* InRecordBuffer, uint8_t ResultDataType,
                                   uint8_t ResultSubType, uint32_t& ResultSize,
                                   void*& ResultBuffer);
using pGetFunctionsCallback = void (*)(void* ClientData, uint16_t& FunctionCount,
                                       TFunctionDefinition** FunctionDefinitions,
                                       uint16_t MaxCount);
// Triggers. Sessions arrive as their engine base; a host that knows
// TDataSession casts it down (static_cast<TDataSession*>).
using pTriggerCallback = void (*)(void* ClientData, int32_t TriggerType,
                                  TEngineSession* DataSession, TDataDirectory* DataDirectory,
                                  TDataCursor* DataCursor, int32_t RecordNumber,
                                  uint8_t* RecordBuffer, uint8_t* OldRecordBuffer);
using pErrorCallback = void (*)(void* ClientData, int32_t ErrorType, TEngineSession* DataSession,
                                TDataDirectory* DataDirectory, TDataCursor* DataCursor,
                                int32_t RecordNumber, uint8_t* RecordBuffer,
                                const std::exception& E, uint8_t& Response);
using pTransactionTriggerCallback = void (*)(void* ClientData, int32_t TriggerType,
                                             TEngineSession* DataSession,
                                             TDataDirectory* DataDirectory,
                                             TStringList* Tables);
using pSQLTriggerCallback = void (*)(void* ClientData, TEngineSession* DataSession,
                                     TDataDirectory* DataDirectory,
                                     TSQLStatementType StatementType, const std::string& SQL,
                                     double ExecutionTime, int32_t RowsAffected);
// Server notifications (fired by the server through the engine's facade).
using pServerNotifyCallback = void (*)(void* ClientData);
using pServerLogEventCallback = void (*)(void* ClientData, const TDataLogRecord& LogRecord);
using pServerLogCountCallback = void (*)(void* ClientData, int32_t& LogCount);
using pServerLogRecordCallback = void (*)(void* ClientData, int32_t Number,
                                          TDataLogRecord& LogRecord);
using pServerConnectCallback = void (*)(void* ClientData, bool IsEncrypted,
                                        const std::string& ConnectAddress, void*& UserData);
using pServerReconnectCallback = void (*)(void* ClientData, bool IsEncrypted,
                                          const std::string& ConnectAddress, void* UserData);
using pServerLoginCallback = void (*)(void* ClientData, const std::string& UserName,
                                      void* UserData);
using pServerLogoutCallback = void (*)(void* ClientData, void*& UserData);
using pServerDisconnectCallback = void (*)(void* ClientData, void* UserData,
                                           const std::string& LastConnectAddress);
using pServerScheduledEventCallback = void (*)(void* ClientData, const std::string& EventName,
                                               bool& Completed);
using pServerProcedureCallback = void (*)(void* ClientData, TEngineSession* DataSession,
                                          const std::string& ProcedureName,
                                          uint16_t InParamCount,
                                          TFieldDefinition* const* InParamDefinitions,
                                          const uint8_t* InRecordBuffer,
                                          uint16_t& OutParamCount,
                                          TFieldDefinition**& OutParamDefinitions,
                                          uint8_t*& OutRecordBuffer, uint16_t& OutBlobCount,
                                          void**& OutBlobBuffers);

// The engine's fixed default signature text. Readers of file headers, backups,
// table streams and frames accept its digest besides the configured one.
inline constexpr const char* DefaultEngineSignature = "VESKAR Engine Signature 4.00";

// Custom function slots: 1 to 1023 can be used (slot 0 stays empty).
constexpr uint16_t FunctionDefinitionSlots = 1024;
constexpr uint16_t MaxFunctionDefinitions = 1023;

class TDataEngine {
public:
    TDataEngine();
    TDataEngine(const TDataEngine&) = delete;
    TDataEngine& operator=(const TDataEngine&) = delete;
    // Resets the engine (sessions, files, server, locales, functions).
    ~TDataEngine();

    // --- Life cycle ----------------------------------------------------------
    // Builds the locale list, sets the limits and the lock-region layout,
    // loads the custom functions and, on a server engine, creates the server.
    // Initialized stays false when a step raises.
    void Initialize(const std::string& LockFile, const std::string& ServerName = {},
                    const std::string& ServerDescription = {},
                    const std::string& ServerMainAddress = {}, int32_t ServerMainPort = 0,
                    int32_t ServerMainThreadCacheSize = 0,
                    const std::string& ServerAdminAddress = {}, int32_t ServerAdminPort = 0,
                    int32_t ServerAdminThreadCacheSize = 0, bool ServerEncryptedOnly = false,
                    const std::string& ServerEncryptionPassword = {},
                    const std::string& ServerConfigFileName = {},
                    const std::string& ServerConfigPassword = {});
    void Initialize(const std::string& LockFile, const TServerSettings& Settings);
    // Frees server, sessions, function definitions, shared files and locales;
    // settings and hooks stay.
    void Reset();
    bool Initialized() const { return FInitialized; }

    // --- Seams completed by higher layers ------------------------------------
    void SetDataSessionFactory(TDataSessionFactory Factory) { FDataSessionFactory = Factory; }
    TDataSessionFactory DataSessionFactory() const { return FDataSessionFactory; }
    void SetServerFactory(TServerFactory Factory) { FServerFactory = Factory; }
    TServerFactory ServerFactory() const { return FServerFactory; }
    // The server object of an initialised server engine, else nil.
    TDataServer* Server() const { return FServer; }

    // --- Sessions --------------------------------------------------------------
    // Creates a session through the session factory (raises without one),
    // appends it to the list and returns it.
    TEngineSession* StartDataSession();
    // Typed form for code that knows the session class:
    //   TDataSession* Session; Engine()->StartDataSession(Session);
    template <class TSession>
    void StartDataSession(TSession*& Value) {
        Value = static_cast<TSession*>(StartDataSession());
    }
    // Removes and frees a session of the list; nothing for any other pointer.
    void CloseDataSession(TEngineSession* Value);
    void LockDataSessions() { FDataSessionSection.lock(); }
    void UnlockDataSessions() { FDataSessionSection.unlock(); }
    // Frees every session, last to first.
    void FreeDataSessions();
    // Read under LockDataSessions.
    const std::vector<TEngineSession*>& DataSessionList() const { return FDataSessionList; }
    std::recursive_mutex& DataSessionSection() { return FDataSessionSection; }

    // --- Settings ------------------------------------------------------------
    bool IsServer() const { return FIsServer; }
    void SetIsServer(bool Value) { FIsServer = Value; }
    bool IsWindows95() const { return FIsWindows95; }
    bool LargeFileSupport() const { return FLargeFileSupport; }
    void SetLargeFileSupport(bool Value) { FLargeFileSupport = Value; }
    const std::string& LockFileName() const { return FLockFileName; }

    const std::string& Signature() const { return FSignature; }
    // Stores the text and its MD5 digest.
    void SetSignature(const std::string& Value);
    const TMD5Digest& SignatureDigest() const { return FSignatureDigest; }
    // The digest of DefaultEngineSignature.
    static const TMD5Digest& DefaultSignatureDigest();
    // The signature rule of readers: the configured digest or the default one.
    bool IsAcceptedSignature(const TMD5Digest& Digest) const;

    const std::string& DataExtension() const { return FDataExtension; }
    void SetDataExtension(const std::string& Value) { FDataExtension = Value; }
    const std::string& IndexExtension() const { return FIndexExtension; }
    void SetIndexExtension(const std::string& Value) { FIndexExtension = Value; }
    const std::string& BlobExtension() const { return FBlobExtension; }
    void SetBlobExtension(const std::string& Value) { FBlobExtension = Value; }
    const std::string& DataBackupExtension() const { return FDataBackupExtension; }
    void SetDataBackupExtension(const std::string& Value) { FDataBackupExtension = Value; }
    const std::string& IndexBackupExtension() const { return FIndexBackupExtension; }
    void SetIndexBackupExtension(const std::string& Value) { FIndexBackupExtension = Value; }
    const std::string& BlobBackupExtension() const { return FBlobBackupExtension; }
    void SetBlobBackupExtension(const std::string& Value) { FBlobBackupExtension = Value; }
    const std::string& DataUpgradeExtension() const { return FDataUpgradeExtension; }
    void SetDataUpgradeExtension(const std::string& Value) { FDataUpgradeExtension = Value; }
    const std::string& IndexUpgradeExtension() const { return FIndexUpgradeExtension; }
    void SetIndexUpgradeExtension(const std::string& Value) { FIndexUpgradeExtension = Value; }
    const std::string& BlobUpgradeExtension() const { return FBlobUpgradeExtension; }
    void SetBlobUpgradeExtension(const std::string& Value) { FBlobUpgradeExtension = Value; }
    const std::string& DataTempExtension() const { return FDataTempExtension; }
    void SetDataTempExtension(const std::string& Value) { FDataTempExtension = Value; }
    const std::string& IndexTempExtension() const { return FIndexTempExtension; }
    void SetIndexTempExtension(const std::string& Value) { FIndexTempExtension = Value; }
    const std::string& BlobTempExtension() const { return FBlobTempExtension; }
    void SetBlobTempExtension(const std::string& Value) { FBlobTempExtension = Value; }
    bool TempTablesInDataDirectory() const { return FTempTablesInDataDirectory; }
    void SetTempTablesInDataDirectory(bool Value) { FTempTablesInDataDirectory = Value; }

    int32_t MaxDataBufferSize() const { return FMaxDataBufferSize; }
    void SetMaxDataBufferSize(int32_t Value) { FMaxDataBufferSize = Value; }
    int32_t MaxDataBufferCount() const { return FMaxDataBufferCount; }
    void SetMaxDataBufferCount(int32_t Value) { FMaxDataBufferCount = Value; }
    int32_t MaxIndexBufferSize() const { return FMaxIndexBufferSize; }
    void SetMaxIndexBufferSize(int32_t Value) { FMaxIndexBufferSize = Value; }
    int32_t MaxIndexBufferCount() const { return FMaxIndexBufferCount; }
    void SetMaxIndexBufferCount(int32_t Value) { FMaxIndexBufferCount = Value; }
    int32_t MaxBlobBufferSize() const { return FMaxBlobBufferSize; }
    void SetMaxBlobBufferSize(int32_t Value) { FMaxBlobBufferSize = Value; }
    int32_t MaxBlobBufferCount() const { return FMaxBlobBufferCount; }
    void SetMaxBlobBufferCount(int32_t Value) { FMaxBlobBufferCount = Value; }
    uint8_t FilterIndexThreshhold() const { return FFilterIndexThreshhold; }
    void SetFilterIndexThreshhold(uint8_t Value) { FFilterIndexThreshhold = Value; }
    uint16_t ReadLockWaitTime() const { return FReadLockWaitTime; }
    void SetReadLockWaitTime(uint16_t Value) { FReadLockWaitTime = Value; }
    uint16_t ReadLockRetries() const { return FReadLockRetries; }
    void SetReadLockRetries(uint16_t Value) { FReadLockRetries = Value; }
    uint16_t WriteLockWaitTime() const { return FWriteLockWaitTime; }
    void SetWriteLockWaitTime(uint16_t Value) { FWriteLockWaitTime = Value; }
    uint16_t WriteLockRetries() const { return FWriteLockRetries; }
    void SetWriteLockRetries(uint16_t Value) { FWriteLockRetries = Value; }
    uint16_t TransLockWaitTime() const { return FTransLockWaitTime; }
    void SetTransLockWaitTime(uint16_t Value) { FTransLockWaitTime = Value; }
    uint16_t TransLockRetries() const { return FTransLockRetries; }
    void SetTransLockRetries(uint16_t Value) { FTransLockRetries = Value; }
    uint16_t MaxReadLockCount() const { return FMaxReadLockCount; }
    void SetMaxReadLockCount(uint16_t Value) { FMaxReadLockCount = Value; }

    // --- Limits and lock-region layout (set by Initialize) --------------------
    int64_t MaximumFileSize() const { return FMaximumFileSize; }
    int32_t MaximumNumRecords() const { return FMaximumNumRecords; }
    int64_t FileLockByte() const { return FFileLockByte; }
    int64_t RecordLockByte() const { return FRecordLockByte; }
    int64_t FileLockRange() const { return FFileLockRange; }
    int64_t TransLockRange() const { return FTransLockRange; }
    int64_t ReadLockRange() const { return FReadLockRange; }
    int64_t WriteLockRange() const { return FWriteLockRange; }
    int64_t TransWriteLockRange() const { return FTransWriteLockRange; }
    int64_t RecordLockRange() const { return FRecordLockRange; }
    int64_t TransLockByte() const { return FTransLockByte; }
    int64_t ReadLockByte() const { return FReadLockByte; }
    int64_t WriteLockByte() const { return FWriteLockByte; }
    int64_t TransWriteLockByte() const { return FTransWriteLockByte; }
    int64_t SemaphoreLockByte() const { return FSemaphoreLockByte; }
    int64_t SemaphoreLockRange() const { return FSemaphoreLockRange; }

    // --- Errors ----------------------------------------------------------------
    // Stores the code and context as the last error (with the pending OS and
    // socket numbers, which are then cleared) and raises EVESKAREngineError.
    // The texts are all given (empty for what the caller does not know); the
    // convenient forms are the context record and the code alone.
    [[noreturn]] void RaiseError(uint16_t ErrorCode, const std::string& ErrorRemoteName,
                                 const std::string& ErrorUserName,
                                 const std::string& ErrorDatabaseName,
                                 const std::string& ErrorTableName,
                                 const std::string& ErrorFieldName,
                                 const std::string& ErrorIndexName,
                                 const std::string& ErrorMessage,
                                 const std::string& ErrorProcedureName,
                                 const std::string& ErrorScheduledEventName,
                                 int32_t ErrorLine = 0, int32_t ErrorColumn = 0,
                                 int32_t ErrorSessionID = 0);
    [[noreturn]] void RaiseError(uint16_t ErrorCode);
    [[noreturn]] void RaiseError(uint16_t ErrorCode, const TErrorContext& Context);
    // Raises an EVESKAREngineError for the code from the current record.
    [[noreturn]] void RaiseEngineError(uint16_t ErrorCode);

    // Maps the calling thread's last operating-system error (GetLastOsError,
    // foundation/oserrors.h) to an engine code, stores it as the pending OS
    // error and returns it.
    uint16_t OSError();
    // Set by the client socket's error handler; taken by the next RaiseError.
    void SetSocketErrorNumber(int32_t Value);

    // The code's text filled from the last-error record, at most 254
    // characters; "An unknown error occurred" for a code without text.
    void GetErrorString(uint16_t ErrorCode, std::string& Msg) const;
    // The engine error code of an EVESKAREngineError, 11047 for anything else.
    static uint16_t ConvertExceptionToCode(const std::exception& E);
    // The VESKAR_ name of a code; empty for a code without a name.
    static void TranslateErrorConstant(uint16_t Value, std::string& Text);
    // The REQUEST_ name of a request code; empty for an unknown code.
    static void TranslateRequestConstant(uint16_t Value, std::string& Text);
    // Table file format versions 0 to 6 are known.
    static bool ValidVersion(uint8_t VersionByte);
    static std::string VersionToStr(uint8_t VersionByte);

    void LockErrors() const { FErrorSection.lock(); }
    void UnlockErrors() const { FErrorSection.unlock(); }
    void ClearLastErrorFields();
    void SetLastErrorFields(uint16_t ErrorCode, int32_t OSErrorNumber, int32_t SocketErrorNumber,
                            const TErrorContext& Context);

    // Read under LockErrors for a consistent picture.
    uint16_t LastErrorNumber() const { return FLastErrorNumber; }
    int32_t LastOSErrorNumber() const { return FLastOSErrorNumber; }
    int32_t LastSocketErrorNumber() const { return FLastSocketErrorNumber; }
    const std::string& LastErrorRemoteName() const { return FLastErrorRemoteName; }
    const std::string& LastErrorUserName() const { return FLastErrorUserName; }
    const std::string& LastErrorDatabaseName() const { return FLastErrorDatabaseName; }
    const std::string& LastErrorTableName() const { return FLastErrorTableName; }
    const std::string& LastErrorFieldName() const { return FLastErrorFieldName; }
    const std::string& LastErrorIndexName() const { return FLastErrorIndexName; }
    const std::string& LastErrorMessage() const { return FLastErrorMessage; }
    const std::string& LastErrorProcedureName() const { return FLastErrorProcedureName; }
    const std::string& LastErrorEventName() const { return FLastErrorEventName; }
    int32_t LastErrorLine() const { return FLastErrorLine; }
    int32_t LastErrorColumn() const { return FLastErrorColumn; }
    int32_t LastErrorSessionID() const { return FLastErrorSessionID; }
    int32_t OSErrorNumber() const { return FOSErrorNumber; }
    int32_t SocketErrorNumber() const { return FSocketErrorNumber; }

    // --- Custom functions and triggers --------------------------------------
    void SetCustomFunctionCallback(void* ClientData, pFunctionCallback Callback);
    void SetGetCustomFunctionsCallback(void* ClientData, pGetFunctionsCallback Callback);
    void SetTriggerCallback(void* ClientData, pTriggerCallback Callback);
    void SetErrorCallback(void* ClientData, pErrorCallback Callback);
    void SetTransactionTriggerCallback(void* ClientData, pTransactionTriggerCallback Callback);
    void SetSQLTriggerCallback(void* ClientData, pSQLTriggerCallback Callback);

    void LoadFunctionDefinitions();
    void FreeFunctionDefinitions();
    uint16_t FunctionCount() const { return FFunctionCount; }
    // The definition in slot 1..FunctionCount, else nil.
    TFunctionDefinition* GetFunctionDefinitionByPos(uint16_t FunctionIndex) const;
    // The first definition whose name equals the text without regard to case.
    TFunctionDefinition* GetFunctionDefinitionByName(const std::string& NameOfFunction) const;
    // ResultBuffer := nil, then the hook; nil afterwards means NULL. The caller
    // frees a result with free().
    void CustomFunction(const std::string& FunctionName, uint16_t InParamCount,
                        TFieldDefinition* const* InParamDefinitions,
                        const uint8_t* InRecordBuffer, uint8_t ResultDataType,
                        uint8_t ResultSubType, uint32_t& ResultSize, void*& ResultBuffer);
    // Each calls its hook, when set, with the session marked as inside the
    // engine; the mark is restored afterwards, also when the hook raises.
    void Trigger(int32_t TriggerType, TEngineSession* DataSession, TDataDirectory* DataDirectory,
                 TDataCursor* DataCursor, int32_t RecordNumber, uint8_t* RecordBuffer,
                 uint8_t* OldRecordBuffer);
    void Error(int32_t ErrorType, TEngineSession* DataSession, TDataDirectory* DataDirectory,
               TDataCursor* DataCursor, int32_t RecordNumber, uint8_t* RecordBuffer,
               const std::exception& E, uint8_t& Response);
    void TransactionTrigger(int32_t TriggerType, TEngineSession* DataSession,
                            TDataDirectory* DataDirectory, TStringList* Tables);
    void SQLTrigger(TEngineSession* DataSession, TDataDirectory* DataDirectory,
                    TSQLStatementType StatementType, const std::string& SQL,
                    double ExecutionTime, int32_t RowsAffected);

    // Cipher steps -----------------------------------------------------------
    // (implemented in enginecrypto.cpp)
    void SetCryptoInitCallback(void* ClientData, pCryptoInitCallback Callback);
    void SetEncryptBlockCallback(void* ClientData, pEncryptBlockCallback Callback);
    void SetDecryptBlockCallback(void* ClientData, pDecryptBlockCallback Callback);
    void SetCryptoResetCallback(void* ClientData, pCryptoResetCallback Callback);
    // Built in: a new malloc block of 4184 bytes keyed by Blowfish (an empty key
    // is refused). The caller frees OutData with free() when OutDataBytes > 0.
    void CryptoInit(const void* Key, int32_t KeyLen, void*& OutData, int32_t& OutDataBytes);
    void EncryptBlock(void* Data, void* BlockBuffer);
    void DecryptBlock(void* Data, void* BlockBuffer);
    void CryptoReset(void* Data);
    // The whole 8-byte blocks of the buffer in place (a 1-7 byte tail stays
    // plain), then CryptoReset, also when a step raises.
    void Encrypt(void* Data, void* Buffer, int32_t BufferSize);
    void Decrypt(void* Data, void* Buffer, int32_t BufferSize);
    // End of cipher steps

    // Compression --------------------------------------------------------------
    // (implemented in enginecompress.cpp)
    void SetCompressCallback(void* ClientData, pCompressCallback Callback);
    void SetDecompressCallback(void* ClientData, pDecompressCallback Callback);
    // Level: zlib level 0-9. Any failure raises 15001; OutBuffer is then unset.
    void Compress(const void* InBuffer, int32_t InBytes, int32_t& OutBytes, void*& OutBuffer,
                  uint8_t Level);
    // Any failure raises 15002, also output above MaxOutBytes (for callers that
    // know the size); OutBuffer is then unset.
    void Decompress(const void* InBuffer, int32_t InBytes, int32_t& OutBytes, void*& OutBuffer,
                    int32_t MaxOutBytes = INT32_MAX);
    // End of compression

    // Locale list ----------------------------------------------------------------
    // (implemented in enginelocales.cpp)
    void PopulateLocales();
    void FreeLocales();
    bool IsValidLocale(int32_t LocaleID) const;
    bool IsValidLocaleConstant(const std::string& LocaleConstant) const;
    int32_t ConvertLocaleConstantToID(const std::string& LocaleConstant) const;
    void ConvertIDToLocaleConstant(int32_t LocaleID, std::string& Text) const;
    const uint8_t* GetLocaleCharMap(int32_t LocaleID) const;
    void GetLocaleNames(TStringList& List) const;
    void LockLocaleSettings() { FLocaleSection.lock(); }
    void UnlockLocaleSettings() { FLocaleSection.unlock(); }
    void GetDefaultLocaleSettings(int32_t LocaleID, TLocaleSettings& LocaleSettings) const;
    void GetLocaleSettings(TLocaleSettings& LocaleSettings) const;
    void SetLocaleSettings(const TLocaleSettings& NewLocaleSettings);
    const std::vector<TDataLocale*>& LocaleList() const { return FLocaleList; }
    // End of locale list

    // Text index -------------------------------------------------------------------
    // (implemented in textindex.cpp)
    void SetTextIndexFilterCallback(void* ClientData, pTextIndexFilterCallback Callback);
    void SetTextIndexTokenFilterCallback(void* ClientData, pTextIndexTokenFilterCallback Callback);
    void TextIndexFilter(const std::string& TableName, const std::string& FieldName,
                         const void* InBuffer, int32_t InBytes, const void*& OutBuffer,
                         int32_t& OutBytes);
    void TextIndexTokenFilter(const std::string& TableName, const std::string& FieldName,
                              const std::string& TextIndexToken, bool& Include);
    // The defaults of a table without its own text-index parameters: the 22
    // stop words appended to the list, and the space and include characters
    // (struct TCharSet: foundation/textindex.h).
    void GetDefaultTextIndexParams(TStringList& StopWordsList, struct TCharSet& TextSpaceChars,
                                   struct TCharSet& TextIncludeChars) const;
    void GetDefaultTextIndexSpaceChars(struct TCharSet& SpaceChars) const;
    void GetDefaultTextIndexIncludeChars(struct TCharSet& IncludeChars) const;
    // Empties WordList and fills it with the words of the buffer; each item's
    // object slot holds the occurrence count or the 0-based position of the
    // word's first occurrence (IntToObject).
    void BuildWordList(const std::string& TableName, const std::string& FieldName,
                       const void* WordBuffer, int32_t WordBufferSize,
                       class TLocaleStringList& WordList, const struct TCharSet& SpaceChars,
                       const struct TCharSet& IncludeChars, bool Occurrences, bool PartialWords);
    // End of text index

    // File registry ----------------------------------------------------------------
    // The shared files of the process, each list sorted by name and guarded by
    // its own section. The engine owns the objects (the shared pointers carry
    // their deleters). The registry operations are added here by the file layer.
    std::vector<std::shared_ptr<TBaseFile>>& PhysicalFileList() { return FPhysicalFileList; }
    std::vector<std::shared_ptr<TBaseFile>>& MemoryFileList() { return FMemoryFileList; }
    std::recursive_mutex& PhysicalFileListSection() { return FPhysicalFileListSection; }
    std::recursive_mutex& MemoryFileListSection() { return FMemoryFileListSection; }
    // Free every shared file, last to first, under the list's section.
    void FreePhysicalFiles();
    void FreeMemoryFiles();

    // (implemented in storage/fileregistry.cpp and storage/filecopy.cpp)
    // None of these raises: results are 0, a handle > 0 or a negative engine
    // code (-11010 unknown memory file or handle, -11013 file in use, exclusive
    // conflict or existing rename target, -9217 / -9218 failed read / write in
    // a copy, the negated code of a failing operating-system call).
    // Names are compared without regard to case after trimming blanks, with
    // "\" taken as "/".

    // OpenFile: Exclusive, ReadOnly, Temporary and Hidden are what the caller
    // asks for; afterwards ReadOnly and MarkedReadOnly hold the file's state.
    struct TFileOpenFlags {
        bool Exclusive = false;
        bool ReadOnly = false;
        bool Temporary = false;
        bool Hidden = false;
        bool MarkedReadOnly = false;  // out only: the file has the read-only attribute
    };
    struct TFileCreateFlags {
        bool Temporary = false;
        bool Hidden = false;
    };
    // Progress of a copy: the copied file's name and 0..100.
    using pCopyFileCallback = void (*)(void* ClientData, const std::string& FileName,
                                       uint16_t PercentDone);

    // Binary search of the list (the caller holds the list's section): true
    // when found (IndexPos its position), else IndexPos is the insertion point.
    bool FindFile(const std::string& Value, bool IsMemory, int32_t& IndexPos);
    // Memory: registered. Disk: registered or an existing file (not a directory).
    bool FileExists(const std::string& Value, bool IsMemory, bool IsHidden = false);
    // TempDirectory + "/" + the first 5 digits of the thread id + the first
    // free counter 0..65535 + Extension; empty when all 65536 names are taken.
    std::string GetTempFileName(const std::string& TempDirectory, const std::string& Extension,
                                bool IsMemory, bool IsHidden = false);
    // Creates (or empties) the file and opens it exclusively: the handle and
    // NewFile, or a negative code (-11013 while the file is open).
    int32_t CreateFile(const std::string& Value, bool IsMemory, TBaseFile*& NewFile,
                       const TFileCreateFlags& Flags);
    // Neither temporary nor hidden.
    int32_t CreateFile(const std::string& Value, bool IsMemory, TBaseFile*& NewFile);
    // Opens an existing file: the handle and NewFile, or a negative code
    // (-11010 unknown memory file, -11013 exclusive conflict).
    int32_t OpenFile(const std::string& Value, bool IsMemory, TBaseFile*& NewFile,
                     TFileOpenFlags& Flags);
    // Closes a handle: 0 or -11010. The last close frees a disk file object
    // (and deletes a temporary file); a memory file keeps its contents unless
    // it is temporary.
    int32_t CloseFile(TBaseFile* ExistingFile, bool IsMemory, int32_t FileHandle);
    // Never replaces an existing file: -11013 when NewName exists or the file
    // is open.
    int32_t RenameFile(const std::string& Value, bool IsMemory, const std::string& NewName);
    int32_t DeleteFile(const std::string& Value, bool IsMemory);
    // Clears List and adds the names matching DirMask. Memory files: with
    // path and/or extension as asked. Disk files: names without directory,
    // sorted; IncludePath has no effect.
    void GetFileNames(bool IsMemory, const std::string& DirMask, TStringList& List,
                      bool IncludePath, bool IncludeExtensions);

    // Copies (storage/filecopy.cpp). Compression 0 copies the bytes as they
    // are; 1..9 writes the compressed copy stream. ProgressPercent is the
    // step between progress reports; the callback may be nil.
    // FromFile (from its start) into a new file ToName.
    int32_t CopyToFile(TBaseFile* FromFile, int32_t FromHandle, bool ToIsMemory,
                       const std::string& ToName, uint8_t Compression, void* ClientData,
                       pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent);
    // The file or copy stream FromName into ToFile (from its start).
    int32_t CopyFromFile(TBaseFile* ToFile, int32_t ToHandle, bool FromIsMemory,
                         const std::string& FromName, void* ClientData,
                         pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent);
    // FromFile (from its start) into ToFile at ToFile's current position.
    int32_t CopyToHandle(TBaseFile* FromFile, int32_t FromHandle, TBaseFile* ToFile,
                         int32_t ToHandle, uint8_t Compression, void* ClientData,
                         pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent);
    // The stream at FromFile's current position, holding TotalBytes bytes of
    // data, into ToFile (from its start).
    int32_t CopyFromHandle(TBaseFile* ToFile, int32_t ToHandle, TBaseFile* FromFile,
                           int32_t FromHandle, int64_t TotalBytes, void* ClientData,
                           pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent);
    // Moves FromFile past such a stream.
    int32_t SkipFromHandle(TBaseFile* FromFile, int32_t FromHandle, int64_t TotalBytes);
    // End of file registry

    // Server hooks -------------------------------------------------------------------
    // Installed by the host; fired by the server through the engine's facade.
    void SetServerStartCallback(void* ClientData, pServerNotifyCallback Callback);
    void SetServerStopCallback(void* ClientData, pServerNotifyCallback Callback);
    void SetServerLogEventCallback(void* ClientData, pServerLogEventCallback Callback);
    void SetServerLogCountCallback(void* ClientData, pServerLogCountCallback Callback);
    void SetServerLogRecordCallback(void* ClientData, pServerLogRecordCallback Callback);
    void SetServerConnectCallback(void* ClientData, pServerConnectCallback Callback);
    void SetServerReconnectCallback(void* ClientData, pServerReconnectCallback Callback);
    void SetServerLoginCallback(void* ClientData, pServerLoginCallback Callback);
    void SetServerLogoutCallback(void* ClientData, pServerLogoutCallback Callback);
    void SetServerDisconnectCallback(void* ClientData, pServerDisconnectCallback Callback);
    void SetServerScheduledEventCallback(void* ClientData,
                                         pServerScheduledEventCallback Callback);
    void SetServerProcedureCallback(void* ClientData, pServerProcedureCallback Callback);
    // End of server hooks

private:
    // Restores a session's inside-engine mark when a hook returns or raises.
    class TInsideEngineScope;

    bool FInitialized = false;
    bool FIsServer = false;
    std::recursive_mutex FLocaleSection;
    bool FIsWindows95 = false;
    // The server object; FServerOwner holds it (with its deleter) and FServer
    // stays set while the server's destructor runs.
    TDataServer* FServer = nullptr;
    std::shared_ptr<TDataServer> FServerOwner;

    // Last-error record (guarded by FErrorSection).
    mutable std::recursive_mutex FErrorSection;
    int32_t FOSErrorNumber = 0;
    int32_t FSocketErrorNumber = 0;
    uint16_t FLastErrorNumber = 0;
    int32_t FLastOSErrorNumber = 0;
    int32_t FLastSocketErrorNumber = 0;
    std::string FLastErrorRemoteName;
    std::string FLastErrorUserName;
    std::string FLastErrorDatabaseName;
    std::string FLastErrorTableName;
    std::string FLastErrorFieldName;
    std::string FLastErrorIndexName;
    std::string FLastErrorMessage;
    std::string FLastErrorProcedureName;
    std::string FLastErrorEventName;
    int32_t FLastErrorLine = 0;
    int32_t FLastErrorColumn = 0;
    int32_t FLastErrorSessionID = 0;

    std::vector<TDataLocale*> FLocaleList;
    bool FLargeFileSupport = false;
    int64_t FMaximumFileSize = 0;
    int32_t FMaximumNumRecords = 0;
    std::string FLockFileName = "veskar.lck";

    int64_t FFileLockByte = 0;
    int64_t FRecordLockByte = 0;
    int64_t FFileLockRange = 0;
    int64_t FTransLockRange = 0;
    int64_t FReadLockRange = 0;
    int64_t FWriteLockRange = 0;
    int64_t FTransWriteLockRange = 0;
    int64_t FRecordLockRange = 0;
    int64_t FTransLockByte = 0;
    int64_t FReadLockByte = 0;
    int64_t FWriteLockByte = 0;
    int64_t FTransWriteLockByte = 0;
    int64_t FSemaphoreLockByte = 0;
    int64_t FSemaphoreLockRange = 0;

    std::vector<std::shared_ptr<TBaseFile>> FPhysicalFileList;
    std::recursive_mutex FPhysicalFileListSection;
    std::vector<std::shared_ptr<TBaseFile>> FMemoryFileList;
    std::recursive_mutex FMemoryFileListSection;

    std::string FSignature;
    TMD5Digest FSignatureDigest;

    std::string FDataExtension = ".dat";
    std::string FIndexExtension = ".idx";
    std::string FBlobExtension = ".blb";
    std::string FDataBackupExtension = ".dbk";
    std::string FIndexBackupExtension = ".ibk";
    std::string FBlobBackupExtension = ".bbk";
    std::string FDataUpgradeExtension = ".dup";
    std::string FIndexUpgradeExtension = ".iup";
    std::string FBlobUpgradeExtension = ".bup";
    std::string FDataTempExtension = ".dat";
    std::string FIndexTempExtension = ".idx";
    std::string FBlobTempExtension = ".blb";
    bool FTempTablesInDataDirectory = false;
    int32_t FMaxDataBufferSize = 32768;
    int32_t FMaxDataBufferCount = 8192;
    int32_t FMaxIndexBufferSize = 65536;
    int32_t FMaxIndexBufferCount = 8192;
    int32_t FMaxBlobBufferSize = 32768;
    int32_t FMaxBlobBufferCount = 8192;
    uint8_t FFilterIndexThreshhold = 1;
    uint16_t FReadLockWaitTime = 3;
    uint16_t FReadLockRetries = 32768;
    uint16_t FWriteLockWaitTime = 3;
    uint16_t FWriteLockRetries = 32768;
    uint16_t FTransLockWaitTime = 3;
    uint16_t FTransLockRetries = 32768;
    uint16_t FMaxReadLockCount = 100;

    uint16_t FFunctionCount = 0;
    TFunctionDefinition* FFunctionDefinitions[FunctionDefinitionSlots] = {};

    void* FCryptoInitClientData = nullptr;
    pCryptoInitCallback FCryptoInitCallback = nullptr;
    void* FEncryptBlockClientData = nullptr;
    pEncryptBlockCallback FEncryptBlockCallback = nullptr;
    void* FDecryptBlockClientData = nullptr;
    pDecryptBlockCallback FDecryptBlockCallback = nullptr;
    void* FCryptoResetClientData = nullptr;
    pCryptoResetCallback FCryptoResetCallback = nullptr;
    void* FCompressClientData = nullptr;
    pCompressCallback FCompressCallback = nullptr;
    void* FDecompressClientData = nullptr;
    pDecompressCallback FDecompressCallback = nullptr;
    void* FTextIndexFilterClientData = nullptr;
    pTextIndexFilterCallback FTextIndexFilterCallback = nullptr;
    void* FTextIndexTokenFilterClientData = nullptr;
    pTextIndexTokenFilterCallback FTextIndexTokenFilterCallback = nullptr;
    void* FFunctionClientData = nullptr;
    pFunctionCallback FFunctionCallback = nullptr;
    void* FGetFunctionsClientData = nullptr;
    pGetFunctionsCallback FGetFunctionsCallback = nullptr;
    void* FTriggerClientData = nullptr;
    pTriggerCallback FTriggerCallback = nullptr;
    void* FErrorClientData = nullptr;
    pErrorCallback FErrorCallback = nullptr;
    void* FTransactionTriggerClientData = nullptr;
    pTransactionTriggerCallback FTransactionTriggerCallback = nullptr;
    void* FSQLTriggerClientData = nullptr;
    pSQLTriggerCallback FSQLTriggerCallback = nullptr;
    void* FServerStartClientData = nullptr;
    pServerNotifyCallback FServerStartCallback = nullptr;
    void* FServerStopClientData = nullptr;
    pServerNotifyCallback FServerStopCallback = nullptr;
    void* FServerLogEventClientData = nullptr;
    pServerLogEventCallback FServerLogEventCallback = nullptr;
    void* FServerLogCountClientData = nullptr;
    pServerLogCountCallback FServerLogCountCallback = nullptr;
    void* FServerLogRecordClientData = nullptr;
    pServerLogRecordCallback FServerLogRecordCallback = nullptr;
    void* FServerConnectClientData = nullptr;
    pServerConnectCallback FServerConnectCallback = nullptr;
    void* FServerReconnectClientData = nullptr;
    pServerReconnectCallback FServerReconnectCallback = nullptr;
    void* FServerLoginClientData = nullptr;
    pServerLoginCallback FServerLoginCallback = nullptr;
    void* FServerLogoutClientData = nullptr;
    pServerLogoutCallback FServerLogoutCallback = nullptr;
    void* FServerDisconnectClientData = nullptr;
    pServerDisconnectCallback FServerDisconnectCallback = nullptr;
    void* FServerScheduledEventClientData = nullptr;
    pServerScheduledEventCallback FServerScheduledEventCallback = nullptr;
    void* FServerProcedureClientData = nullptr;
    pServerProcedureCallback FServerProcedureCallback = nullptr;

    std::vector<TEngineSession*> FDataSessionList;
    std::recursive_mutex FDataSessionSection;

    TDataSessionFactory FDataSessionFactory = nullptr;
    TServerFactory FServerFactory = nullptr;
};

// --- Process-wide access ---------------------------------------------------------
// The engine object of the process-wide engine instance; nil while none is
// installed.
TDataEngine* Engine() noexcept;
// Makes Value the process-wide engine (nil uninstalls) and returns the one
// installed before. The engine instance of the component layer calls it; so
// do tests through TEngineHolder.
TDataEngine* InstallEngine(TDataEngine* Value) noexcept;

// Owns an engine and installs it as the process-wide engine for its lifetime;
// the previously installed engine is put back afterwards.
class TEngineHolder {
public:
    TEngineHolder();
    TEngineHolder(const TEngineHolder&) = delete;
    TEngineHolder& operator=(const TEngineHolder&) = delete;
    ~TEngineHolder();

    TDataEngine& operator*() const { return *FEngine; }
    TDataEngine* operator->() const { return FEngine.get(); }
    TDataEngine* get() const { return FEngine.get(); }

private:
    std::unique_ptr<TDataEngine> FEngine;
    TDataEngine* FPrevious = nullptr;
};

}  // namespace veskar
