// The engine object: defaults, limits and lock regions, Initialize/Reset,
// the server and session seams, the shared-file lists and the accessor.
#include "foundation/engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace veskar {
namespace {

// --- Fakes for the seams -------------------------------------------------------

// Records the order in which owned objects are freed.
std::vector<int>& FreedOrder() {
    static std::vector<int> Order;
    return Order;
}

class TFakeSession : public TEngineSession {
public:
    explicit TFakeSession(int Id) : FId(Id) {}
    ~TFakeSession() override { FreedOrder().push_back(FId); }
    bool GetInsideEngine() const override { return FInside; }
    void SetInsideEngine(bool Value) override { FInside = Value; }

private:
    int FId;
    bool FInside = false;
};

int NextSessionId = 0;
TEngineSession* NewFakeSession(TDataEngine&) { return new TFakeSession(++NextSessionId); }

// A stand-in server: the engine holds it as TDataServer through an aliasing
// shared pointer and never looks inside.
struct TFakeServer {
    TFakeServer(TDataEngine& E, TServerSettings S) : Owner(E), Settings(std::move(S)) { ++Alive; }
    ~TFakeServer() {
        --Alive;
        // The server's destructor may still reach itself through its engine.
        SawItselfWhileFreed = Owner.Server() == reinterpret_cast<TDataServer*>(this);
    }
    TDataEngine& Owner;
    TServerSettings Settings;
    static bool SawItselfWhileFreed;
    static int Alive;
    static int Created;
    static TFakeServer* Last;
};
bool TFakeServer::SawItselfWhileFreed = false;
int TFakeServer::Alive = 0;
int TFakeServer::Created = 0;
TFakeServer* TFakeServer::Last = nullptr;

std::shared_ptr<TDataServer> NewFakeServer(TDataEngine& E, const TServerSettings& Settings) {
    auto Server = std::make_shared<TFakeServer>(E, Settings);
    ++TFakeServer::Created;
    TFakeServer::Last = Server.get();
    return std::shared_ptr<TDataServer>(Server, reinterpret_cast<TDataServer*>(Server.get()));
}

std::shared_ptr<TDataServer> FailingServer(TDataEngine&, const TServerSettings&) {
    throw std::runtime_error("configuration file cannot be read");
}

// A get-functions hook that declares Count functions, or fails.
struct TFunctionSource {
    int Calls = 0;
    uint16_t Count = 2;
    bool Fail = false;
};

void DeclareFunctions(void* ClientData, uint16_t& FunctionCount,
                      TFunctionDefinition** Definitions, uint16_t MaxCount) {
    auto* Source = static_cast<TFunctionSource*>(ClientData);
    ++Source->Calls;
    if (Source->Fail) throw std::runtime_error("no function result type");
    FunctionCount = std::min(Source->Count, MaxCount);
    for (uint16_t i = 0; i < FunctionCount; ++i) {
        Definitions[i] = AllocateFunctionDefinition();
        Definitions[i]->SetName("Function" + std::to_string(i + 1));
        Definitions[i]->ResultType = 6;
    }
}

// --- Defaults and settings ----------------------------------------------------------

TEST(EngineObject, DefaultsAfterCreate) {
    TDataEngine E;
    EXPECT_FALSE(E.Initialized());
    EXPECT_FALSE(E.IsServer());
    EXPECT_FALSE(E.LargeFileSupport());
    EXPECT_EQ(E.Server(), nullptr);
    EXPECT_EQ(E.LockFileName(), "veskar.lck");
    EXPECT_EQ(E.MaximumFileSize(), 0);
    EXPECT_EQ(E.SemaphoreLockByte(), 0);

    const std::vector<std::pair<std::string, std::string>> Extensions = {
        {E.DataExtension(), ".dat"},        {E.IndexExtension(), ".idx"},
        {E.BlobExtension(), ".blb"},        {E.DataBackupExtension(), ".dbk"},
        {E.IndexBackupExtension(), ".ibk"}, {E.BlobBackupExtension(), ".bbk"},
        {E.DataUpgradeExtension(), ".dup"}, {E.IndexUpgradeExtension(), ".iup"},
        {E.BlobUpgradeExtension(), ".bup"}, {E.DataTempExtension(), ".dat"},
        {E.IndexTempExtension(), ".idx"},   {E.BlobTempExtension(), ".blb"},
    };
    for (const auto& [Actual, Expected] : Extensions) EXPECT_EQ(Actual, Expected);

    EXPECT_FALSE(E.TempTablesInDataDirectory());
    EXPECT_EQ(E.MaxDataBufferSize(), 32768);
    EXPECT_EQ(E.MaxDataBufferCount(), 8192);
    EXPECT_EQ(E.MaxIndexBufferSize(), 65536);
    EXPECT_EQ(E.MaxIndexBufferCount(), 8192);
    EXPECT_EQ(E.MaxBlobBufferSize(), 32768);
    EXPECT_EQ(E.MaxBlobBufferCount(), 8192);
    EXPECT_EQ(E.FilterIndexThreshhold(), 1);
    EXPECT_EQ(E.ReadLockWaitTime(), 3);
    EXPECT_EQ(E.ReadLockRetries(), 32768);
    EXPECT_EQ(E.WriteLockWaitTime(), 3);
    EXPECT_EQ(E.WriteLockRetries(), 32768);
    EXPECT_EQ(E.TransLockWaitTime(), 3);
    EXPECT_EQ(E.TransLockRetries(), 32768);
    EXPECT_EQ(E.MaxReadLockCount(), 100);
    EXPECT_EQ(E.FunctionCount(), 0);
}

TEST(EngineObject, SignatureAndDigest) {
    TDataEngine E;
    EXPECT_EQ(E.Signature(), DefaultEngineSignature);
    TMD5Digest Expected;
    MD5DigestOfString(DefaultEngineSignature, Expected);
    EXPECT_TRUE(MD5DigestsEqual(E.SignatureDigest(), Expected));
    EXPECT_TRUE(MD5DigestsEqual(TDataEngine::DefaultSignatureDigest(), Expected));

    E.SetSignature("Fernhollow");
    TMD5Digest Own;
    MD5DigestOfString("Fernhollow", Own);
    EXPECT_EQ(E.Signature(), "Fernhollow");
    EXPECT_TRUE(MD5DigestsEqual(E.SignatureDigest(), Own));

    // Readers accept the configured digest and the default one, nothing else.
    TMD5Digest Other;
    MD5DigestOfString("someone else", Other);
    EXPECT_TRUE(E.IsAcceptedSignature(Own));
    EXPECT_TRUE(E.IsAcceptedSignature(Expected));
    EXPECT_FALSE(E.IsAcceptedSignature(Other));
}

// --- Limits and lock regions ------------------------------------------------------------

TEST(EngineObject, LockRegionLayoutForBothLargeFileSettings) {
    struct TRow {
        const char* Name;
        int64_t (TDataEngine::*Get)() const;
        int64_t Small;
        int64_t Large;
    };
    const TRow Rows[] = {
        {"MaximumFileSize", &TDataEngine::MaximumFileSize, 4000000000, 128000000000},
        {"FileLockByte", &TDataEngine::FileLockByte, 0xFFFFFFFF, 0x7FFFFFFFFFFFFFFF},
        {"RecordLockByte", &TDataEngine::RecordLockByte, 0xFFFFFFFF, 0x7FFFFFFFFFFFFFFF},
        {"FileLockRange", &TDataEngine::FileLockRange, 65535, 65535},
        {"TransLockRange", &TDataEngine::TransLockRange, 4096, 4096},
        {"ReadLockRange", &TDataEngine::ReadLockRange, 65535, 65535},
        {"WriteLockRange", &TDataEngine::WriteLockRange, 65535, 65535},
        {"TransWriteLockRange", &TDataEngine::TransWriteLockRange, 268431360, 268431360},
        {"RecordLockRange", &TDataEngine::RecordLockRange, 200000000, 1000000000},
        {"TransLockByte", &TDataEngine::TransLockByte, 0xFFFF0000, 0x7FFFFFFFFFFF0000},
        {"ReadLockByte", &TDataEngine::ReadLockByte, 0xFFFEF000, 0x7FFFFFFFFFFEF000},
        {"WriteLockByte", &TDataEngine::WriteLockByte, 0xFFFEF000, 0x7FFFFFFFFFFEF000},
        {"TransWriteLockByte", &TDataEngine::TransWriteLockByte, 0xFFFEF000,
         0x7FFFFFFFFFFEF000},
        {"SemaphoreLockByte", &TDataEngine::SemaphoreLockByte, 4094967295,
         9223372035854775807},
        {"SemaphoreLockRange", &TDataEngine::SemaphoreLockRange, 1024, 1024},
    };
    for (bool Large : {false, true}) {
        TDataEngine E;
        E.SetLargeFileSupport(Large);
        E.Initialize("db.lck");
        EXPECT_EQ(E.MaximumNumRecords(), Large ? 1000000000 : 200000000);
        for (const TRow& Row : Rows)
            EXPECT_EQ((E.*Row.Get)(), Large ? Row.Large : Row.Small)
                << Row.Name << (Large ? " (large files)" : "");
        // The record lock region ends at the record lock byte and the 1024
        // semaphore bytes lie directly below it.
        EXPECT_EQ(E.RecordLockByte() - E.RecordLockRange(), E.SemaphoreLockByte());
        EXPECT_EQ(E.SemaphoreLockByte(), Large ? 0x7FFFFFFFC46535FF : 0xF4143DFF);
        EXPECT_EQ(E.TransLockByte() - E.ReadLockByte(), 4096);
        E.Reset();
    }
}

// --- Initialize and Reset ------------------------------------------------------------------

TEST(EngineObject, InitializeResetInitializeKeepsSettingsAndDuplicatesNothing) {
    TDataEngine E;
    TFunctionSource Source;
    E.SetGetCustomFunctionsCallback(&Source, DeclareFunctions);
    E.SetDataExtension(".tbl");
    E.SetMaxIndexBufferCount(100);
    E.SetWriteLockRetries(7);
    E.SetSignature("Fernhollow");

    E.Initialize("db.lck");
    ASSERT_TRUE(E.Initialized());
    EXPECT_EQ(E.LockFileName(), "db.lck");
    const size_t Locales = E.LocaleList().size();
    ASSERT_GT(Locales, 0u);
    EXPECT_EQ(E.FunctionCount(), 2);

    // Again without Reset: nothing doubles, definitions are not leaked.
    E.Initialize("db.lck");
    EXPECT_EQ(E.LocaleList().size(), Locales);
    EXPECT_EQ(E.FunctionCount(), 2);

    E.Reset();
    EXPECT_FALSE(E.Initialized());
    EXPECT_TRUE(E.LocaleList().empty());
    EXPECT_EQ(E.FunctionCount(), 0);
    EXPECT_EQ(E.GetFunctionDefinitionByName("Function1"), nullptr);
    // Settings, hooks and signature stay.
    EXPECT_EQ(E.DataExtension(), ".tbl");
    EXPECT_EQ(E.MaxIndexBufferCount(), 100);
    EXPECT_EQ(E.WriteLockRetries(), 7);
    EXPECT_EQ(E.Signature(), "Fernhollow");

    E.Initialize("other.lck");
    EXPECT_TRUE(E.Initialized());
    EXPECT_EQ(E.LockFileName(), "other.lck");
    EXPECT_EQ(E.LocaleList().size(), Locales);
    EXPECT_EQ(E.FunctionCount(), 2);
    EXPECT_NE(E.GetFunctionDefinitionByName("function2"), nullptr);
    EXPECT_EQ(Source.Calls, 3);
}

TEST(EngineObject, FailingStepLeavesEngineUninitializedAndALaterInitializeSucceeds) {
    TDataEngine E;
    TFunctionSource Source;
    Source.Fail = true;
    E.SetGetCustomFunctionsCallback(&Source, DeclareFunctions);
    EXPECT_THROW(E.Initialize("db.lck"), std::runtime_error);
    EXPECT_FALSE(E.Initialized());
    EXPECT_EQ(E.FunctionCount(), 0);

    Source.Fail = false;
    E.Initialize("db.lck");
    EXPECT_TRUE(E.Initialized());
    const size_t Locales = E.LocaleList().size();

    // A failure on a repeated Initialize also clears the flag.
    Source.Fail = true;
    EXPECT_THROW(E.Initialize("db.lck"), std::runtime_error);
    EXPECT_FALSE(E.Initialized());
    Source.Fail = false;
    E.Initialize("db.lck");
    EXPECT_TRUE(E.Initialized());
    EXPECT_EQ(E.LocaleList().size(), Locales);
}

class EngineServerSeam : public ::testing::Test {
protected:
    void SetUp() override {
        TFakeServer::Created = 0;
        TFakeServer::Last = nullptr;
        ASSERT_EQ(TFakeServer::Alive, 0);
    }
    void TearDown() override { EXPECT_EQ(TFakeServer::Alive, 0); }
};

TEST_F(EngineServerSeam, ServerEngineWithoutServerFactoryFailsInitialize) {
    TDataEngine E;
    E.SetIsServer(true);
    try {
        E.Initialize("db.lck");
        FAIL() << "Initialize succeeded without a server";
    } catch (const Exception& Ex) {
        EXPECT_NE(std::string(Ex.what()).find("database server"), std::string::npos);
    }
    EXPECT_FALSE(E.Initialized());
    EXPECT_EQ(E.Server(), nullptr);
}

TEST_F(EngineServerSeam, ServerConstructionFailureLeavesEngineUninitialized) {
    TDataEngine E;
    E.SetIsServer(true);
    E.SetServerFactory(FailingServer);
    EXPECT_THROW(E.Initialize("db.lck"), std::runtime_error);
    EXPECT_FALSE(E.Initialized());
    EXPECT_EQ(E.Server(), nullptr);
}

TEST_F(EngineServerSeam, ServerLifeFollowsInitializeAndReset) {
    TDataEngine E;
    E.SetIsServer(true);
    E.SetServerFactory(NewFakeServer);
    E.Initialize("db.lck", "Fernhollow Server", "Main", "10.0.0.1", 12005, 10, "", 12006, 1,
                 true, "traffic", "db", "config");
    ASSERT_NE(E.Server(), nullptr);
    ASSERT_EQ(TFakeServer::Created, 1);
    const TServerSettings& S = TFakeServer::Last->Settings;
    EXPECT_EQ(S.ServerName, "Fernhollow Server");
    EXPECT_EQ(S.ServerDescription, "Main");
    EXPECT_EQ(S.ServerMainAddress, "10.0.0.1");
    EXPECT_EQ(S.ServerMainPort, 12005);
    EXPECT_EQ(S.ServerMainThreadCacheSize, 10);
    EXPECT_EQ(S.ServerAdminAddress, "");
    EXPECT_EQ(S.ServerAdminPort, 12006);
    EXPECT_EQ(S.ServerAdminThreadCacheSize, 1);
    EXPECT_TRUE(S.ServerEncryptedOnly);
    EXPECT_EQ(S.ServerEncryptionPassword, "traffic");
    EXPECT_EQ(S.ServerConfigFileName, "db");
    EXPECT_EQ(S.ServerConfigPassword, "config");

    // A second Initialize without Reset keeps the server object.
    TDataServer* First = E.Server();
    E.Initialize("db.lck");
    EXPECT_EQ(E.Server(), First);
    EXPECT_EQ(TFakeServer::Created, 1);

    E.Reset();
    EXPECT_EQ(E.Server(), nullptr);
    EXPECT_EQ(TFakeServer::Alive, 0);
    EXPECT_TRUE(TFakeServer::SawItselfWhileFreed);

    // After Reset a new server object is made.
    E.Initialize("db.lck");
    EXPECT_NE(E.Server(), nullptr);
    EXPECT_EQ(TFakeServer::Created, 2);

    // Reset frees the server even when the host cleared IsServer meanwhile.
    E.SetIsServer(false);
    E.Reset();
    EXPECT_EQ(E.Server(), nullptr);
    EXPECT_EQ(TFakeServer::Alive, 0);
}

TEST_F(EngineServerSeam, NonServerEngineCreatesNoServer) {
    TDataEngine E;
    E.SetServerFactory(NewFakeServer);
    E.Initialize("db.lck");
    EXPECT_EQ(E.Server(), nullptr);
    E.Reset();
    EXPECT_EQ(E.Server(), nullptr);
    EXPECT_EQ(TFakeServer::Created, 0);
}

TEST_F(EngineServerSeam, DestroyingAnInitializedEngineFreesItsServer) {
    {
        TDataEngine E;
        E.SetIsServer(true);
        E.SetServerFactory(NewFakeServer);
        E.Initialize("db.lck");
        EXPECT_EQ(TFakeServer::Alive, 1);
    }
    EXPECT_EQ(TFakeServer::Alive, 0);
}

// --- Sessions ---------------------------------------------------------------------------------

TEST(EngineSessions, StartWithoutFactoryRaises) {
    TDataEngine E;
    EXPECT_THROW(E.StartDataSession(), Exception);
    EXPECT_TRUE(E.DataSessionList().empty());
}

TEST(EngineSessions, StartCloseAndFreeInOrder) {
    FreedOrder().clear();
    NextSessionId = 0;
    TDataEngine E;
    E.SetDataSessionFactory(NewFakeSession);
    E.Initialize("db.lck");

    TFakeSession* A = nullptr;
    E.StartDataSession(A);
    TEngineSession* B = E.StartDataSession();
    TEngineSession* C = E.StartDataSession();
    ASSERT_NE(A, nullptr);
    EXPECT_EQ(E.DataSessionList(), (std::vector<TEngineSession*>{A, B, C}));

    // A session that is not in the list is left alone.
    TFakeSession Stranger(99);
    E.CloseDataSession(&Stranger);
    E.CloseDataSession(nullptr);
    EXPECT_EQ(E.DataSessionList().size(), 3u);
    EXPECT_TRUE(FreedOrder().empty());

    E.CloseDataSession(B);
    EXPECT_EQ(FreedOrder(), std::vector<int>{2});
    EXPECT_EQ(E.DataSessionList(), (std::vector<TEngineSession*>{A, C}));

    E.StartDataSession();
    E.Reset();
    // Reset frees the rest from the last to the first.
    EXPECT_EQ(FreedOrder(), (std::vector<int>{2, 4, 3, 1}));
    EXPECT_TRUE(E.DataSessionList().empty());
}

// --- Shared-file lists --------------------------------------------------------------------------

struct TFakeFile {
    explicit TFakeFile(int I) : Id(I) {}
    ~TFakeFile() { FreedOrder().push_back(Id); }
    int Id;
};

std::shared_ptr<TBaseFile> NewFakeFile(int Id) {
    auto File = std::make_shared<TFakeFile>(Id);
    return std::shared_ptr<TBaseFile>(File, reinterpret_cast<TBaseFile*>(File.get()));
}

TEST(EngineFileLists, ResetFreesDiskThenMemoryFilesLastToFirst) {
    FreedOrder().clear();
    TDataEngine E;
    E.Initialize("db.lck");
    E.PhysicalFileList().push_back(NewFakeFile(1));
    E.PhysicalFileList().push_back(NewFakeFile(2));
    E.MemoryFileList().push_back(NewFakeFile(3));
    E.MemoryFileList().push_back(NewFakeFile(4));
    E.Reset();
    EXPECT_EQ(FreedOrder(), (std::vector<int>{2, 1, 4, 3}));
    EXPECT_TRUE(E.PhysicalFileList().empty());
    EXPECT_TRUE(E.MemoryFileList().empty());
}

// --- Process-wide access ---------------------------------------------------------------------------

TEST(EngineAccess, HolderInstallsAndRestores) {
    TDataEngine* Before = Engine();
    {
        TEngineHolder Outer;
        EXPECT_EQ(Engine(), Outer.get());
        {
            TEngineHolder Inner;
            EXPECT_EQ(Engine(), Inner.get());
        }
        EXPECT_EQ(Engine(), Outer.get());
    }
    EXPECT_EQ(Engine(), Before);
}

TEST(EngineAccess, MissingEngineGivesNilAndUnknownErrorText) {
    TDataEngine* Previous = InstallEngine(nullptr);
    EXPECT_EQ(Engine(), nullptr);
    EVESKAREngineError E(VESKAR_KEYVIOL);
    EXPECT_EQ(E.ErrorCode(), VESKAR_KEYVIOL);
    EXPECT_STREQ(E.what(), "VESKAR Engine Error # 9729 An unknown error occurred");
    EXPECT_EQ(E.ErrorTableName(), "");
    InstallEngine(Previous);
}

}  // namespace
}  // namespace veskar
