#include "storage/datapassword.h"

#include <cstdlib>

#include "foundation/engine.h"
#include "platform/exception.h"
#include "storage/datasession.h"

namespace veskar {

namespace {

TDataEngine& PasswordEngine(const TDataSession* Session) {
    TDataEngine* Result = Session ? Session->DataEngine() : Engine();
    if (!Result) throw Exception("Table passwords need an engine");
    return *Result;
}

}  // namespace

TDataPassword::TDataPassword(TDataSession* Owner) : FDataSession(Owner) {}

TDataPassword::~TDataPassword() { FreeData(); }

void TDataPassword::FreeData() noexcept {
    if (FDataSize > 0) std::free(FData);
    FData = nullptr;
    FDataSize = 0;
}

void TDataPassword::Initialize(const std::string& Password) {
    TMD5Digest NewDigest;
    MD5DigestOfString(Password, NewDigest);
    void* NewData = nullptr;
    int32_t NewDataSize = 0;
    PasswordEngine(FDataSession).CryptoInit(&NewDigest, sizeof(NewDigest), NewData, NewDataSize);
    FreeData();
    FPassword = Password;
    FDigest = NewDigest;
    FData = NewData;
    FDataSize = NewDataSize;
}

bool TDataPassword::CompareDigest(const TMD5Digest& Value) const {
    if (!FData) return false;
    TMD5Digest Plain = Value;
    PasswordEngine(FDataSession).Decrypt(FData, &Plain, sizeof(Plain));
    return Plain.A == FDigest.A && Plain.B == FDigest.B && Plain.C == FDigest.C &&
           Plain.D == FDigest.D;
}

bool TDataPassword::ComparePassword(const std::string& Value) const { return FPassword == Value; }

void TDataPassword::Copy(const TDataPassword& Value) {
    if (&Value == this) return;
    FreeData();
    FPassword = Value.FPassword;
    FDigest = Value.FDigest;
    FData = Value.FData;
    FDataSize = 0;
}

void TDataPassword::Clear() {
    FreeData();
    FPassword.clear();
    FDigest = TMD5Digest{};
}

TMD5Digest TDataPassword::StoredDigest() const {
    if (!FData) throw Exception("The table password has no cipher state");
    TMD5Digest Result = FDigest;
    PasswordEngine(FDataSession).Encrypt(FData, &Result, sizeof(Result));
    return Result;
}

}  // namespace veskar
