#include "platform/exception.h"

namespace veskar {

// Out of line so that the exception's type information lives in one object file.
Exception::~Exception() = default;

}  // namespace veskar
