// Shared fixture of the data file tests: an initialised engine, a scratch
// directory, a table owner and helpers that build, read and patch data files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "storage/datafile.h"
#include "storage/recordbuffer.h"
#include "tests/testing/enginefiles.h"
#include "tests/testing/enginetesting.h"
#include "tests/testing/fielddefinitions.h"
#include "tests/testing/tableowner.h"
#include "tests/testing/tempdirectory.h"

namespace veskar::testing_datafile {

using testkit::ErrorOf;
using testkit::MakeField;
using testkit::RaisedBy;
using testkit::TRaisedError;

// Gives the fields their offsets from 25 on.
inline std::vector<TFieldDefinition> WithOffsets(std::vector<TFieldDefinition> Fields) {
    AssignFieldOffsets(Fields);
    return Fields;
}

inline TDateTime FixedClock() { return 44305.0; }  // 2021-04-19 00:00

class DataFileFixture {
protected:
    void SetUpFixture(bool InMemory) {
        FInMemory = InMemory;
        FEngine->Initialize("db.lck");
    }
    void TearDownFixture() {
        FFile.reset();
        if (FCipherData) std::free(FCipherData);
        FCipherData = nullptr;
    }

    std::string Name() const {
        return FInMemory ? "Memory/customer.dat" : FDirectory.File("customer.dat");
    }

    TDataFile& NewFile() {
        FFile = std::make_unique<TDataFile>(&FTable);
        FFile->SetInMemory(FInMemory);
        FFile->SetFileName(Name());
        FFile->SetClock(FixedClock);
        FFile->SetVerifyDigest([this](TDataFile& File, const TMD5Digest& Stored) {
            VerifyDigest(File, Stored);
        });
        return *FFile;
    }

    // The table password "secret": cipher data keyed by its digest.
    void MakePassword(const std::string& Password = "secret") {
        MD5DigestOfString(Password, FPasswordDigest);
        int32_t Bytes = 0;
        if (FCipherData) std::free(FCipherData);
        FCipherData = nullptr;
        FEngine->CryptoInit(&FPasswordDigest, sizeof FPasswordDigest, FCipherData, Bytes);
    }
    // The stored form: the digest enciphered with its own cipher data.
    TMD5Digest StoredDigest() {
        TMD5Digest Value = FPasswordDigest;
        FEngine->Encrypt(FCipherData, &Value, sizeof Value);
        return Value;
    }
    // The table's check: the session's password opens the stored digest.
    void VerifyDigest(TDataFile& File, const TMD5Digest& Stored) {
        if (FCipherData) {
            TMD5Digest Value = Stored;
            FEngine->Decrypt(FCipherData, &Value, sizeof Value);
            if (MD5DigestsEqual(Value, FPasswordDigest)) {
                File.SetCipherData(FCipherData);
                return;
            }
        }
        FEngine->RaiseError(VESKAR_NOTSUFFTABLERIGHTS, {.DatabaseName = "Sales", .TableName = "customer"});
    }

    // Creates the table as the table creation does: header values,
    // definitions, forced header write, definitions, cache.
    TDataFile& CreateTable(const std::vector<TFieldDefinition>& Fields, bool Encrypted = false) {
        TDataFile& File = NewFile();
        File.CreateFile();
        if (Encrypted) {
            MakePassword();
            File.SetCipherData(FCipherData);
        }
        File.UpdateHeader(0, 1, 0, Encrypted, Encrypted ? StoredDigest() : TMD5Digest{},
                          "Customers", 4096, 512, 0);
        File.SetFieldDefinitions(static_cast<uint16_t>(Fields.size()), Fields.data());
        File.WriteHeader(true);
        File.WriteFieldDefinitions();
        File.InitializeBuffers();
        return File;
    }
    TDataFile& OpenTable() {
        TDataFile& File = NewFile();
        File.OpenFile();
        return File;
    }
    void CloseTable() {
        if (FFile) FFile->CloseFile();
        FFile.reset();
    }

    // Appends Count rows with RecordIDs 1.. and writes them.
    void AppendRows(int32_t Count) {
        for (int32_t i = 0; i < Count; ++i) {
            TBuffer* Buffer = nullptr;
            const int32_t Number = FFile->IOBlocksUsed() + 1;
            ASSERT_TRUE(FFile->GetBuffer(nullptr, 0, Number, false, ReadDirectionNone, Buffer));
            auto* Row = static_cast<TRecord*>(Buffer);
            Row->SetOriginalNumber(Number);
            Row->SetID(FFile->IncLastRecordID());
            FFile->IncRecordCount();
            FFile->PutBuffer(Row);
        }
        FFile->FlushBuffers();
        FFile->WriteHeader(false);
    }

    std::vector<uint8_t> RawBytes() const { return testkit::EngineFileBytes(Name(), FInMemory); }
    void WriteRaw(const std::vector<uint8_t>& Bytes) const {
        testkit::WriteEngineFile(Name(), FInMemory, Bytes);
    }
    int64_t RawSize() const { return static_cast<int64_t>(RawBytes().size()); }

    // Patches the plain header and definitions of the (closed) file.
    void Patch(const std::function<void(TDataHeader&, std::vector<TFieldDefinition>&)>& Change,
               int64_t ExtraBytes = 0) {
        std::vector<uint8_t> Bytes = RawBytes();
        TDataHeader Header;
        std::memcpy(&Header, Bytes.data(), sizeof Header);
        std::vector<TFieldDefinition> Fields(Header.FieldCount);
        for (size_t i = 0; i < Fields.size(); ++i)
            std::memcpy(&Fields[i], Bytes.data() + 512 + i * 768, 768);
        Change(Header, Fields);
        std::memcpy(Bytes.data(), &Header, sizeof Header);
        for (size_t i = 0; i < Fields.size(); ++i)
            std::memcpy(Bytes.data() + 512 + i * 768, &Fields[i], 768);
        Bytes.resize(static_cast<size_t>(static_cast<int64_t>(Bytes.size()) + ExtraBytes), 0);
        WriteRaw(Bytes);
    }

    TEngineHolder FEngine;
    testkit::TTestTableOwner FTable;  // the open table as far as the data file asks it
    testkit::TTempDirectory FDirectory{"veskar-data"};
    bool FInMemory = false;
    std::unique_ptr<TDataFile> FFile;
    TMD5Digest FPasswordDigest{};
    void* FCipherData = nullptr;
};

}  // namespace veskar::testing_datafile
