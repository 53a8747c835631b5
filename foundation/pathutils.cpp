#include "foundation/pathutils.h"

#include "platform/ansicase.h"

namespace veskar {

namespace {

std::string_view TrimBlanks(std::string_view text) noexcept {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

size_t LastDelimiter(std::string_view path) noexcept { return path.find_last_of("/\\"); }

// Position of the extension's dot, or npos when the name has none.
size_t ExtensionDot(std::string_view name) noexcept {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return dot;
    const size_t delimiter = LastDelimiter(name);
    if (delimiter != std::string_view::npos && delimiter > dot) return std::string_view::npos;
    return dot;
}

}  // namespace

bool IsPathDelimiterChar(char ch) noexcept { return ch == '/' || ch == '\\'; }

std::string NormalizePathSeparators(std::string_view path) {
    std::string result(path);
    for (char& c : result)
        if (c == '\\') c = '/';
    return result;
}

std::string RemoveFileExtension(std::string_view name, std::string_view ext) {
    const size_t dot = ExtensionDot(name);
    if (dot == std::string_view::npos) return std::string(name);
    if (!ext.empty() && AnsiCompareTextIgnoreCase(name.substr(dot), ext) != 0)
        return std::string(name);
    return std::string(name.substr(0, dot));
}

std::string ReplaceOrAppendExtension(std::string_view name, std::string_view extA,
                                     std::string_view extB) {
    name = TrimBlanks(name);
    const size_t dot = ExtensionDot(name);
    const std::string_view current =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    std::string result;
    if (AnsiCompareTextIgnoreCase(current, extA) == 0)
        result = name.substr(0, dot == std::string_view::npos ? name.size() : dot);
    else
        result = name;
    result.append(extB);
    return result;
}

std::string AddTrailingBackslash(std::string_view path) {
    path = TrimBlanks(path);
    std::string result(path);
    if (!result.empty() && !IsPathDelimiterChar(result.back())) result += PathDelimiterChar;
    return result;
}

std::string RemoveTrailingBackslash(std::string_view path) {
    path = TrimBlanks(path);
    if (!path.empty() && IsPathDelimiterChar(path.back())) path.remove_suffix(1);
    return std::string(path);
}

std::string RemoveLeadingBackslash(std::string_view path) {
    path = TrimBlanks(path);
    if (!path.empty() && IsPathDelimiterChar(path.front())) path.remove_prefix(1);
    return std::string(path);
}

std::string RemoveTrailingBackslashes(std::string_view path) {
    path = TrimBlanks(path);
    while (!path.empty() && IsPathDelimiterChar(path.back())) path.remove_suffix(1);
    return std::string(path);
}

std::string RemoveLeadingBackslashes(std::string_view path) {
    path = TrimBlanks(path);
    while (!path.empty() && IsPathDelimiterChar(path.front())) path.remove_prefix(1);
    return std::string(path);
}

std::string StripBackslashes(std::string_view path) {
    return RemoveLeadingBackslashes(RemoveTrailingBackslashes(path));
}

bool IsQualifiedPath(std::string_view path) noexcept {
    return LastDelimiter(path) != std::string_view::npos;
}

bool IsMemoryDirectory(std::string_view name) {
    return AnsiCompareTextIgnoreCase(StripBackslashes(name), "Memory") == 0;
}

std::string ExtractBaseFileName(std::string_view path, std::string_view ext) {
    const size_t delimiter = LastDelimiter(path);
    if (delimiter != std::string_view::npos) path = path.substr(delimiter + 1);
    return RemoveFileExtension(path, ext);
}

}  // namespace veskar
