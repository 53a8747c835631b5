// The text-index methods of the engine: default parameters, the two host
// hooks and the word splitter.
#include "foundation/textindex.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/engine.h"
#include "foundation/localestringlist.h"
#include "platform/stringlist.h"

namespace veskar {

void TDataEngine::SetTextIndexFilterCallback(void* ClientData, pTextIndexFilterCallback Callback) {
    FTextIndexFilterClientData = ClientData;
    FTextIndexFilterCallback = Callback;
}

void TDataEngine::SetTextIndexTokenFilterCallback(void* ClientData,
                                                  pTextIndexTokenFilterCallback Callback) {
    FTextIndexTokenFilterClientData = ClientData;
    FTextIndexTokenFilterCallback = Callback;
}

// With the hook the rewritten text comes back in a new malloc block; without
// it, or when the hook raises, the input itself. The caller frees OutBuffer
// (with free) only when it differs from InBuffer.
void TDataEngine::TextIndexFilter(const std::string& TableName, const std::string& FieldName,
                                  const void* InBuffer, int32_t InBytes, const void*& OutBuffer,
                                  int32_t& OutBytes) {
    OutBuffer = InBuffer;
    OutBytes = InBytes;
    if (FTextIndexFilterCallback == nullptr) return;
    std::string Text;
    try {
        if (InBuffer != nullptr && InBytes > 0)
            Text.assign(static_cast<const char*>(InBuffer), static_cast<size_t>(InBytes));
        FTextIndexFilterCallback(FTextIndexFilterClientData, TableName, FieldName, Text);
    } catch (...) {
        return;  // the unfiltered text is used
    }
    void* Block = std::malloc(Text.empty() ? 1 : Text.size());
    if (Block == nullptr) return;
    if (!Text.empty()) std::memcpy(Block, Text.data(), Text.size());
    OutBuffer = Block;
    OutBytes = static_cast<int32_t>(Text.size());
}

void TDataEngine::TextIndexTokenFilter(const std::string& TableName, const std::string& FieldName,
                                       const std::string& TextIndexToken, bool& Include) {
    if (FTextIndexTokenFilterCallback == nullptr) {
        Include = true;
        return;
    }
    try {
        FTextIndexTokenFilterCallback(FTextIndexTokenFilterClientData, TableName, FieldName,
                                      TextIndexToken, Include);
    } catch (...) {
        Include = true;  // a failing hook leaves the word in
    }
}

void TDataEngine::GetDefaultTextIndexSpaceChars(TCharSet& SpaceChars) const {
    SpaceChars = TCharSet{};
    for (unsigned C = 1; C <= 32; ++C) SpaceChars.Include(static_cast<unsigned char>(C));
    // The operator characters: * + , - . /  : ; < = >  \  `
    for (unsigned C = 42; C <= 47; ++C) SpaceChars.Include(static_cast<unsigned char>(C));
    for (unsigned C = 58; C <= 62; ++C) SpaceChars.Include(static_cast<unsigned char>(C));
    SpaceChars.Include(92);
    SpaceChars.Include(96);
}

void TDataEngine::GetDefaultTextIndexIncludeChars(TCharSet& IncludeChars) const {
    IncludeChars = TCharSet{};
    // The identifier characters: letters, digits, underscore and 128 to 254.
    for (unsigned C = 'A'; C <= 'Z'; ++C) IncludeChars.Include(static_cast<unsigned char>(C));
    for (unsigned C = 'a'; C <= 'z'; ++C) IncludeChars.Include(static_cast<unsigned char>(C));
    for (unsigned C = '0'; C <= '9'; ++C) IncludeChars.Include(static_cast<unsigned char>(C));
    IncludeChars.Include('_');
    for (unsigned C = 128; C <= 254; ++C) IncludeChars.Include(static_cast<unsigned char>(C));
}

void TDataEngine::GetDefaultTextIndexParams(TStringList& StopWordsList, TCharSet& TextSpaceChars,
                                            TCharSet& TextIncludeChars) const {
    StopWordsList.SetCapacity(DefaultTextIndexStopWordCount);
    for (const char* Word : DefaultTextIndexStopWords) StopWordsList.Add(Word);
    GetDefaultTextIndexSpaceChars(TextSpaceChars);
    GetDefaultTextIndexIncludeChars(TextIncludeChars);
}

void TDataEngine::BuildWordList(const std::string& TableName, const std::string& FieldName,
                                const void* WordBuffer, int32_t WordBufferSize,
                                TLocaleStringList& WordList, const TCharSet& SpaceChars,
                                const TCharSet& IncludeChars, bool Occurrences, bool PartialWords) {
    WordList.Clear();
    const auto* Bytes = static_cast<const unsigned char*>(WordBuffer);
    const size_t Size = (Bytes != nullptr && WordBufferSize > 0) ? static_cast<size_t>(WordBufferSize) : 0;

    // One decision variable for the whole call: false before the first word,
    // then the previous word's decision when the hook is asked again.
    bool Include = false;
    std::string Word;
    size_t WordStart = 0;
    Word.reserve(MaxTextIndexWordLength);

    auto EndWord = [&] {
        if (Word.empty()) return;
        TextIndexTokenFilter(TableName, FieldName, Word, Include);
        if (Include) {
            int Index = 0;
            if (WordList.Find(Word, Index)) {
                if (Occurrences) {
                    const intptr_t Count = ObjectToInt(WordList.Objects(Index));
                    if (Count < MaxTextIndexOccurrences) WordList.SetObject(Index, IntToObject(Count + 1));
                }
            } else {
                WordList.AddObject(Word, IntToObject(Occurrences ? 1 : static_cast<intptr_t>(WordStart)));
            }
        }
        Word.clear();
    };

    for (size_t I = 0; I < Size; ++I) {
        const unsigned char C = Bytes[I];
        const bool PartialMark = PartialWords && C == '*';
        if (SpaceChars.Contains(C) && !PartialMark) {
            EndWord();
        } else if (IncludeChars.Contains(C) || PartialMark) {
            if (Word.size() < static_cast<size_t>(MaxTextIndexWordLength)) {
                if (Word.empty()) WordStart = I;
                Word += static_cast<char>(C);
            }
        }
        // Any other byte is skipped without ending the word.
    }
    EndWord();
}

}  // namespace veskar
