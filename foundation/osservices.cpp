#include "foundation/osservices.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <thread>

#include "foundation/oserrors.h"
#include "platform/ansicase.h"

namespace veskar {

std::string GetCurrentDirectoryText() {
    std::string Buffer(PATH_MAX, '\0');
    if (!getcwd(Buffer.data(), Buffer.size())) {
        SetLastOsError(errno);
        return std::string();
    }
    Buffer.resize(std::strlen(Buffer.c_str()));
    return Buffer;
}

std::string GetTempDirectory() {
    std::string Dir;
    if (const char* Env = std::getenv("TMPDIR"); Env && Env[0] == '/') {
        struct stat Info;
        if (stat(Env, &Info) == 0 && S_ISDIR(Info.st_mode)) Dir = Env;
    }
    if (Dir.empty()) Dir = "/tmp";
    if (Dir.back() != '/') Dir += '/';
    return Dir;
}

std::string GetComputerNameText() {
    char Buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(Buffer, sizeof(Buffer) - 1) != 0) {
        SetLastOsError(errno);
        return std::string();
    }
    std::string Name(Buffer);
    if (const size_t Dot = Name.find('.'); Dot != std::string::npos) Name.resize(Dot);
    if (Name.size() > 15) Name.resize(15);
    return Name;
}

uint32_t GetProcessIdValue() noexcept { return static_cast<uint32_t>(getpid()); }

uint32_t GetThreadIdValue() noexcept { return static_cast<uint32_t>(gettid()); }

double WindowsVersionNumber() noexcept { return 6.1; }

int WindowsPlatformId() noexcept { return 2; }

uint32_t SystemTickCount() noexcept {
    struct timespec Now;
    if (clock_gettime(CLOCK_BOOTTIME, &Now) != 0) clock_gettime(CLOCK_MONOTONIC, &Now);
    const uint64_t Milliseconds = static_cast<uint64_t>(Now.tv_sec) * 1000u +
                                  static_cast<uint64_t>(Now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(Milliseconds);
}

uint32_t TickCountDifference(uint32_t Start, uint32_t Stop) noexcept { return Stop - Start; }

void SleepMilliseconds(uint32_t Milliseconds) {
    if (Milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

double UtcNow() noexcept {
    constexpr int64_t MillisecondsPerDay = 86400000;
    constexpr int64_t UnixEpochDays = 25569;  // 1970-01-01 counted from 1899-12-30
    struct timespec Now;
    clock_gettime(CLOCK_REALTIME, &Now);
    const int64_t Milliseconds =
        static_cast<int64_t>(Now.tv_sec) * 1000 + static_cast<int64_t>(Now.tv_nsec) / 1000000;
    // Whole days and the millisecond of the day kept apart so that the
    // fraction is exact to the millisecond.
    int64_t Days = Milliseconds / MillisecondsPerDay;
    int64_t Rest = Milliseconds % MillisecondsPerDay;
    if (Rest < 0) {
        Rest += MillisecondsPerDay;
        --Days;
    }
    return static_cast<double>(UnixEpochDays + Days) +
           static_cast<double>(Rest) / static_cast<double>(MillisecondsPerDay);
}

std::string NewGuidText() {
    unsigned char Bytes[16];
    size_t Filled = 0;
    while (Filled < sizeof(Bytes)) {
        const ssize_t N = getrandom(Bytes + Filled, sizeof(Bytes) - Filled, 0);
        if (N > 0) {
            Filled += static_cast<size_t>(N);
        } else if (N < 0 && errno != EINTR) {
            break;
        }
    }
    if (Filled < sizeof(Bytes)) {
        // No kernel random source: fall back to the library's.
        std::random_device Device;
        for (unsigned char& B : Bytes) B = static_cast<unsigned char>(Device());
    }
    Bytes[6] = static_cast<unsigned char>((Bytes[6] & 0x0Fu) | 0x40u);  // version 4
    Bytes[8] = static_cast<unsigned char>((Bytes[8] & 0x3Fu) | 0x80u);  // RFC 4122 variant
    static const char Hex[] = "0123456789ABCDEF";
    std::string Text;
    Text.reserve(38);
    Text += '{';
    for (int I = 0; I < 16; ++I) {
        if (I == 4 || I == 6 || I == 8 || I == 10) Text += '-';
        Text += Hex[Bytes[I] >> 4];
        Text += Hex[Bytes[I] & 0x0F];
    }
    Text += '}';
    return Text;
}

void ResizeZeroedBuffer(int32_t NewSize, void*& Buffer, int32_t& Size, bool Shrink) {
    if (NewSize > 0 && NewSize > Size) {
        if (Size <= 0 || !Buffer) {
            // Size 0 means no block: whatever Buffer holds is not ours.
            void* Block = std::calloc(static_cast<size_t>(NewSize), 1);
            if (!Block) throw std::bad_alloc();
            Buffer = Block;
        } else {
            void* Block = std::realloc(Buffer, static_cast<size_t>(NewSize));
            if (!Block) throw std::bad_alloc();
            std::memset(static_cast<char*>(Block) + Size, 0, static_cast<size_t>(NewSize - Size));
            Buffer = Block;
        }
        Size = NewSize;
    } else if (NewSize > 0 && NewSize < Size && Shrink) {
        void* Block = std::realloc(Buffer, static_cast<size_t>(NewSize));
        if (!Block) throw std::bad_alloc();
        Buffer = Block;
        Size = NewSize;
    } else if (NewSize <= 0 && Size > 0) {
        std::free(Buffer);
        Buffer = nullptr;
        Size = 0;
    }
}

int CompareRawBytes(const void* A, const void* B, uint16_t Count, bool Descending) noexcept {
    if (!A) return 1;
    if (!B) return -1;
    const int C = std::memcmp(A, B, Count);
    if (C == 0) return 0;
    const int Result = C < 0 ? -1 : 1;
    return Descending ? -Result : Result;
}

int CompareTextIgnoreCase(std::string_view A, std::string_view B) noexcept {
    return AnsiCompareTextIgnoreCase(A, B);
}

}  // namespace veskar
