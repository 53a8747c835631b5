// The engine's cipher steps: built-in Blowfish CBC or the host's hooks.
#include <cstdlib>
#include <new>

#include "foundation/blowfish.h"
#include "foundation/engine.h"

namespace veskar {

void TDataEngine::SetCryptoInitCallback(void* ClientData, pCryptoInitCallback Callback) {
    FCryptoInitClientData = ClientData;
    FCryptoInitCallback = Callback;
}

void TDataEngine::SetEncryptBlockCallback(void* ClientData, pEncryptBlockCallback Callback) {
    FEncryptBlockClientData = ClientData;
    FEncryptBlockCallback = Callback;
}

void TDataEngine::SetDecryptBlockCallback(void* ClientData, pDecryptBlockCallback Callback) {
    FDecryptBlockClientData = ClientData;
    FDecryptBlockCallback = Callback;
}

void TDataEngine::SetCryptoResetCallback(void* ClientData, pCryptoResetCallback Callback) {
    FCryptoResetClientData = ClientData;
    FCryptoResetCallback = Callback;
}

void TDataEngine::CryptoInit(const void* Key, int32_t KeyLen, void*& OutData, int32_t& OutDataBytes) {
    if (FCryptoInitCallback != nullptr) {
        OutData = nullptr;
        OutDataBytes = 0;
        FCryptoInitCallback(FCryptoInitClientData, Key, KeyLen, OutData, OutDataBytes);
        return;
    }
    auto* data = static_cast<TBlowfishData*>(std::malloc(sizeof(TBlowfishData)));
    if (data == nullptr) throw std::bad_alloc();
    try {
        BlowfishInit(*data, Key, KeyLen > 0 ? uint32_t(KeyLen) : 0);
    } catch (...) {
        std::free(data);
        throw;
    }
    OutData = data;
    OutDataBytes = int32_t(sizeof(TBlowfishData));
}

void TDataEngine::EncryptBlock(void* Data, void* BlockBuffer) {
    if (FEncryptBlockCallback != nullptr)
        FEncryptBlockCallback(FEncryptBlockClientData, Data, BlockBuffer);
    else
        BlowfishEncryptBlockCBC(*static_cast<TBlowfishData*>(Data), static_cast<uint8_t*>(BlockBuffer));
}

void TDataEngine::DecryptBlock(void* Data, void* BlockBuffer) {
    if (FDecryptBlockCallback != nullptr)
        FDecryptBlockCallback(FDecryptBlockClientData, Data, BlockBuffer);
    else
        BlowfishDecryptBlockCBC(*static_cast<TBlowfishData*>(Data), static_cast<uint8_t*>(BlockBuffer));
}

void TDataEngine::CryptoReset(void* Data) {
    if (FCryptoResetCallback != nullptr)
        FCryptoResetCallback(FCryptoResetClientData, Data);
    else
        BlowfishResetChain(*static_cast<TBlowfishData*>(Data));
}

namespace {

// Every buffer is enciphered on its own: the whole 8-byte blocks in order, then
// the chain goes back to its start, also when a step raises. When both raise,
// the step's exception is the one that reaches the caller.
template <class Step>
void ProcessBuffer(TDataEngine& engine, void* Data, void* Buffer, int32_t BufferSize, Step step) {
    try {
        uint8_t* block = static_cast<uint8_t*>(Buffer);
        for (int32_t n = BufferSize / 8; n > 0; --n, block += 8) step(Data, block);
    } catch (...) {
        try {
            engine.CryptoReset(Data);
        } catch (...) {
        }
        throw;
    }
    engine.CryptoReset(Data);
}

}  // namespace

void TDataEngine::Encrypt(void* Data, void* Buffer, int32_t BufferSize) {
    ProcessBuffer(*this, Data, Buffer, BufferSize, [this](void* d, uint8_t* b) { EncryptBlock(d, b); });
}

void TDataEngine::Decrypt(void* Data, void* Buffer, int32_t BufferSize) {
    ProcessBuffer(*this, Data, Buffer, BufferSize, [this](void* d, uint8_t* b) { DecryptBlock(d, b); });
}

}  // namespace veskar
