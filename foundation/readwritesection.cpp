#include "foundation/readwritesection.h"

namespace veskar {

namespace {
constexpr uint32_t WaitForeverTries = 4294967295u;
}

bool TReadWriteSection::BeginRead(uint32_t WaitTime) {
    return AcquireShared(FValue, WaitForeverTries, WaitTime);
}

bool TReadWriteSection::EndRead() {
    return ReleaseShared(FValue);
}

bool TReadWriteSection::BeginWrite(uint32_t WaitTime) {
    return AcquireExclusive(FValue, WaitForeverTries, WaitTime);
}

bool TReadWriteSection::EndWrite() {
    return ReleaseExclusive(FValue);
}

}  // namespace veskar
