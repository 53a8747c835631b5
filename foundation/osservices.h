// Small operating-system services: path delimiters, system directories,
// identities, clocks, GUID texts, buffer resizing and raw comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veskar {

// Path delimiters. "/" separates directories; a "\" that arrives in a path is
// accepted as the alternative delimiter and converted by the file routines.
inline constexpr const char* PathDelimiter = "/";
inline constexpr const char* AltPathDelimiter = "\\";
inline constexpr const char* DriveDelimiter = ":";
inline constexpr const char* ExtensionDelimiter = ".";

// The process's current directory (no trailing delimiter); empty on failure.
std::string GetCurrentDirectoryText();
// The temporary-files directory ($TMPDIR when it names a directory, else
// /tmp), always ending in "/".
std::string GetTempDirectory();
// The host name up to its first ".", at most 15 characters.
std::string GetComputerNameText();
uint32_t GetProcessIdValue() noexcept;
// The kernel's id of the calling thread.
uint32_t GetThreadIdValue() noexcept;

// The engine checks these to recognise an old 9x system; on this platform they
// report an NT-family system 6.1, so the engine takes its normal path.
double WindowsVersionNumber() noexcept;  // 6.1
int WindowsPlatformId() noexcept;        // 2

// Milliseconds since system start, modulo 2^32.
uint32_t SystemTickCount() noexcept;
// Stop - Start in 32-bit arithmetic (correct across one wrap).
uint32_t TickCountDifference(uint32_t Start, uint32_t Stop) noexcept;
// Sleeps the calling thread; 0 only yields the processor.
void SleepMilliseconds(uint32_t Milliseconds);

// The current UTC date and time as a date-time value: days since 1899-12-30,
// the time of day as the fraction (millisecond precision).
double UtcNow() noexcept;

// A new random GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38
// characters, upper-case hexadecimal).
std::string NewGuidText();

// Resizes a malloc'ed block (see the rules below); new bytes are zero.
//   NewSize > Size: a zero-filled block (Size 0) or the block grown and
//     zeroed from Size on; Size := NewSize.
//   0 < NewSize < Size with Shrink: the block shrunk (contents kept); Size :=
//     NewSize. Without Shrink nothing changes.
//   NewSize <= 0 with Size > 0: the block freed, Buffer nullptr, Size 0.
// Throws std::bad_alloc when memory runs out (Buffer and Size unchanged).
// The block is released with free().
void ResizeZeroedBuffer(int32_t NewSize, void*& Buffer, int32_t& Size, bool Shrink);
template <class T>
void ResizeZeroedBuffer(int32_t NewSize, T*& Buffer, int32_t& Size, bool Shrink) {
    void* P = Buffer;
    ResizeZeroedBuffer(NewSize, P, Size, Shrink);
    Buffer = static_cast<T*>(P);
}

// Compares up to Count bytes as unsigned values: 0 when equal, 1 when A's
// first differing byte is greater, -1 when smaller; both reversed when
// Descending. A null A gives 1; a null B (with A not null) gives -1.
int CompareRawBytes(const void* A, const void* B, uint16_t Count, bool Descending) noexcept;

// -1, 0 or 1: case-insensitive comparison of two 8-bit texts, the same under
// every process locale: Windows-1252 upper-casing, then unsigned byte order
// (a prefix is smaller).
int CompareTextIgnoreCase(std::string_view A, std::string_view B) noexcept;

}  // namespace veskar
