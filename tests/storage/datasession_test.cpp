// The local side of the session: settings, databases over the 512-handle
// table, table passwords with their stored digest, and the remote seams.
#include "storage/datasession.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/blowfish.h"
#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "foundation/md5.h"
#include "foundation/osservices.h"
#include "storage/datadirectory.h"
#include "storage/datapassword.h"
#include "tests/testing/enginetesting.h"
#include "tests/testing/passworddigest.h"
#include "tests/testing/sessiontesting.h"
#include "tests/testing/tempdirectory.h"

namespace veskar {
namespace {

using testkit::ErrorOf;
using testkit::IndependentStoredDigest;
using testkit::StartSession;
using testkit::TTempDirectory;

class Session : public ::testing::Test {
protected:
    Session() {
        testkit::InitializeWithSessions(*FEngine, "veskar.lck");
        FSession = StartSession(*FEngine);
    }
    ~Session() override { FEngine->CloseDataSession(FSession); }

    TEngineHolder FEngine;
    TDataSession* FSession = nullptr;
    TTempDirectory FDir{"veskar-session"};
};

// --- Factory, defaults and settings ------------------------------------------------

TEST_F(Session, EngineStartsSessionsThroughTheInstalledFactory) {
    ASSERT_NE(FSession, nullptr);
    EXPECT_EQ(FSession->DataEngine(), FEngine.get());
    TDataSession* Second = StartSession(*FEngine);
    ASSERT_NE(Second, nullptr);
    EXPECT_NE(Second, FSession);
    EXPECT_EQ(FEngine->DataSessionList().size(), 2u);
    FEngine->CloseDataSession(Second);
    EXPECT_EQ(FEngine->DataSessionList().size(), 1u);
}

TEST_F(Session, DefaultsOfANewSession) {
    EXPECT_EQ(FSession->LockRetries(), 15);
    EXPECT_EQ(FSession->LockWait(), 100);
    EXPECT_EQ(FSession->LockProtocol(), lpPessimistic);
    EXPECT_EQ(FSession->Progress(), 20);
    EXPECT_FALSE(FSession->ForceBufferFlush());
    EXPECT_FALSE(FSession->StrictChangeDetection());
    EXPECT_EQ(FSession->PrivateDirectory(), GetTempDirectory());
    EXPECT_FALSE(FSession->IsRemote());
    EXPECT_FALSE(FSession->IsEncrypted());
    EXPECT_EQ(FSession->EncryptPassword(), "brindlemoss");
    EXPECT_EQ(FSession->Compression(), 0);
    EXPECT_EQ(FSession->TimeOut(), 300);
    EXPECT_FALSE(FSession->Ping());
    EXPECT_EQ(FSession->PingInterval(), 60);
    EXPECT_EQ(FSession->Address(), "127.0.0.1");
    EXPECT_EQ(FSession->Port(), 12005);
    EXPECT_FALSE(FSession->HasOpenDirectories());
}

TEST_F(Session, ProgressPercentIsHundredDivProgress) {
    const struct {
        uint16_t Progress;
        uint16_t Percent;
    } Cases[] = {{0, 100}, {20, 5}, {3, 33}, {1, 100}, {100, 1}};
    for (const auto& Case : Cases) {
        FSession->SetProgress(Case.Progress);
        EXPECT_EQ(FSession->ProgressPercent(), Case.Percent) << Case.Progress;
    }
}

TEST_F(Session, PrivateDirectoryIsTrimmedWithATrailingDelimiter) {
    FSession->SetPrivateDirectory("  /data/private  ");
    EXPECT_EQ(FSession->PrivateDirectory(), "/data/private/");
    FSession->SetPrivateDirectory("/data/other/");
    EXPECT_EQ(FSession->PrivateDirectory(), "/data/other/");
    // Cleared: the current directory stands in.
    FSession->SetPrivateDirectory("   ");
    EXPECT_EQ(FSession->PrivateDirectory(), GetCurrentDirectoryText() + "/");
}

// --- Databases --------------------------------------------------------------------------

TEST_F(Session, SameDirectoryUnderTwoNamesIsOneDatabaseUnlessNamesAreCompared) {
    TDataDirectory* A = FSession->OpenDataDirectory("Sales", FDir.Dir(), false, false, false);
    TDataDirectory* B = FSession->OpenDataDirectory("Orders", FDir.Dir(), false, false, false);
    EXPECT_EQ(A, B);
    EXPECT_EQ(A->UseCount(), 2);
    EXPECT_EQ(A->Name(), "Sales");
    // The directory matches trimmed, without regard to case and its delimiter.
    std::string Path = FDir.Dir();
    Path.pop_back();
    EXPECT_EQ(FSession->OpenDataDirectory("x", "  " + Path + "  ", false, false, false), A);
    EXPECT_EQ(A->UseCount(), 3);

    TDataDirectory* C = FSession->OpenDataDirectory("Orders", FDir.Dir(), false, false, true);
    EXPECT_NE(C, A);
    EXPECT_EQ(C->UseCount(), 1);
    EXPECT_EQ(FSession->OpenDataDirectory("ORDERS ", FDir.Dir(), false, false, true), C);
    EXPECT_EQ(FSession->DataDirectoryCount(), 2);
    EXPECT_EQ(A->Directory(), FDir.Dir());
    EXPECT_EQ(A->ProperDataDirectoryName(), Path);
}

TEST_F(Session, MemoryInAnyCaseIsOneInMemoryDatabaseWithAnEmptyDirectory) {
    TDataDirectory* A = FSession->OpenDataDirectory("memory", "", false, false, true);
    TDataDirectory* B = FSession->OpenDataDirectory("MEMORY", "", false, false, true);
    EXPECT_EQ(A, B);
    EXPECT_EQ(A->UseCount(), 2);
    EXPECT_TRUE(A->InMemory());
    EXPECT_EQ(A->Directory(), "");
    // Its lock file is a memory file of the engine; nothing lands on disk.
    EXPECT_TRUE(FEngine->FileExists("veskar.lck", true));
    EXPECT_FALSE(A->ReadOnly());

    // With a path the directory is that path.
    TDataDirectory* C = FSession->OpenDataDirectory("Memory", " Temp ", false, false, true);
    EXPECT_NE(C, A);
    EXPECT_EQ(C->Directory(), "Temp/");
    EXPECT_TRUE(FEngine->FileExists("Temp/veskar.lck", true));
}

// The in-memory database opened with a path and the disk database of that
// directory are two databases, whichever is opened first and with names
// compared or not.
TEST_F(Session, MemoryWithAPathIsNotTheDiskDatabaseOfThatDirectory) {
    for (const bool MemoryFirst : {true, false}) {
        SCOPED_TRACE(MemoryFirst ? "memory first" : "disk first");
        TDataSession* S = StartSession(*FEngine);
        const auto OpenMemory = [&] {
            return S->OpenDataDirectory("Memory", FDir.Dir(), false, false, false);
        };
        const auto OpenDisk = [&] {
            return S->OpenDataDirectory("Sales", FDir.Dir(), false, false, false);
        };
        TDataDirectory* First = MemoryFirst ? OpenMemory() : OpenDisk();
        TDataDirectory* Second = MemoryFirst ? OpenDisk() : OpenMemory();
        EXPECT_NE(First, Second);
        EXPECT_EQ(First->InMemory(), MemoryFirst);
        EXPECT_EQ(Second->InMemory(), !MemoryFirst);
        EXPECT_EQ(First->UseCount(), 1);
        // Each is found again by its own kind of open.
        EXPECT_EQ(MemoryFirst ? OpenMemory() : OpenDisk(), First);
        EXPECT_EQ(MemoryFirst ? OpenDisk() : OpenMemory(), Second);
        // Only the disk database has its lock file on disk.
        EXPECT_TRUE(std::filesystem::exists(FDir.Dir() + "veskar.lck"));
        EXPECT_TRUE(FEngine->FileExists(FDir.Dir() + "veskar.lck", true));
        FEngine->CloseDataSession(S);
        std::filesystem::remove(FDir.Dir() + "veskar.lck");
    }
}

TEST_F(Session, EmptyPathMeansTheCurrentDirectory) {
    // Run from the scratch directory, so that the lock file lands there.
    const std::filesystem::path Previous = std::filesystem::current_path();
    std::filesystem::current_path(FDir.Dir());
    TDataDirectory* A = FSession->OpenDataDirectory("Here", "", false, false, false);
    const std::string Directory = A->Directory();
    const bool LockFileThere = std::filesystem::exists(FDir.Dir() + "veskar.lck");
    FSession->CloseDataDirectory(A, false);
    std::filesystem::current_path(Previous);
    EXPECT_EQ(std::filesystem::path(Directory), std::filesystem::path(FDir.Dir()));
    EXPECT_TRUE(LockFileThere);
}

TEST_F(Session, DatabaseNamesAreCutToSixtyCharacters) {
    const std::string Long(70, 'n');
    TDataDirectory* A = FSession->OpenDataDirectory(Long, FDir.Dir(), false, false, false);
    EXPECT_EQ(A->Name(), std::string(60, 'n'));
    A->SetName(std::string(61, 'm'));
    EXPECT_EQ(A->Name(), std::string(60, 'm'));
}

TEST_F(Session, KeepTablesOpenIsTakenFromTheFirstOpen) {
    TDataDirectory* A = FSession->OpenDataDirectory("Memory", "k", true, false, true);
    EXPECT_TRUE(A->KeepTablesOpen());
    EXPECT_EQ(FSession->OpenDataDirectory("Memory", "k", false, false, true), A);
    EXPECT_TRUE(A->KeepTablesOpen());
}

TEST_F(Session, CloseDropsUsesAndTheLastFreesTheHandle) {
    TDataDirectory* A = FSession->OpenDataDirectory("Memory", "a", false, false, true);
    TDataDirectory* B = FSession->OpenDataDirectory("Memory", "b", false, false, true);
    EXPECT_EQ(A->Handle(), 1);
    EXPECT_EQ(B->Handle(), 2);
    FSession->OpenDataDirectory("Memory", "a", false, false, true);
    FSession->CloseDataDirectory(A, false);
    EXPECT_EQ(FSession->FindDataDirectory(1), A);
    EXPECT_EQ(A->UseCount(), 1);
    FSession->CloseDataDirectory(A, false);
    EXPECT_EQ(FSession->FindDataDirectory(1), nullptr);
    EXPECT_EQ(FSession->DataDirectoryCount(), 1);
    // The lowest free handle is given out again.
    TDataDirectory* C = FSession->OpenDataDirectory("Memory", "c", false, false, true);
    EXPECT_EQ(C->Handle(), 1);
    // A database the session does not hold is left alone.
    FSession->CloseDataDirectory(nullptr, false);
}

TEST_F(Session, A513thDatabaseRaisesTheCapacityErrorAndLeaksNothing) {
    for (int I = 1; I <= 512; ++I)
        ASSERT_NE(
            FSession->OpenDataDirectory("Memory", "db" + std::to_string(I), false, false, true),
            nullptr);
    EXPECT_EQ(FSession->DataDirectoryCount(), 512);
    EXPECT_THROW(FSession->OpenDataDirectory("Memory", "db513", false, false, true), Exception);
    EXPECT_EQ(FSession->DataDirectoryCount(), 512);
    // An open of a database already held still works.
    TDataDirectory* First = FSession->OpenDataDirectory("Memory", "db1", false, false, true);
    EXPECT_EQ(First->Handle(), 1);
    FSession->CloseDataDirectory(First, false);
    FSession->CloseDataDirectory(First, false);
    EXPECT_NE(FSession->OpenDataDirectory("Memory", "db513", false, false, true), nullptr);
}

// --- Passwords ---------------------------------------------------------------------------

TEST_F(Session, PasswordDigestAndStoredDigestMatchAnIndependentComputation) {
    FSession->AddPassword("secret");
    TDataPassword* Password = FSession->GetDataPassword("secret");
    ASSERT_NE(Password, nullptr);
    EXPECT_EQ(MD5DigestToHex(Password->Digest()), "5EBE2294ECD0E0F08EAB7690D2A6EE69");
    ASSERT_NE(Password->Data(), nullptr);
    EXPECT_EQ(Password->DataSize(), 4184);

    const TMD5Digest Stored = Password->StoredDigest();
    EXPECT_TRUE(MD5DigestsEqual(Stored, IndependentStoredDigest("secret")));
    // The chain starts afresh for every use.
    EXPECT_TRUE(MD5DigestsEqual(Password->StoredDigest(), Stored));
    EXPECT_TRUE(Password->CompareDigest(Stored));
    EXPECT_FALSE(Password->CompareDigest(IndependentStoredDigest("Secret")));
    EXPECT_FALSE(Password->CompareDigest(Password->Digest()));
}

TEST_F(Session, FindPasswordByDigestPicksThePasswordThatOpensIt) {
    for (const char* Text : {"alpha", "beta", "gamma"}) FSession->AddPassword(Text);
    EXPECT_EQ(FSession->FindPasswordByDigest(IndependentStoredDigest("beta")),
              FSession->GetDataPassword("beta"));
    EXPECT_EQ(FSession->FindPasswordByDigest(IndependentStoredDigest("delta")), nullptr);
    FSession->DeletePassword("beta");
    EXPECT_EQ(FSession->FindPasswordByDigest(IndependentStoredDigest("beta")), nullptr);
}

TEST_F(Session, PasswordsCompareExactly) {
    FSession->AddPassword("Secret");
    EXPECT_TRUE(FSession->CheckForPassword("Secret"));
    for (const char* Other : {"secret", "SECRET", "Secret ", " Secret"}) {
        EXPECT_FALSE(FSession->CheckForPassword(Other)) << Other;
        EXPECT_EQ(FSession->GetDataPassword(Other), nullptr) << Other;
    }
    EXPECT_EQ(FSession->FindPasswordByDigest(IndependentStoredDigest("secret")), nullptr);
    // Deleting in another case deletes nothing.
    FSession->DeletePassword("secret");
    EXPECT_TRUE(FSession->CheckForPassword("Secret"));
}

TEST_F(Session, EmptyAndDuplicatePasswordsAreIgnored) {
    FSession->AddPassword("");
    FSession->AddPassword("x");
    FSession->AddPassword("x");
    EXPECT_EQ(FSession->PasswordList().size(), 1u);
}

TEST_F(Session, ARemovedPasswordIsReusedWithItsCipherState) {
    FSession->AddPassword("one");
    TDataPassword* Object = FSession->GetDataPassword("one");
    void* Data = Object->Data();
    FSession->DeletePassword("one");
    EXPECT_FALSE(FSession->CheckForPassword("one"));
    ASSERT_EQ(FSession->PasswordStack().size(), 1u);
    EXPECT_EQ(FSession->PasswordStack()[0].get(), Object);

    // No new key set-up: a crypto-init hook would see it.
    static int InitCalls;
    InitCalls = 0;
    FEngine->SetCryptoInitCallback(nullptr,
                                   [](void*, const void*, int32_t, void*& Out, int32_t& Size) {
                                       ++InitCalls;
                                       Out = nullptr;
                                       Size = 0;
                                   });
    FSession->AddPassword("one");
    EXPECT_EQ(InitCalls, 0);
    EXPECT_EQ(FSession->GetDataPassword("one"), Object);
    EXPECT_EQ(Object->Data(), Data);
    EXPECT_TRUE(FSession->PasswordStack().empty());
    FEngine->SetCryptoInitCallback(nullptr, nullptr);
}

TEST_F(Session, DeleteAllMovesEveryPasswordToTheStackLastFirst) {
    for (const char* Text : {"a", "b", "c"}) FSession->AddPassword(Text);
    FSession->DeleteAllPasswords();
    EXPECT_TRUE(FSession->PasswordList().empty());
    ASSERT_EQ(FSession->PasswordStack().size(), 3u);
    EXPECT_EQ(FSession->PasswordStack()[0]->Password(), "c");
    EXPECT_EQ(FSession->PasswordStack()[2]->Password(), "a");
    std::unique_ptr<TDataPassword> Taken = FSession->TakeStackedPassword("b");
    ASSERT_NE(Taken, nullptr);
    EXPECT_EQ(Taken->Password(), "b");
    EXPECT_EQ(FSession->TakeStackedPassword("b"), nullptr);
    FSession->FreePasswordStack();
    EXPECT_TRUE(FSession->PasswordStack().empty());
}

TEST_F(Session, AFailingKeySetUpAddsNothing) {
    FEngine->SetCryptoInitCallback(nullptr, [](void*, const void*, int32_t, void*&, int32_t&) {
        throw Exception("no cipher");
    });
    EXPECT_THROW(FSession->AddPassword("x"), Exception);
    EXPECT_TRUE(FSession->PasswordList().empty());
    EXPECT_TRUE(FSession->PasswordStack().empty());
    FEngine->SetCryptoInitCallback(nullptr, nullptr);
}

TEST_F(Session, ACopySharesTheCipherStateWithoutOwningIt) {
    FSession->AddPassword("shared");
    TDataPassword* Original = FSession->GetDataPassword("shared");
    {
        TDataPassword Copy(FSession);
        Copy.Copy(*Original);
        EXPECT_EQ(Copy.Password(), "shared");
        EXPECT_EQ(Copy.Data(), Original->Data());
        EXPECT_EQ(Copy.DataSize(), 0);
        EXPECT_TRUE(Copy.CompareDigest(Original->StoredDigest()));
    }
    // The copy is gone; the original's state is still whole.
    EXPECT_TRUE(Original->CompareDigest(IndependentStoredDigest("shared")));
}

// --- Callbacks ---------------------------------------------------------------------------------

TEST_F(Session, AskForPasswordCallsTheHostWithItsClientData) {
    EXPECT_FALSE(FSession->AskForPassword());
    struct THost {
        TDataSession* Session;
        int Calls = 0;
    } Host{FSession};
    FSession->SetPasswordCallback(&Host, [](void* ClientData) {
        auto* H = static_cast<THost*>(ClientData);
        ++H->Calls;
        H->Session->AddPassword("given");
        return true;
    });
    EXPECT_TRUE(FSession->AskForPassword());
    EXPECT_EQ(Host.Calls, 1);
    EXPECT_TRUE(FSession->CheckForPassword("given"));
}

TEST_F(Session, InsideEngineSavesAndRestoresThePasswordCallback) {
    auto First = [](void*) { return true; };
    auto Second = [](void*) { return false; };
    int Data = 0;
    FSession->SetPasswordCallback(&Data, First);
    FSession->SetInsideEngine(true);
    EXPECT_TRUE(FSession->InsideEngine());
    FSession->SetPasswordCallback(nullptr, Second);
    FSession->SetInsideEngine(true);  // no change: nothing saved again
    FSession->SetInsideEngine(false);
    EXPECT_EQ(FSession->PasswordCallback(), static_cast<pPasswordCallback>(First));
    EXPECT_EQ(FSession->PasswordClientData(), &Data);
}

TEST_F(Session, IsServerOnlyOnAServerEngineOutsideEngineCallbacks) {
    EXPECT_FALSE(FSession->IsServer());
    FEngine->SetIsServer(true);
    EXPECT_TRUE(FSession->IsServer());
    TDataDirectory* A = FSession->OpenDataDirectory("Sales", FDir.Dir(), false, false, false);
    // Inside the server error texts name a database by its name.
    EXPECT_EQ(A->ProperDataDirectoryName(), "Sales");
    FSession->SetInsideEngine(true);
    EXPECT_FALSE(FSession->IsServer());
    FSession->SetInsideEngine(false);
    FEngine->SetIsServer(false);
}

TEST_F(Session, PathAndRightsCallbacksAnswerOnlyWhenSet) {
    std::string Path = "kept";
    FSession->DoGetPath("Sales", Path);
    EXPECT_EQ(Path, "kept");
    int32_t Rights = 7;
    FSession->DoGetRights("Sales", Rights);
    EXPECT_EQ(Rights, 7);
    FSession->DoCheckRights(nullptr, drRead);

    FSession->SetGetPathCallback(
        nullptr, [](void*, const std::string& Name, std::string& P) { P = "/srv/" + Name; });
    FSession->SetGetRightsCallback(
        nullptr, [](void*, const std::string&, int32_t& R) { R = 1 << drBackup; });
    FSession->SetCheckRightsCallback(nullptr, [](void*, TDataDirectory*, int32_t Right) {
        if (Right == drRestore) Engine()->RaiseError(VESKAR_REMOTENOTAUTH);
    });
    FSession->DoGetPath("Sales", Path);
    EXPECT_EQ(Path, "/srv/Sales");
    FSession->DoGetRights("Sales", Rights);
    EXPECT_EQ(Rights, 1 << drBackup);
    EXPECT_EQ(ErrorOf([&] { FSession->DoCheckRights(nullptr, drBackup); }), 0);
    EXPECT_EQ(ErrorOf([&] { FSession->DoCheckRights(nullptr, drRestore); }), VESKAR_REMOTENOTAUTH);
}

// --- Remote seams -----------------------------------------------------------------------------

TEST_F(Session, RemoteLocationIsTheHostElseTheAddress) {
    EXPECT_EQ(FSession->RemoteLocation(), "");
    FSession->SetIsRemote(true);
    EXPECT_EQ(FSession->RemoteLocation(), "127.0.0.1");
    FSession->SetHost("db.example");
    EXPECT_EQ(FSession->RemoteLocation(), "db.example");
    FSession->SetIsRemote(false);
}

TEST_F(Session, RemoteOperationsNeedAConnection) {
    FSession->SetIsRemote(true);
    FSession->SetAddress("10.1.2.3");
    EXPECT_EQ(ErrorOf([&] { FSession->OpenDataDirectory("Sales", "", false, false, false); }),
              VESKAR_REMOTECONNECT);
    EXPECT_EQ(FEngine->LastErrorRemoteName(), "10.1.2.3");
    EXPECT_EQ(ErrorOf([&] { FSession->AddPassword("x"); }), VESKAR_REMOTECONNECT);
    EXPECT_TRUE(FSession->PasswordList().empty());
    // The request lock is released on every path: another thread can take it.
    bool Taken = false;
    std::thread Other([&] {
        FSession->StartRemoteRequest();
        Taken = true;
        FSession->EndRemoteRequest();
    });
    Other.join();
    EXPECT_TRUE(Taken);

    // Without the remote call a mirror database is made: no directory, no
    // lock file, found again by name.
    TDataDirectory* A = FSession->OpenDataDirectory("Sales", "/ignored", true, true, false);
    EXPECT_EQ(A->Directory(), "");
    EXPECT_EQ(A->Locks(), nullptr);
    EXPECT_TRUE(A->IsRemote());
    EXPECT_TRUE(A->KeepTablesOpen());
    EXPECT_EQ(A->ProperDataDirectoryName(), "Sales");
    EXPECT_EQ(FSession->OpenDataDirectory(" sales ", "", false, true, false), A);
    EXPECT_EQ(A->UseCount(), 2);
    // A failing close request is ignored and the object is freed anyway.
    FSession->CloseDataDirectory(A, false);
    FSession->CloseDataDirectory(A, false);
    EXPECT_FALSE(FSession->HasOpenDirectories());
}

TEST_F(Session, LocalSettersSendNothing) {
    // A local session (or one not logged in) only stores the values.
    FSession->SetLockWait(250);
    FSession->SetLockRetries(3);
    FSession->SetLockProtocol(lpOptimistic);
    FSession->SetStrictChangeDetection(true);
    FSession->SetForceBufferFlush(true);
    FSession->SetIsRemote(true);
    FSession->SetProgress(10);
    EXPECT_EQ(FSession->LockWait(), 250);
    EXPECT_EQ(FSession->LockRetries(), 3);
    EXPECT_EQ(FSession->LockProtocol(), lpOptimistic);
    EXPECT_TRUE(FSession->StrictChangeDetection());
    EXPECT_TRUE(FSession->ForceBufferFlush());
    EXPECT_EQ(FSession->Progress(), 10);
    FSession->SetEncryptPassword("other");
    FSession->SetIsEncrypted(true);
    EXPECT_EQ(FSession->EncryptPassword(), "other");
    EXPECT_TRUE(FSession->IsEncrypted());
}

}  // namespace
}  // namespace veskar
