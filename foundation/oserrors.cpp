#include "foundation/oserrors.h"

#include <cerrno>

namespace veskar {

namespace {
thread_local int LastOsError = 0;

// Engine codes of operating-system failures.
constexpr uint16_t kOsNoEntry = 11010;        // VESKAR_OSENOENT
constexpr uint16_t kOsTooManyFiles = 11012;   // VESKAR_OSEMFILE
constexpr uint16_t kOsAccessDenied = 11013;   // VESKAR_OSEACCES
constexpr uint16_t kOsBadHandle = 11014;      // VESKAR_OSEBADF
constexpr uint16_t kOsNoMemory = 11016;       // VESKAR_OSENOMEM
constexpr uint16_t kOsNoDevice = 11023;       // VESKAR_OSENODEV
constexpr uint16_t kOsNotSameDevice = 11025;  // VESKAR_OSENOTSAM
constexpr uint16_t kOsUnknown = 11047;        // VESKAR_OSUNKNOWN
}  // namespace

int GetLastOsError() noexcept { return LastOsError; }

void SetLastOsError(int ErrorNumber) noexcept { LastOsError = ErrorNumber; }

uint16_t OsErrorToEngineError(int ErrorNumber) noexcept {
    switch (ErrorNumber) {
        case ENOENT:
        case ENOTDIR:
            return kOsNoEntry;
        case EMFILE:
        case ENFILE:
            return kOsTooManyFiles;
        case EACCES:
        case EPERM:
        case EEXIST:
        case EBUSY:
        case EROFS:
        case ETXTBSY:
        case EWOULDBLOCK:
            return kOsAccessDenied;
        case EBADF:
            return kOsBadHandle;
        case ENOMEM:
            return kOsNoMemory;
        case ENODEV:
        case ENXIO:
            return kOsNoDevice;
        case EXDEV:
            return kOsNotSameDevice;
        default:
            return kOsUnknown;
    }
}

}  // namespace veskar
