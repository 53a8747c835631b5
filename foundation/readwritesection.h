// A shared/exclusive lock on a spin counter. Readers never wait for a waiting
// writer: a writer gets the section only at a moment when no reader holds it.
#pragma once

#include <cstdint>

#include "foundation/spinlock.h"

namespace veskar {

class TReadWriteSection {
public:
    TReadWriteSection() = default;
    TReadWriteSection(const TReadWriteSection&) = delete;
    TReadWriteSection& operator=(const TReadWriteSection&) = delete;

    // The Begin calls try until they get the hold (up to 4,294,967,295
    // times), sleeping WaitTime ms between tries; true when held.
    bool BeginRead(uint32_t WaitTime);
    bool EndRead();
    bool BeginWrite(uint32_t WaitTime);
    bool EndWrite();

private:
    TSpinCounter FValue{0};
};

}  // namespace veskar
