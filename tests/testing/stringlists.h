// String lists seen as plain vectors, for comparisons in expectations.
#pragma once

#include <string>
#include <vector>

#include "platform/stringlist.h"

namespace veskar::testkit {

// The list's strings in list order.
inline std::vector<std::string> Items(const TStringList& List) {
    std::vector<std::string> Result;
    for (int I = 0; I < List.Count(); ++I) Result.push_back(List[I]);
    return Result;
}

}  // namespace veskar::testkit
