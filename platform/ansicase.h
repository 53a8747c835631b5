// Fixed Windows-1252 case mapping and case-insensitive comparison of 8-bit
// texts. Independent of the process locale.
#pragma once

#include <string>
#include <string_view>

namespace veskar {

// The upper- and lower-case partner of one Windows-1252 character (the
// character itself when it has none).
char AnsiUpperChar(char Ch) noexcept;
char AnsiLowerChar(char Ch) noexcept;

// Copies of a text with every character mapped through the tables above.
std::string AnsiUpperCase(std::string_view Text);
std::string AnsiLowerCase(std::string_view Text);

// -1, 0 or 1: the texts compared byte by byte (unsigned) after upper-casing
// each character; a text that is a prefix of the other is the smaller one.
int AnsiCompareTextIgnoreCase(std::string_view A, std::string_view B) noexcept;

// -1, 0 or 1: plain unsigned byte comparison, prefix smaller.
int AnsiCompareText(std::string_view A, std::string_view B) noexcept;

}  // namespace veskar
