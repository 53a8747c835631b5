// One table password known to a session: its text, its MD5 digest and a
// cipher state keyed with that digest.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/md5.h"

namespace veskar {

class TDataSession;

// An encrypted table's data header keeps the password's digest enciphered
// with the password's own cipher state (StoredDigest), so the engine finds the
// password that opens a table (CompareDigest) without storing any password.
//
// A password object owns its cipher state; a copy (Copy, used by the open
// table) refers to the original's state and never frees it, so the original
// must outlive its copies: the session frees its databases, and with them
// their tables, before its passwords.
class TDataPassword {
public:
    explicit TDataPassword(TDataSession* Owner);
    TDataPassword(const TDataPassword&) = delete;
    TDataPassword& operator=(const TDataPassword&) = delete;
    // Frees the cipher state when this object owns it.
    ~TDataPassword();

    // Stores the text, its MD5 digest and a new cipher state keyed with the
    // 16-byte digest (the engine's crypto-init). On failure the object is
    // left as it was and the error is raised.
    void Initialize(const std::string& Password);
    // Deciphers a copy of Value with this password's state and compares the
    // result with this password's digest.
    bool CompareDigest(const TMD5Digest& Value) const;
    // Exact, case-sensitive comparison of the texts.
    bool ComparePassword(const std::string& Value) const;
    // Takes over Value's text, digest and cipher state pointer without owning
    // the state (a cipher state this object owned before is freed first).
    void Copy(const TDataPassword& Value);
    // Forgets text, digest and state (freeing an owned state).
    void Clear();

    // The digest as stored in an encrypted table's header: the MD5 digest
    // enciphered with this password's cipher state (two 8-byte blocks, the
    // chaining reset afterwards). Raises when there is no cipher state.
    TMD5Digest StoredDigest() const;

    TDataSession* DataSession() const { return FDataSession; }
    const std::string& Password() const { return FPassword; }
    const TMD5Digest& Digest() const { return FDigest; }
    // The cipher state (TDataEngine::CryptoInit output); nil when none.
    void* Data() const { return FData; }
    // The state's size when owned, 0 for a copy.
    int32_t DataSize() const { return FDataSize; }

private:
    void FreeData() noexcept;

    TDataSession* FDataSession;
    std::string FPassword;
    TMD5Digest FDigest;
    void* FData = nullptr;
    int32_t FDataSize = 0;
};

}  // namespace veskar
