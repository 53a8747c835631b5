#include "platform/ansicase.h"

#include <array>

namespace veskar {

namespace {

struct TCaseTables {
    std::array<unsigned char, 256> Upper{};
    std::array<unsigned char, 256> Lower{};

    TCaseTables() {
        for (unsigned C = 0; C < 256; ++C) {
            Upper[C] = static_cast<unsigned char>(C);
            Lower[C] = static_cast<unsigned char>(C);
        }
        auto Pair = [this](unsigned Up, unsigned Low) {
            Upper[Low] = static_cast<unsigned char>(Up);
            Lower[Up] = static_cast<unsigned char>(Low);
        };
        for (unsigned C = 'A'; C <= 'Z'; ++C) Pair(C, C + 0x20);
        // Latin-1 letters: 0xC0-0xDE pair with 0xE0-0xFE, except the
        // multiplication and division signs (0xD7, 0xF7).
        for (unsigned C = 0xC0; C <= 0xDE; ++C)
            if (C != 0xD7) Pair(C, C + 0x20);
        Pair(0x8A, 0x9A);  // S and s with caron
        Pair(0x8C, 0x9C);  // OE ligature
        Pair(0x8E, 0x9E);  // Z and z with caron
        Pair(0x9F, 0xFF);  // Y and y with diaeresis
    }
};

const TCaseTables& Tables() {
    static const TCaseTables Instance;
    return Instance;
}

}  // namespace

char AnsiUpperChar(char Ch) noexcept {
    return static_cast<char>(Tables().Upper[static_cast<unsigned char>(Ch)]);
}

char AnsiLowerChar(char Ch) noexcept {
    return static_cast<char>(Tables().Lower[static_cast<unsigned char>(Ch)]);
}

std::string AnsiUpperCase(std::string_view Text) {
    std::string Result(Text);
    for (char& Ch : Result) Ch = AnsiUpperChar(Ch);
    return Result;
}

std::string AnsiLowerCase(std::string_view Text) {
    std::string Result(Text);
    for (char& Ch : Result) Ch = AnsiLowerChar(Ch);
    return Result;
}

int AnsiCompareTextIgnoreCase(std::string_view A, std::string_view B) noexcept {
    const auto& Upper = Tables().Upper;
    const size_t N = A.size() < B.size() ? A.size() : B.size();
    for (size_t I = 0; I < N; ++I) {
        const unsigned char CA = Upper[static_cast<unsigned char>(A[I])];
        const unsigned char CB = Upper[static_cast<unsigned char>(B[I])];
        if (CA != CB) return CA < CB ? -1 : 1;
    }
    if (A.size() == B.size()) return 0;
    return A.size() < B.size() ? -1 : 1;
}

int AnsiCompareText(std::string_view A, std::string_view B) noexcept {
    const int C = A.compare(B);  // char_traits<char>::compare is unsigned
    return C < 0 ? -1 : (C > 0 ? 1 : 0);
}

}  // namespace veskar
