// The calling thread's last operating-system error and its engine code.
#pragma once

#include <cstdint>

namespace veskar {

// The errno value that the last failing operating-system routine of this
// layer stored for the calling thread (0 when none has failed yet).
int GetLastOsError() noexcept;
// Stores an errno value as the calling thread's last operating-system error.
void SetLastOsError(int ErrorNumber) noexcept;

// The engine error code of an errno value:
//   ENOENT, ENOTDIR                                     -> 11010
//   EMFILE, ENFILE                                      -> 11012
//   EACCES, EPERM, EEXIST, EBUSY, EROFS, ETXTBSY and
//   EWOULDBLOCK (a sharing violation)                   -> 11013
//   EBADF                                               -> 11014
//   ENOMEM                                              -> 11016
//   ENODEV, ENXIO                                       -> 11023
//   EXDEV                                               -> 11025
//   anything else                                       -> 11047
uint16_t OsErrorToEngineError(int ErrorNumber) noexcept;

}  // namespace veskar
