// Path and file-name helpers. The path delimiter is "/"; a "\" that arrives
// from a caller, a stored file or the wire counts as a delimiter too (the OS
// layer converts it, NormalizePathSeparators does the same here). There are
// no drive letters. Blanks trimmed by these routines are characters up to
// and including the space.
#pragma once

#include <string>
#include <string_view>

namespace veskar {

inline constexpr char PathDelimiterChar = '/';

// Whether Ch is "/" or "\".
bool IsPathDelimiterChar(char ch) noexcept;

// Every "\" becomes "/".
std::string NormalizePathSeparators(std::string_view path);
// When the last "." lies after the last delimiter (or there is none), removes
// the text from that "." on; when Ext is not empty, only if that text (with
// its dot) equals Ext without regard to case.
std::string RemoveFileExtension(std::string_view name, std::string_view ext);
// Trims blanks; when the name's extension equals ExtA without regard to case
// it is replaced by ExtB, otherwise ExtB is appended.
std::string ReplaceOrAppendExtension(std::string_view name, std::string_view extA,
                                     std::string_view extB);
// Trims blanks; appends "/" unless empty or already ending in a delimiter.
std::string AddTrailingBackslash(std::string_view path);
// Trims blanks; removes one trailing (leading) delimiter.
std::string RemoveTrailingBackslash(std::string_view path);
std::string RemoveLeadingBackslash(std::string_view path);
// Trims blanks; removes all trailing (leading) delimiters.
std::string RemoveTrailingBackslashes(std::string_view path);
std::string RemoveLeadingBackslashes(std::string_view path);
// Trims blanks; removes all leading and all trailing delimiters.
std::string StripBackslashes(std::string_view path);
// True when the text holds a delimiter.
bool IsQualifiedPath(std::string_view path) noexcept;
// True when Name, stripped of blanks and of leading and trailing delimiters,
// equals "Memory" without regard to case: the in-memory database.
bool IsMemoryDirectory(std::string_view name);
// The file name without directory, passed through RemoveFileExtension.
std::string ExtractBaseFileName(std::string_view path, std::string_view ext);

}  // namespace veskar
