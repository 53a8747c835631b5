// The stored digest of a table password, computed apart from the engine.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/blowfish.h"
#include "foundation/md5.h"

namespace veskar::testkit {

// MD5 of the text, then both 8-byte halves enciphered in chain (zero start)
// with Blowfish keyed by that digest.
inline TMD5Digest IndependentStoredDigest(const std::string& Password) {
    TMD5Digest Digest;
    MD5DigestOfString(Password, Digest);
    uint8_t Plain[16];
    std::memcpy(Plain, &Digest, 16);
    auto Data = std::make_unique<TBlowfishData>();
    BlowfishInit(*Data, Plain, 16);
    uint8_t Out[16];
    BlowfishEncryptBlock(*Data, Plain, Out);
    uint8_t Second[8];
    XorBytes(Plain + 8, Out, Second, 8);
    BlowfishEncryptBlock(*Data, Second, Out + 8);
    TMD5Digest Result;
    std::memcpy(&Result, Out, 16);
    return Result;
}

}  // namespace veskar::testkit
