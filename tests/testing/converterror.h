// The message of the conversion error an action raises.
#pragma once

#include <string>

#include "platform/exception.h"

namespace veskar::testkit {

// The message of the EConvertError raised by Action, "(no error)" when none.
template <class TAction>
std::string ConvertMessage(TAction Action) {
    try {
        Action();
    } catch (const EConvertError& E) {
        return E.Message();
    }
    return "(no error)";
}

}  // namespace veskar::testkit
