// Backup and restore of a database's tables (the "Backup and restore" block
// of TDataDirectory). The file format is in storage/backupformat.h.
//
// Locking: a backup holds the database transaction lock (no other session
// writes meanwhile, readers go on); a restore holds the database transaction
// lock and then the database write lock (no other session reads or writes).
// Both run outside any transaction of this database: a running one is
// committed first.
//
// A restored table replaces the old one only once all of its files have been
// read completely: they are written under temporary names beside the final
// ones and then moved into place together, so a restore that fails part-way
// leaves the old table as it was.

#include <charconv>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/engine.h"
#include "foundation/osservices.h"
#include "foundation/pathutils.h"
#include "platform/datetime.h"
#include "platform/exception.h"
#include "platform/stringlist.h"
#include "storage/backupformat.h"
#include "storage/basefile.h"
#include "storage/datadirectory.h"
#include "storage/datasession.h"
#include "storage/datatable.h"
#include "storage/enginefile.h"

namespace veskar {

namespace {

constexpr uint16_t REQUEST_BACKUP = 131;
constexpr uint16_t REQUEST_BACKUPINFO = 132;
constexpr uint16_t REQUEST_RESTORE = 133;

// The names under which a restore writes a file before it moves it into
// place, and under which it keeps the replaced file until the move is done.
constexpr std::string_view RestoringSuffix = ".restoring";
constexpr std::string_view ReplacedSuffix = ".replaced";

std::string DecimalText(int64_t Value) {
    char Buffer[24];
    const auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
    return std::string(Buffer, Result.ptr);
}

std::string NowText() { return FormatDateTime("c", CurrentDateTime()); }

std::string TrimBlanks(std::string_view Value) {
    size_t First = 0, Last = Value.size();
    while (First < Last && static_cast<unsigned char>(Value[First]) <= ' ') ++First;
    while (Last > First && static_cast<unsigned char>(Value[Last - 1]) <= ' ') --Last;
    return std::string(Value.substr(First, Last - First));
}

// The name without directory part.
std::string FileNameOnly(std::string_view Path) {
    const size_t Delimiter = Path.find_last_of("/\\");
    return std::string(Delimiter == std::string_view::npos ? Path : Path.substr(Delimiter + 1));
}

// The extension with its dot ("" when none).
std::string_view FileExtension(std::string_view Path) {
    const size_t Delimiter = Path.find_last_of("/\\");
    const size_t Dot = Path.rfind('.');
    if (Dot == std::string_view::npos || (Delimiter != std::string_view::npos && Dot < Delimiter))
        return {};
    return Path.substr(Dot);
}

bool SameText(std::string_view A, std::string_view B) { return CompareTextIgnoreCase(A, B) == 0; }

// The text of the exception being handled, for the log.
std::string CurrentErrorText() {
    try {
        throw;
    } catch (const std::exception& E) {
        return E.what();
    } catch (...) {
        return "An unknown error occurred";
    }
}


// Backup: BackupName, BackupDescription, Compression (1 byte), table count
// (4 bytes), each table name, SendProgress (1 byte), SendLog (1 byte);
// reply: the result (1 byte).
bool RemoteBackup(TDataDirectory& Database, const std::string& /*BackupName*/,
                  const std::string& /*BackupDescription*/, uint8_t /*Compression*/,
                  const TStringList& /*BackupTables*/, bool /*SendProgress*/,
                  bool /*SendLog*/) {
    Database.DataSession()->RunRemoteRequest(REQUEST_BACKUP);
}

// BackupName; reply: result (1 byte), description, date-time (8 bytes),
// table count (4 bytes), each table name.
bool RemoteBackupInfo(TDataDirectory& Database, const std::string& /*BackupName*/,
                      std::string& /*BackupDescription*/, TDateTime& /*BackupDateTime*/,
                      TStringList& /*BackupTables*/) {
    Database.DataSession()->RunRemoteRequest(REQUEST_BACKUPINFO);
}

// BackupName, table count (4 bytes), each table name, SendProgress (1 byte),
// SendLog (1 byte); reply: the result (1 byte).
bool RemoteRestore(TDataDirectory& Database, const std::string& /*BackupName*/,
                   const TStringList& /*BackupTables*/, bool /*SendProgress*/,
                   bool /*SendLog*/) {
    Database.DataSession()->RunRemoteRequest(REQUEST_RESTORE);
}

// Progress of one file's copy, reported as the database's stepped progress
// under the file's (final) name.
struct TCopyContext {
    TDataDirectory* Database;
    std::string FileName;
};

void CopyProgress(void* ClientData, const std::string& /*FileName*/, uint16_t PercentDone) {
    auto* Context = static_cast<TCopyContext*>(ClientData);
    Context->Database->DoSteppedProgress(Context->FileName, PercentDone);
}

// Raises the code of a failed copy: a read failure (or damaged stream) named
// after the source, anything else after the target.
void CheckCopy(int32_t Result, const std::string& SourceName, const std::string& TargetName) {
    if (Result >= 0) return;
    const auto Code = static_cast<uint16_t>(-Result);
    const bool SourceFault = Code == VESKAR_READERR || Code == VESKAR_UNCOMPRESS;
    Engine()->RaiseError(Code, {.TableName = SourceFault ? SourceName : TargetName});
}

// Files written under temporary names, then moved into place together (the
// files of one restored table, or a new backup file). Until that move
// succeeds the temporary files are deleted when the object goes, and the old
// files stay.
class TFileReplacement {
public:
    // TableName names the files in errors.
    TFileReplacement(TDataEngine& DataEngine, bool InMemory, std::string TableName)
        : FEngine(DataEngine), FInMemory(InMemory), FTableName(std::move(TableName)) {}
    TFileReplacement(const TFileReplacement&) = delete;
    TFileReplacement& operator=(const TFileReplacement&) = delete;
    ~TFileReplacement() {
        for (const TFile& File : FFiles)
            if (!File.Temp.empty()) FEngine.DeleteFile(File.Temp, FInMemory);
    }

    // The temporary name of a file to be restored under FinalName.
    const std::string& Add(const std::string& FinalName) {
        FFiles.push_back({FinalName, FinalName + std::string(RestoringSuffix)});
        return FFiles.back().Temp;
    }
    // A file of the old table that the restored one does not have.
    void AddObsolete(const std::string& FinalName) { FFiles.push_back({FinalName, {}}); }

    // Moves the old files aside, the new ones into place, then deletes the
    // old ones. A failure undoes the moves made so far and raises.
    void MoveIntoPlace() {
        std::vector<std::string> Aside;  // per file: the aside name, or empty
        std::vector<bool> Placed(FFiles.size(), false);
        Aside.resize(FFiles.size());
        try {
            for (size_t I = 0; I < FFiles.size(); ++I) {
                const std::string& Final = FFiles[I].Final;
                if (!FEngine.FileExists(Final, FInMemory)) continue;
                const std::string Name = Final + std::string(ReplacedSuffix);
                FEngine.DeleteFile(Name, FInMemory);  // left by an interrupted restore
                Check(FEngine.RenameFile(Final, FInMemory, Name));
                Aside[I] = Name;
            }
            for (size_t I = 0; I < FFiles.size(); ++I) {
                if (FFiles[I].Temp.empty()) continue;
                Check(FEngine.RenameFile(FFiles[I].Temp, FInMemory, FFiles[I].Final));
                Placed[I] = true;
            }
        } catch (...) {
            for (size_t I = FFiles.size(); I-- > 0;) {
                if (Placed[I]) FEngine.RenameFile(FFiles[I].Final, FInMemory, FFiles[I].Temp);
                if (!Aside[I].empty()) FEngine.RenameFile(Aside[I], FInMemory, FFiles[I].Final);
            }
            throw;
        }
        for (size_t I = 0; I < FFiles.size(); ++I) {
            FFiles[I].Temp.clear();
            if (!Aside[I].empty()) FEngine.DeleteFile(Aside[I], FInMemory);
        }
    }

private:
    struct TFile {
        std::string Final;
        std::string Temp;  // empty: nothing to place (obsolete, or placed)
    };

    void Check(int32_t Result) const {
        if (Result < 0)
            FEngine.RaiseError(static_cast<uint16_t>(-Result), {.TableName = FTableName});
    }

    TDataEngine& FEngine;
    bool FInMemory;
    std::string FTableName;
    std::vector<TFile> FFiles;
};

// Closes a file, never raising.
void CloseQuietly(TEngineFile& File) noexcept {
    try {
        File.CloseFile();
    } catch (...) {
    }
}

}  // namespace

bool TDataDirectory::Backup(const std::string& BackupName, const std::string& BackupDescription,
                            uint8_t Compression, const TStringList& BackupTables,
                            bool SendProgress, bool SendLog) {
    if (IsRemote())
        return RemoteBackup(*this, BackupName, BackupDescription, Compression, BackupTables,
                            SendProgress, SendLog);
    TDataEngine& DataEngine = *this->DataEngine();
    const std::string DatabaseName = ProperDataDirectoryName();
    // The backup is written under a temporary name and replaces an older
    // backup of the same name only once complete, so a failed backup never
    // costs the previous one.
    TFileReplacement Replacement(DataEngine, false, BackupName);
    TEngineFile BackupFile;
    BackupFile.SetFileName(Replacement.Add(BackupName));
    bool Created = false;
    bool TransLocked = false;
    try {
        CheckTransaction();
        DoLog("Backup of database " + DatabaseName + " started at " + NowText());
        FLocks->TransLockDataDirectory();
        TransLocked = true;
        BackupFile.CreateFile();
        Created = true;
        DoLog("Backup file " + BackupName + " created");

        std::vector<std::string> TableNames;
        for (int I = 0; I < BackupTables.Count(); ++I)
            TableNames.push_back(
                ExtractBaseFileName(TrimBlanks(BackupTables[I]), DataEngine.DataExtension()));
        TBackupHeader Header;
        Header.SignatureDigest = DataEngine.SignatureDigest();
        Header.BackupDateTime = CurrentDateTime();
        Header.Description = BackupDescription;
        Header.TableNames = TableNames;
        WriteBackupHeader(BackupFile, Header);

        for (const std::string& TableName : TableNames) {
            DoLog("Starting backup of table " + TableName);
            TDataTable* Table =
                OpenDataTable(TableName, TableName, false, false, false, false, false, true);
            try {
                const int32_t BlobFieldCount = Table->BlobFieldCount();
                struct TPart {
                    TEngineFile* File;
                    const char* Label;
                };
                std::vector<TPart> Parts{{Table->DataFile(), " (data) "},
                                         {Table->IndexFile(), " (index) "}};
                if (BlobFieldCount > 0) Parts.push_back({Table->BlobFile(), " (BLOBs) "});
                for (size_t P = 0; P < Parts.size(); ++P) {
                    TEngineFile& File = *Parts[P].File;
                    const TBackupFileEntry Entry{FileNameOnly(File.FileName()), File.GetSize()};
                    if (P == 0)
                        WriteBackupDataEntry(BackupFile, Entry, BlobFieldCount);
                    else
                        WriteBackupFileEntry(BackupFile, Entry);
                    DoLog("Backing up table " + TableName + Parts[P].Label +
                          DecimalText(Entry.FileSize) + " bytes");
                    TCopyContext Context{this, File.FileName()};
                    CheckCopy(DataEngine.CopyToHandle(File.BaseFile(), File.Handle(),
                                                      BackupFile.BaseFile(), BackupFile.Handle(),
                                                      Compression, &Context, CopyProgress,
                                                      ProgressPercent()),
                              Table->ProperTableName(), BackupName);
                }
                DoLog("Backup of table " + TableName + " completed");
            } catch (...) {
                try {
                    CloseDataTable(Table, false, false, false, false);
                } catch (...) {
                }
                throw;
            }
            CloseDataTable(Table, false, false, false, false);
        }

        BackupFile.CloseFile();
        Replacement.MoveIntoPlace();
        TransLocked = false;
        FLocks->TransUnlockDataDirectory();
        DoLog("Backup of database " + DatabaseName + " completed at " + NowText());
        return true;
    } catch (...) {
        const std::string Message = CurrentErrorText();
        // A failed backup leaves no new file (the replacement deletes it) and
        // any older backup of that name as it was.
        if (Created) CloseQuietly(BackupFile);
        if (TransLocked) {
            try {
                FLocks->TransUnlockDataDirectory();
            } catch (...) {
            }
        }
        try {
            DoLog("Error during backup of database " + DatabaseName + " - " + Message);
        } catch (...) {
        }
        return false;
    }
}

bool TDataDirectory::BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                                TDateTime& BackupDateTime, TStringList& BackupTables) {
    if (IsRemote())
        return RemoteBackupInfo(*this, BackupName, BackupDescription, BackupDateTime,
                                BackupTables);
    BackupTables.Clear();
    try {
        TEngineFile BackupFile;
        BackupFile.SetFileName(BackupName);
        BackupFile.SetExclusive(true);
        BackupFile.OpenFile();
        TBackupHeader Header;
        ReadBackupHeader(BackupFile, *DataEngine(), Header);
        BackupFile.CloseFile();
        BackupDateTime = Header.BackupDateTime;
        BackupDescription = Header.Description;
        for (std::string& Name : Header.TableNames) BackupTables.Add(std::move(Name));
        return true;
    } catch (...) {
        return false;
    }
}

bool TDataDirectory::Restore(const std::string& BackupName, const TStringList& BackupTables,
                             bool SendProgress, bool SendLog) {
    if (IsRemote()) return RemoteRestore(*this, BackupName, BackupTables, SendProgress, SendLog);
    TDataEngine& DataEngine = *this->DataEngine();
    const std::string& DataExtension = DataEngine.DataExtension();
    const std::string DatabaseName = ProperDataDirectoryName();
    TEngineFile BackupFile;
    BackupFile.SetFileName(BackupName);
    BackupFile.SetExclusive(true);
    bool TransLocked = false;
    bool WriteLocked = false;
    try {
        CheckTransaction();
        DoLog("Restore of database " + DatabaseName + " started at " + NowText());
        FLocks->TransLockDataDirectory();
        TransLocked = true;
        BackupFile.OpenFile();
        DoLog("Backup file " + BackupName + " read");
        FLocks->TransWriteLockDataDirectory();
        WriteLocked = true;

        TBackupHeader Header;
        ReadBackupHeader(BackupFile, DataEngine, Header);

        std::vector<std::string> Wanted;
        for (int I = 0; I < BackupTables.Count(); ++I)
            Wanted.push_back(ExtractBaseFileName(TrimBlanks(BackupTables[I]), DataExtension));
        const auto IsWanted = [&Wanted](const std::string& TableName) {
            for (const std::string& Name : Wanted)
                if (SameText(Name, TableName)) return true;
            return false;
        };

        for (size_t T = 0; T < Header.TableNames.size(); ++T) {
            TBackupFileEntry DataEntry;
            int32_t BlobFieldCount = 0;
            ReadBackupDataEntry(BackupFile, DataEntry, BlobFieldCount);
            const bool HasBlobs = BlobFieldCount > 0;
            const std::string TableName = ExtractBaseFileName(DataEntry.FileName, DataExtension);

            if (!IsWanted(TableName)) {
                CheckCopy(DataEngine.SkipFromHandle(BackupFile.BaseFile(), BackupFile.Handle(),
                                                    DataEntry.FileSize),
                          BackupName, BackupName);
                for (int Part = HasBlobs ? 2 : 1; Part > 0; --Part) {
                    TBackupFileEntry Entry;
                    ReadBackupFileEntry(BackupFile, Entry);
                    CheckCopy(DataEngine.SkipFromHandle(BackupFile.BaseFile(),
                                                        BackupFile.Handle(), Entry.FileSize),
                              BackupName, BackupName);
                }
                continue;
            }

            CheckNotReadOnly(TableName);
            DoLog("Starting restore of table " + TableName);
            TFileReplacement Restored(DataEngine, InMemory(), TableName);
            // Each file must lie directly in this database and belong to the
            // table named by its data file.
            const auto CheckFileName = [&](const std::string& FileName) {
                if (!IsPlainFileName(FileName) ||
                    !SameText(RemoveFileExtension(FileName, ""),
                              RemoveFileExtension(DataEntry.FileName, "")) ||
                    SameText(TrimBlanks(FileName), DataEngine.LockFileName()))
                    DataEngine.RaiseError(VESKAR_BADSIGNATURE, {.TableName = FileName});
            };
            const auto RestoreFile = [&](const TBackupFileEntry& Entry, const char* Label) {
                CheckFileName(Entry.FileName);
                const std::string FinalName = Directory() + Entry.FileName;
                DoLog("Restoring table " + TableName + Label + DecimalText(Entry.FileSize) +
                      " bytes");
                TEngineFile Target;
                Target.SetInMemory(InMemory());
                Target.SetFileName(Restored.Add(FinalName));
                Target.CreateFile();
                try {
                    TCopyContext Context{this, FinalName};
                    CheckCopy(DataEngine.CopyFromHandle(Target.BaseFile(), Target.Handle(),
                                                        BackupFile.BaseFile(),
                                                        BackupFile.Handle(), Entry.FileSize,
                                                        &Context, CopyProgress,
                                                        ProgressPercent()),
                              BackupName, FinalName);
                    // On disk before it replaces the old file.
                    if (!Target.Flush())
                        DataEngine.RaiseError(VESKAR_WRITEERR, {.TableName = FinalName});
                } catch (...) {
                    CloseQuietly(Target);
                    throw;
                }
                Target.CloseFile();
            };

            RestoreFile(DataEntry, " (data) ");
            TBackupFileEntry IndexEntry;
            ReadBackupFileEntry(BackupFile, IndexEntry);
            RestoreFile(IndexEntry, " (indexes) ");
            if (HasBlobs) {
                TBackupFileEntry BlobEntry;
                ReadBackupFileEntry(BackupFile, BlobEntry);
                RestoreFile(BlobEntry, " (BLOBs) ");
            } else if (SameText(FileExtension(DataEntry.FileName), DataExtension)) {
                // A BLOB file of the old table does not belong to the new one.
                Restored.AddObsolete(Directory() +
                                     RemoveFileExtension(DataEntry.FileName, DataExtension) +
                                     DataEngine.BlobExtension());
            }
            Restored.MoveIntoPlace();
            DoLog("Restore of table " + TableName + " completed");
        }

        WriteLocked = false;
        FLocks->TransWriteUnlockDataDirectory();
        BackupFile.CloseFile();
        TransLocked = false;
        FLocks->TransUnlockDataDirectory();
        DoLog("Restore of database " + DatabaseName + " completed at " + NowText());
        return true;
    } catch (...) {
        const std::string Message = CurrentErrorText();
        if (WriteLocked) {
            try {
                FLocks->TransWriteUnlockDataDirectory();
            } catch (...) {
            }
        }
        CloseQuietly(BackupFile);
        if (TransLocked) {
            try {
                FLocks->TransUnlockDataDirectory();
            } catch (...) {
            }
        }
        try {
            DoLog("Error during restore of database " + DatabaseName + " - " + Message);
        } catch (...) {
        }
        return false;
    }
}

void TDataDirectory::DoSteppedProgress(const std::string& Step, uint16_t PercentDone) {
    if (!FSteppedProgressCallback) return;
    if (IsRemote()) {
        FSteppedProgressCallback(FSteppedProgressClientData, Step, PercentDone);
        return;
    }
    const TDataEngine& DataEngine = *this->DataEngine();
    const std::string_view Extension = FileExtension(Step);
    const char* Label;
    if (SameText(Extension, DataEngine.DataExtension()))
        Label = " (data)";
    else if (SameText(Extension, DataEngine.IndexExtension()))
        Label = " (indexes)";
    else if (SameText(Extension, DataEngine.BlobExtension()))
        Label = " (BLOBs)";
    else
        return;
    FSteppedProgressCallback(FSteppedProgressClientData, ExtractBaseFileName(Step, "") + Label,
                             PercentDone);
}

void TDataDirectory::DoLog(const std::string& LogMessage) {
    if (FLogCallback) FLogCallback(FLogClientData, LogMessage);
}

}  // namespace veskar
