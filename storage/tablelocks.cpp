// The open table's record, table and semaphore locks (byte ranges on the data
// file), its lock-file read and write locks and its part in transactions.
//
// A lock that another session holds is tried again after LockWait
// milliseconds, at most LockRetries times (the session's settings). Inside a
// transaction a record or table lock that is released stays held on the file
// ("kept") until the transaction ends, so that no other session can change
// what the transaction changed before it is committed or rolled back.
#include <algorithm>
#include <exception>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "foundation/osservices.h"
#include "storage/datadirectory.h"
#include "storage/datadirectorylocks.h"
#include "storage/datasession.h"
#include "storage/datatable.h"

namespace veskar {

namespace {

bool BitIsSet(const TDataBitmap& Bitmap, int32_t Number) {
    return Number >= 1 && Number <= Bitmap.BitCount() && Bitmap.BitSet(Number);
}

void ClearBitIfPresent(TDataBitmap& Bitmap, int32_t Number) {
    if (Number >= 1 && Number <= Bitmap.BitCount()) Bitmap.ClearBit(Number);
}

}  // namespace

uint8_t TDataTable::SessionLockRetries() const {
    const TDataSession* Session = DataSession();
    return Session ? Session->LockRetries() : DefaultLockRetries;
}

uint16_t TDataTable::SessionLockWait() const {
    const TDataSession* Session = DataSession();
    return Session ? Session->LockWait() : DefaultLockWait;
}

void TDataTable::GrowRecordLocks(int32_t RecordNum) {
    for (TDataBitmap* Bitmap : {&FRecordLocks, &FTransactionRecordLocks}) {
        if (Bitmap->BitCount() < RecordNum) Bitmap->SetBitCount(RecordNum);
    }
}

// --- Record locks -----------------------------------------------------------------------------------

bool TDataTable::RecordIsLocked(int32_t RecordNum) const {
    return RecordNum != 0 && BitIsSet(FRecordLocks, RecordNum);
}

bool TDataTable::CheckForRecordLock(int32_t RecordNum) const {
    return BitIsSet(FRecordLocks, RecordNum);
}

bool TDataTable::CheckForTransactionRecordLock(int32_t RecordNum) const {
    return BitIsSet(FTransactionRecordLocks, RecordNum);
}

bool TDataTable::TakeReadLock(bool& Taken) {
    Taken = false;
    if (!FDataTableLocks || FTableLock) return false;
    if (!FDataTableLocks->ReadLock()) return false;
    // A read lock whose headers cannot be brought up to date is given back:
    // the caller, seeing the error, has no lock to release.
    try {
        const bool Changed = PerformChangeDetection();
        Taken = true;
        return Changed;
    } catch (...) {
        try {
            FDataTableLocks->ReadUnlock();
        } catch (...) {
        }
        throw;
    }
}

bool TDataTable::LockRecord(int32_t RecordToLock) {
    // The table lock covers every record.
    if (FTableLock || FTransactionTableLock) return false;
    if (RecordToLock <= 0 || RecordToLock > Engine()->RecordLockRange() ||
        CheckForRecordLock(RecordToLock))
        RaiseTableError(VESKAR_RECLOCKFAILED);
    bool Changed = false;
    // A record kept from the running transaction is still locked on the file;
    // a remote table's records are locked by the server.
    if (!CheckForTransactionRecordLock(RecordToLock) && !IsRemote()) {
        // Without strict change detection the read lock makes the row read
        // after locking current. Only a read lock taken here is released
        // between tries (the caller's own stays as it is).
        const bool TakeRead = !OwnerStrictChangeDetection();
        bool OwnRead = false;
        try {
            if (TakeRead) Changed = TakeReadLock(OwnRead);
            const uint8_t Retries = SessionLockRetries();
            uint32_t Failures = 0;
            while (!FDataFile->LockRecord(RecordToLock)) {
                if (OwnRead) {
                    OwnRead = false;
                    ReadUnlockTable();
                }
                if (++Failures > Retries) RaiseTableError(VESKAR_RECLOCKFAILED);
                SleepMilliseconds(SessionLockWait());
                if (TakeRead) {
                    bool Taken = false;
                    if (TakeReadLock(Taken)) Changed = true;
                    OwnRead = Taken;
                }
            }
        } catch (...) {
            if (OwnRead) {
                try {
                    ReadUnlockTable();
                } catch (...) {
                }
            }
            throw;
        }
    }
    GrowRecordLocks(RecordToLock);
    FRecordLocks.SetBit(RecordToLock);
    FTransactionRecordLocks.ClearBit(RecordToLock);
    return Changed;
}

void TDataTable::UnlockRecord(int32_t RecordToUnlock) {
    if (FTableLock || FTransactionTableLock) return;
    if (RecordToUnlock <= 0 ||
        (!CheckForRecordLock(RecordToUnlock) && !CheckForTransactionRecordLock(RecordToUnlock)))
        RaiseTableError(VESKAR_UNLOCKFAILED);
    if (FInTransaction) {
        GrowRecordLocks(RecordToUnlock);
        FTransactionRecordLocks.SetBit(RecordToUnlock);
    } else {
        if (!IsRemote() && !FDataFile->UnlockRecord(RecordToUnlock))
            RaiseTableError(VESKAR_UNLOCKFAILED);
        ClearBitIfPresent(FTransactionRecordLocks, RecordToUnlock);
    }
    ClearBitIfPresent(FRecordLocks, RecordToUnlock);
}

void TDataTable::UnlockAll(bool TransactionLocks) {
    TDataBitmap& Locks = TransactionLocks ? FTransactionRecordLocks : FRecordLocks;
    int32_t RecordNum = 0;
    while (Locks.NextBitSet(RecordNum)) UnlockRecord(RecordNum);
    if (TransactionLocks ? FTransactionTableLock : FTableLock) UnlockTable();
}

// --- Table lock ---------------------------------------------------------------------------------------

bool TDataTable::LockTable() {
    if (FTableLock || FRecordLocks.TotalBitsSet() > 0 || FTransactionRecordLocks.TotalBitsSet() > 0)
        RaiseTableError(VESKAR_LOCKED);
    bool Changed = false;
    if (!FTransactionTableLock && !IsRemote()) {
        const uint8_t Retries = SessionLockRetries();
        uint32_t Failures = 0;
        while (!FDataFile->LockTable()) {
            if (++Failures > Retries) RaiseTableError(VESKAR_LOCKED);
            SleepMilliseconds(SessionLockWait());
        }
        // Without any lock-file lock nothing has brought the headers up to date.
        if (FDataTableLocks && FDataTableLocks->LockStates().Empty()) {
            try {
                Changed = PerformChangeDetection();
            } catch (...) {
                FDataFile->UnlockTable();
                throw;
            }
        }
    }
    // A table lock kept from the transaction is the current lock again, as a
    // kept record does when it is locked again.
    FTransactionTableLock = false;
    FTableLock = true;
    return Changed;
}

void TDataTable::UnlockTable() {
    if (!FTableLock && !FTransactionTableLock) RaiseTableError(VESKAR_UNLOCKFAILED);
    if (FInTransaction) {
        FTransactionTableLock = true;
    } else {
        if (!IsRemote() && !FDataFile->UnlockTable()) RaiseTableError(VESKAR_UNLOCKFAILED);
        FTransactionTableLock = false;
    }
    FTableLock = false;
}

// --- Semaphores -----------------------------------------------------------------------------------------

bool TDataTable::SemaphoreIsLocked(int32_t SemaphoreNum) const {
    return BitIsSet(FSemaphoreLocks, SemaphoreNum);
}

bool TDataTable::LockSemaphore(int32_t SemaphoreToLock) {
    if (SemaphoreToLock < 1 || SemaphoreToLock > FSemaphoreLocks.BitCount()) return false;
    const uint8_t Retries = SessionLockRetries();
    uint32_t Failures = 0;
    while (!FDataFile->LockSemaphore(SemaphoreToLock)) {
        if (++Failures > Retries) return false;
        SleepMilliseconds(SessionLockWait());
    }
    FSemaphoreLocks.SetBit(SemaphoreToLock);
    return true;
}

bool TDataTable::UnlockSemaphore(int32_t SemaphoreToUnlock) {
    if (SemaphoreToUnlock < 1 || SemaphoreToUnlock > FSemaphoreLocks.BitCount()) return false;
    if (!FDataFile->UnlockSemaphore(SemaphoreToUnlock)) return false;
    FSemaphoreLocks.ClearBit(SemaphoreToUnlock);
    return true;
}

void TDataTable::UnlockAllSemaphores() {
    int32_t SemaphoreNum = 0;
    while (FSemaphoreLocks.NextBitSet(SemaphoreNum)) {
        // A semaphore whose unlock fails is forgotten all the same: its file
        // lock is gone with the file's handle at the latest.
        if (!UnlockSemaphore(SemaphoreNum)) FSemaphoreLocks.ClearBit(SemaphoreNum);
    }
}

// --- Lock-file locks --------------------------------------------------------------------------------------

bool TDataTable::ReadLockTable() {
    bool Taken = false;
    return TakeReadLock(Taken);
}

void TDataTable::ReadUnlockTable() {
    if (!FDataTableLocks || FTableLock) return;
    FDataTableLocks->ReadUnlock();
}

bool TDataTable::WriteLockTable() {
    if (!FDataTableLocks || FTableLock) return false;
    // Inside a transaction the transaction byte is held already.
    if (!FDataTableLocks->WriteLock(!FInTransaction)) return false;
    try {
        return PerformChangeDetection();
    } catch (...) {
        // Nothing of a failed write lock stays held.
        try {
            FDataTableLocks->WriteUnlock(!FInTransaction);
        } catch (...) {
        }
        throw;
    }
}

void TDataTable::WriteUnlockTable() {
    if (!FDataTableLocks || FTableLock) return;
    FDataTableLocks->WriteUnlock(!FInTransaction);
}

void TDataTable::ReleaseAllLocks() noexcept {
    if (!IsRemote() && FDataFile->IsOpen()) {
        int32_t Number = 0;
        while (FRecordLocks.NextBitSet(Number)) {
            if (!BitIsSet(FTransactionRecordLocks, Number)) FDataFile->UnlockRecord(Number);
        }
        Number = 0;
        while (FTransactionRecordLocks.NextBitSet(Number)) FDataFile->UnlockRecord(Number);
        if (FTableLock || FTransactionTableLock) FDataFile->UnlockTable();
        Number = 0;
        while (FSemaphoreLocks.NextBitSet(Number)) FDataFile->UnlockSemaphore(Number);
    }
    FRecordLocks.ClearBits();
    FTransactionRecordLocks.ClearBits();
    FSemaphoreLocks.ClearBits();
    FTableLock = false;
    FTransactionTableLock = false;
    if (FDataTableLocks) {
        try {
            FDataTableLocks->ReadUnlock();
        } catch (...) {
        }
        try {
            FDataTableLocks->WriteUnlock(!FInTransaction);
        } catch (...) {
        }
    }
}

// --- Transactions -------------------------------------------------------------------------------------------

void TDataTable::StartTransaction() {
    if (FReadOnly || FInTransaction) return;
    if (!IsRemote()) {
        // An exclusive table's earlier changes must not be dropped by a rollback.
        if (FExclusive) FlushBuffers(false, false, false, false, false);
        if (!RestrictedTransaction()) {
            // The database holds every table's transaction byte already.
            if (FDataTableLocks) {
                TLockStates States = FDataTableLocks->LockStates();
                States.Include(lsTransLocked);
                FDataTableLocks->SetLockStates(States);
            }
            PerformChangeDetection();
        } else if (FDataTableLocks && FDataTableLocks->TransLock()) {
            // The table is not in the transaction when this fails, so the
            // database's undo would not give the byte back: this does.
            try {
                PerformChangeDetection();
            } catch (...) {
                try {
                    FDataTableLocks->TransUnlock();
                } catch (...) {
                }
                throw;
            }
        }
    }
    FInTransaction = true;
}

void TDataTable::RollbackTransaction() {
    if (FReadOnly || !FInTransaction) return;
    FInTransaction = false;
    const bool Local = !IsRemote();
    std::exception_ptr Failure;
    // The transaction's changes live only in the caches: dropping them and
    // re-reading the headers undoes them.
    if (Local) {
        try {
            FreeBuffers(true, true, false);
        } catch (...) {
            Failure = std::current_exception();
        }
    }
    try {
        UnlockAll(true);
    } catch (...) {
        if (!Failure) Failure = std::current_exception();
    }
    if (Local && RestrictedTransaction() && FDataTableLocks) {
        try {
            FDataTableLocks->TransUnlock();
        } catch (...) {
            if (!Failure) Failure = std::current_exception();
        }
    }
    if (Failure) std::rethrow_exception(Failure);
}

void TDataTable::CommitTransaction(bool ForceFlush, bool ReleaseLocks) {
    if (FReadOnly || !FInTransaction) return;
    // Out of the transaction, so that the flush writes for real.
    FInTransaction = false;
    const bool Local = !IsRemote();
    // In an unrestricted transaction the database holds the write locks of
    // all tables; a restricted one takes each table's own.
    TDataTableLocks* TableLocks = Local && RestrictedTransaction() ? FDataTableLocks : nullptr;
    if (TableLocks) {
        try {
            TableLocks->WriteLock(false);
        } catch (...) {
            FInTransaction = true;
            throw;
        }
    }
    if (ReleaseLocks) {
        try {
            if (Local) FlushBuffers(true, false, false, false, ForceFlush);
        } catch (...) {
            // The transaction is over even when its changes could not be
            // written: none of its locks may stay behind.
            if (TableLocks) {
                try {
                    TableLocks->WriteUnlock(true);
                } catch (...) {
                }
            }
            try {
                UnlockAll(true);
            } catch (...) {
            }
            throw;
        }
        if (TableLocks) TableLocks->WriteUnlock(true);
    } else {
        // The transaction goes on with its changes written.
        try {
            if (Local) FlushBuffers(false, false, false, false, ForceFlush);
        } catch (...) {
            FInTransaction = true;
            if (TableLocks) {
                try {
                    TableLocks->WriteUnlock(false);
                } catch (...) {
                }
            }
            throw;
        }
        FInTransaction = true;
        if (TableLocks) TableLocks->WriteUnlock(false);
    }
    UnlockAll(true);
}

}  // namespace veskar
