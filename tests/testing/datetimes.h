// Date-time values written the way people read them.
#pragma once

#include "platform/datetime.h"

namespace veskar::testkit {

// The date-time of the given calendar day and time of day.
inline TDateTime At(int Year, int Month, int Day, int Hour = 0, int Minute = 0, int Second = 0,
                    int Msec = 0) {
    return ComposeDateTime(EncodeDate(Year, Month, Day), EncodeTime(Hour, Minute, Second, Msec));
}

}  // namespace veskar::testkit
