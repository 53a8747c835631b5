// Small operating-system services, the error mapping and the synchronisation
// routines.

#include "foundation/osservices.h"

#include <errno.h>
#include <locale.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include "foundation/oserrors.h"
#include "foundation/ossync.h"

namespace veskar {
namespace {

// --- Error mapping -------------------------------------------------------------

TEST(OsErrorsTest, ErrnoToEngineCode) {
    const struct {
        int Errno;
        uint16_t Code;
    } Cases[] = {
        {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012},
        {EACCES, 11013}, {EPERM, 11013},   {EEXIST, 11013}, {EBUSY, 11013},
        {EROFS, 11013},  {EWOULDBLOCK, 11013}, {EBADF, 11014}, {ENOMEM, 11016},
        {ENODEV, 11023}, {ENXIO, 11023},   {EXDEV, 11025},  {EIO, 11047},
        {ENOSPC, 11047}, {0, 11047},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Errno);
        EXPECT_EQ(OsErrorToEngineError(C.Errno), C.Code);
    }
}

TEST(OsErrorsTest, LastErrorBelongsToTheThread) {
    SetLastOsError(ENOENT);
    int Seen = -1;
    std::thread Other([&Seen] {
        Seen = GetLastOsError();
        SetLastOsError(EXDEV);
    });
    Other.join();
    EXPECT_EQ(Seen, 0);
    EXPECT_EQ(GetLastOsError(), ENOENT);
}

// --- Small routines ------------------------------------------------------------

TEST(OsServicesTest, TickCountDifferenceAcrossAWrap) {
    EXPECT_EQ(TickCountDifference(4294967290u, 5u), 11u);
    EXPECT_EQ(TickCountDifference(5u, 16u), 11u);
    const uint32_t Start = SystemTickCount();
    EXPECT_LT(TickCountDifference(Start, SystemTickCount()), 60000u);
}

TEST(OsServicesTest, UtcNowCountsDaysFrom1899) {
    const double Now = UtcNow();
    const double Expected = 25569.0 + static_cast<double>(std::time(nullptr)) / 86400.0;
    EXPECT_NEAR(Now, Expected, 60.0 / 86400.0);
}

TEST(OsServicesTest, GuidText) {
    const std::string A = NewGuidText();
    const std::string B = NewGuidText();
    ASSERT_EQ(A.size(), 38u);
    EXPECT_NE(A, B);
    for (size_t I = 0; I < A.size(); ++I) {
        const char C = A[I];
        if (I == 0) {
            EXPECT_EQ(C, '{');
        } else if (I == 37) {
            EXPECT_EQ(C, '}');
        } else if (I == 9 || I == 14 || I == 19 || I == 24) {
            EXPECT_EQ(C, '-');
        } else {
            EXPECT_TRUE((C >= '0' && C <= '9') || (C >= 'A' && C <= 'F')) << A;
        }
    }
}

TEST(OsServicesTest, ResizeZeroedBuffer) {
    unsigned char* Buffer = nullptr;
    int32_t Size = 0;
    ResizeZeroedBuffer(10, Buffer, Size, false);
    ASSERT_NE(Buffer, nullptr);
    EXPECT_EQ(Size, 10);
    for (int I = 0; I < 10; ++I) EXPECT_EQ(Buffer[I], 0);
    std::memset(Buffer, 0xAB, 10);

    ResizeZeroedBuffer(20, Buffer, Size, false);
    EXPECT_EQ(Size, 20);
    for (int I = 0; I < 10; ++I) EXPECT_EQ(Buffer[I], 0xAB);
    for (int I = 10; I < 20; ++I) EXPECT_EQ(Buffer[I], 0);

    unsigned char* Before = Buffer;
    ResizeZeroedBuffer(10, Buffer, Size, false);  // no shrink: unchanged
    EXPECT_EQ(Size, 20);
    EXPECT_EQ(Buffer, Before);

    ResizeZeroedBuffer(5, Buffer, Size, true);
    EXPECT_EQ(Size, 5);
    for (int I = 0; I < 5; ++I) EXPECT_EQ(Buffer[I], 0xAB);

    ResizeZeroedBuffer(0, Buffer, Size, false);
    EXPECT_EQ(Buffer, nullptr);
    EXPECT_EQ(Size, 0);
    ResizeZeroedBuffer(-1, Buffer, Size, true);  // nothing to free
    EXPECT_EQ(Buffer, nullptr);
}

TEST(OsServicesTest, CompareRawBytes) {
    const unsigned char Low[] = {0x01, 0x02};
    const unsigned char High[] = {0xFF, 0x02};
    const unsigned char LowCopy[] = {0x01, 0x02};
    const unsigned char LaterDiff[] = {0x01, 0x03};
    EXPECT_EQ(CompareRawBytes(Low, LowCopy, 2, false), 0);
    EXPECT_EQ(CompareRawBytes(Low, LowCopy, 2, true), 0);
    EXPECT_EQ(CompareRawBytes(Low, High, 1, false), -1);  // bytes compare unsigned
    EXPECT_EQ(CompareRawBytes(Low, High, 1, true), 1);
    EXPECT_EQ(CompareRawBytes(High, Low, 2, false), 1);
    EXPECT_EQ(CompareRawBytes(Low, LaterDiff, 1, false), 0);  // only Count bytes
    EXPECT_EQ(CompareRawBytes(Low, LaterDiff, 2, false), -1);
    EXPECT_EQ(CompareRawBytes(nullptr, Low, 2, false), 1);
    EXPECT_EQ(CompareRawBytes(nullptr, Low, 2, true), 1);
    EXPECT_EQ(CompareRawBytes(Low, nullptr, 2, false), -1);
}

TEST(OsServicesTest, CompareTextIgnoreCase) {
    const struct {
        const char* A;
        const char* B;
        int Expected;
    } Cases[] = {
        {"customer", "CUSTOMER", 0},
        {"abc", "ABD", -1},
        {"ABD", "abc", 1},
        {"ab", "abc", -1},
        {"", "", 0},
        {"i", "I", 0},                 // no Turkish dotless i, whatever LANG says
        {"\xE9t\xE9", "\xC9T\xC9", 0},  // Windows-1252 e acute
        {"\x9A", "\x8A", 0},           // s with caron
        {"\xFF", "\x9F", 0},           // y with diaeresis
        {"\xDF", "SS", 1},             // sharp s is no pair of letters
        {"a", "\xE0", -1},             // bytes above 127 after ASCII
        {"Z", "_", -1},                // upper-cased letters come before "_"
    };
    auto Check = [&Cases] {
        for (const auto& C : Cases) {
            SCOPED_TRACE(std::string(C.A) + " / " + C.B);
            EXPECT_EQ(CompareTextIgnoreCase(C.A, C.B), C.Expected);
        }
    };
    Check();
    // The same under any locale this machine has.
    for (const char* Name : {"tr_TR.UTF-8", "tr_TR.ISO-8859-9", "de_DE.UTF-8", "C.UTF-8"}) {
        locale_t Locale = newlocale(LC_ALL_MASK, Name, static_cast<locale_t>(0));
        if (!Locale) continue;
        SCOPED_TRACE(Name);
        const locale_t Old = uselocale(Locale);
        Check();
        uselocale(Old);
        freelocale(Locale);
    }
}

TEST(OsServicesTest, SystemDirectoriesAndIdentity) {
    const std::string Temp = GetTempDirectory();
    ASSERT_FALSE(Temp.empty());
    EXPECT_EQ(Temp.back(), '/');
    EXPECT_TRUE(std::filesystem::is_directory(Temp));
    EXPECT_EQ(GetCurrentDirectoryText(), std::filesystem::current_path().string());
    const std::string Computer = GetComputerNameText();
    EXPECT_FALSE(Computer.empty());
    EXPECT_LE(Computer.size(), 15u);
    EXPECT_EQ(GetProcessIdValue(), static_cast<uint32_t>(getpid()));
    const uint32_t Mine = GetThreadIdValue();
    uint32_t Theirs = 0;
    std::thread([&Theirs] { Theirs = GetThreadIdValue(); }).join();
    EXPECT_NE(Mine, Theirs);
    EXPECT_EQ(Mine, static_cast<uint32_t>(gettid()));
}

TEST(OsServicesTest, EngineTakesItsNormalPath) {
    // The engine treats version 4.0 with platform 1 as an old 9x system.
    EXPECT_FALSE(WindowsVersionNumber() == 4.0 && WindowsPlatformId() == 1);
    EXPECT_EQ(WindowsPlatformId(), 2);
}

// --- Sections, compare-and-exchange, events ----------------------------------

TEST(OsSyncTest, SectionIsReentrantAndExcludesOtherThreads) {
    TCriticalSection* Section = CreateSection();
    InitializeSection(Section);
    EnterSection(Section);
    EnterSection(Section);
    bool OtherGot = true;
    std::thread([&] {
        OtherGot = Section->TryEnter();
        if (OtherGot) Section->Leave();
    }).join();
    EXPECT_FALSE(OtherGot);
    LeaveSection(Section);
    LeaveSection(Section);
    std::thread([&] {
        OtherGot = Section->TryEnter();
        if (OtherGot) Section->Leave();
    }).join();
    EXPECT_TRUE(OtherGot);
    DeleteSection(Section);
    FreeSection(Section);
    EXPECT_EQ(Section, nullptr);
}

TEST(OsSyncTest, CompareExchange32) {
    int32_t Target = 5;
    EXPECT_EQ(CompareExchange32(Target, 9, 4), 5);
    EXPECT_EQ(Target, 5);
    EXPECT_EQ(CompareExchange32(Target, 9, 5), 5);
    EXPECT_EQ(Target, 9);
    EXPECT_EQ(CompareExchange32(Target, -1, 9), 9);
    EXPECT_EQ(Target, -1);

    // Many threads counting through compare-and-exchange lose nothing.
    alignas(4) int32_t Counter = 0;
    std::vector<std::thread> Threads;
    for (int T = 0; T < 4; ++T)
        Threads.emplace_back([&Counter] {
            for (int I = 0; I < 5000; ++I) {
                int32_t Seen = std::atomic_ref<int32_t>(Counter).load();
                while (CompareExchange32(Counter, Seen + 1, Seen) != Seen)
                    Seen = std::atomic_ref<int32_t>(Counter).load();
            }
        });
    for (auto& T : Threads) T.join();
    EXPECT_EQ(Counter, 20000);

    std::atomic<int32_t> Atomic{3};
    EXPECT_EQ(CompareExchange32(Atomic, 4, 3), 3);
    EXPECT_EQ(Atomic.load(), 4);
}

TEST(OsSyncTest, EventSignalledBeforeTheWait) {
    TEvent* Event = CreateSignalEvent();
    EXPECT_EQ(WaitForSignalEvent(Event, 0), 2);
    EXPECT_TRUE(SignalEvent(Event));
    EXPECT_EQ(WaitForSignalEvent(Event, 1000), 1);
    EXPECT_EQ(WaitForSignalEvent(Event, 10), 2);  // auto-reset
    CloseSignalEvent(Event);
    EXPECT_EQ(Event, nullptr);
    EXPECT_EQ(WaitForSignalEvent(nullptr, 10), 3);
    EXPECT_FALSE(SignalEvent(nullptr));
}

TEST(OsSyncTest, EventWakesAWaitingThread) {
    TEvent* Event = CreateSignalEvent();
    std::atomic<int> Result{-1};
    std::thread Waiter([&] { Result = WaitForSignalEvent(Event, 0xFFFFFFFFu); });
    SignalEvent(Event);
    Waiter.join();
    EXPECT_EQ(Result.load(), 1);
    CloseSignalEvent(Event);
}

}  // namespace
}  // namespace veskar
