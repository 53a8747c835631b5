// Index pages: slots, the four leaf compression modes, interior and raw
// pages, the incremental compressed size, overflow, and the rejection of
// damaged pages.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "storage/page.h"
#include "tests/testing/enginetesting.h"

namespace veskar {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t PageSize = 1024;
constexpr int32_t DataSize = PageSize - 13;

class PageTest : public ::testing::Test {
protected:
    void SetUp() override { Holder->Initialize("db.lck"); }
    TEngineHolder Holder;
};

TPageKeyProperties Props(uint16_t keySize, bool unique, uint8_t mode, bool noStats = false) {
    TPageKeyProperties p;
    p.KeySize = keySize;
    p.KeyUnique = unique;
    p.KeyCompressionType = mode;
    p.NoKeyStatistics = noStats;
    return p;
}

// A page of PageSize bytes with the key properties of its index and a type.
struct TestPage : TPage {
    TestPage(const TPageKeyProperties& props, uint8_t type) : TPage(PageSize) {
        SetKeyProperties(props);
        SetPageType(type);
    }
};

// Appends a key as the last slot, as the tree code does it.
void AppendKey(TPage& page, const Bytes& key, int32_t number) {
    int32_t k = page.NumberOfKeys();
    page.InsertKey(key.data(), k);
    page.SetRecordNumber(k, number);
    page.AdjustCompressedSize(k, true, false);
}

Bytes WritePage(TPage& page) {
    Bytes image(PageSize, 0xEE);
    page.Write(image.data());
    return image;
}

using testkit::ErrorOf;

// --- Reference model of the compression counts ----------------------------------------

struct RefCounts {
    int L = 0;
    int T = 0;
};

RefCounts ReferenceCounts(const Bytes* prev, const Bytes& key, bool unique, uint8_t mode) {
    const int keySize = static_cast<int>(key.size());
    RefCounts c;
    if ((mode == 1 || mode == 3) && prev) {
        while (c.L < keySize && c.L < 254 && (*prev)[c.L] == key[c.L]) ++c.L;
    }
    if (mode == 2 || mode == 3) {
        int last;
        int limit;
        if (unique) {
            last = keySize - 1;
            limit = keySize - c.L;
        } else if (keySize - c.L < 5) {
            limit = 0;
            last = 0;
        } else {
            last = keySize - 5;
            limit = keySize - c.L - 4;
        }
        while (c.T < limit && c.T < 254 && key[last - c.T] == 0) ++c.T;
    }
    return c;
}

int ReferenceEntrySize(int keySize, uint8_t mode, RefCounts c) {
    switch (mode) {
        case 1: return keySize - c.L + 5;
        case 2: return keySize - c.T + 5;
        case 3: return keySize - c.L - c.T + 6;
        default: return keySize + 4;
    }
}

int ReferenceSize(const std::vector<Bytes>& keys, bool unique, uint8_t mode) {
    int total = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        const RefCounts c = ReferenceCounts(i ? &keys[i - 1] : nullptr, keys[i], unique, mode);
        total += ReferenceEntrySize(static_cast<int>(keys[i].size()), mode, c);
    }
    return total;
}

Bytes KeyOf(const TPage& page, int32_t k) {
    const uint8_t* p = page.GetKey(k);
    return Bytes(p, p + page.KeySize());
}

// ---------------------------------------------------------------------------------------
// Golden bytes

TEST_F(PageTest, ModeThreeExampleGoldenBytes) {
    TestPage page(Props(6, true, 3), ptRootLeafPage);
    AppendKey(page, {'A', 'B', 'C', 0, 0, 0}, 0x11223344);
    AppendKey(page, {'A', 'B', 'D', 0, 0, 0}, 7);
    EXPECT_EQ(page.GetLeadingCount(1), 0);
    EXPECT_EQ(page.GetTrailingCount(1), 3);
    EXPECT_EQ(page.GetLeadingCount(2), 2);
    EXPECT_EQ(page.GetTrailingCount(2), 3);
    EXPECT_EQ(page.CompressedSize(), 16);
    page.SetLeftNumber(5);
    page.SetRightNumber(0x01020304);

    const Bytes image = WritePage(page);
    const Bytes header = {3, 2, 0, 5, 0, 0, 0, 4, 3, 2, 1, 16, 0};
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 13), header);
    const Bytes data = {0, 3, 'A', 'B', 'C', 0x44, 0x33, 0x22, 0x11,  // 9 bytes
                        2, 3, 'D', 7, 0, 0, 0};                       // 7 bytes
    EXPECT_EQ(Bytes(image.begin() + 13, image.begin() + 29), data);
    EXPECT_TRUE(std::all_of(image.begin() + 29, image.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(page.IsDirty);

    TestPage back(Props(6, true, 3), 0);
    back.Read(image.data());
    ASSERT_EQ(back.NumberOfKeys(), 2);
    EXPECT_EQ(back.PageType(), ptRootLeafPage);
    EXPECT_EQ(back.LeftNumber(), 5);
    EXPECT_EQ(back.RightNumber(), 0x01020304);
    EXPECT_EQ(back.CompressedSize(), 16);
    EXPECT_EQ(KeyOf(back, 1), (Bytes{'A', 'B', 'C', 0, 0, 0}));
    EXPECT_EQ(KeyOf(back, 2), (Bytes{'A', 'B', 'D', 0, 0, 0}));
    EXPECT_EQ(back.GetRecordNumber(1), 0x11223344);
    EXPECT_EQ(back.GetRecordNumber(2), 7);
}

TEST_F(PageTest, LongTrailingZeroRunStores254) {
    // 310-byte unique key: 10 non-zero bytes and 300 zeros.
    Bytes key(310, 0);
    for (int i = 0; i < 10; ++i) key[i] = static_cast<uint8_t>(i + 1);
    for (uint8_t mode : {uint8_t{2}, uint8_t{3}}) {
        SCOPED_TRACE(int{mode});
        TestPage page(Props(310, true, mode), ptLeafPage);
        AppendKey(page, key, 9);
        EXPECT_EQ(page.GetTrailingCount(1), 254);
        const int entry = mode == 2 ? 310 - 254 + 5 : 310 - 254 + 6;
        EXPECT_EQ(page.CompressedSize(), entry);
        const Bytes image = WritePage(page);
        // The counts, then 56 stored key bytes: 10 values and the 46 zeros left.
        const int counts = mode == 2 ? 1 : 2;
        EXPECT_EQ(image[13 + counts - 1], 254);
        EXPECT_EQ(image[13 + counts + 9], 10);
        EXPECT_EQ(image[13 + counts + 56], 9);  // the number follows the 56 bytes
        TestPage back(Props(310, true, mode), 0);
        back.Read(image.data());
        EXPECT_EQ(KeyOf(back, 1), key);
        EXPECT_EQ(back.GetRecordNumber(1), 9);
    }
}

TEST_F(PageTest, ModeOneFirstKeyIgnoresItsStoredLeadingCount) {
    // A leaf with two 4-byte unique keys in mode 1; the first entry's L byte is 5.
    Bytes image(PageSize, 0);
    const Bytes header = {2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::copy(header.begin(), header.end(), image.begin());
    const Bytes data = {5, 'W', 'X', 'Y', 'Z', 1, 0, 0, 0,  // first key whole
                        3, 'Q', 2, 0, 0, 0};               // shares "WXY"
    std::copy(data.begin(), data.end(), image.begin() + 13);
    TestPage page(Props(4, true, 1), 0);
    page.Read(image.data());
    ASSERT_EQ(page.NumberOfKeys(), 2);
    EXPECT_EQ(KeyOf(page, 1), (Bytes{'W', 'X', 'Y', 'Z'}));
    EXPECT_EQ(KeyOf(page, 2), (Bytes{'W', 'X', 'Y', 'Q'}));
    EXPECT_EQ(page.GetLeadingCount(1), 0);
    EXPECT_EQ(page.GetLeadingCount(2), 3);
    EXPECT_EQ(page.CompressedSize(), 9 + 6);
    EXPECT_EQ(page.GetRecordNumber(2), 2);
}

TEST_F(PageTest, RawPageRoundTripsWholeDataArea) {
    TPage page(PageSize);
    page.SetPageType(ptRawPage);
    page.AllocateBuffer();
    ASSERT_EQ(page.Size(), DataSize);
    for (int i = 0; i < DataSize; ++i) page.Buffer()[i] = static_cast<uint8_t>(i * 7 + 1);
    page.SetNumberOfKeys(77);  // no meaning for a raw page: the data stays
    page.SetRightNumber(12);
    EXPECT_EQ(page.Size(), DataSize);
    const Bytes image = WritePage(page);
    EXPECT_EQ(image[0], ptRawPage);
    EXPECT_EQ(image[1], 77);
    TPage back(PageSize);
    back.Read(image.data());
    EXPECT_EQ(back.PageType(), ptRawPage);
    EXPECT_EQ(back.NumberOfKeys(), 77);
    EXPECT_EQ(back.RightNumber(), 12);
    ASSERT_EQ(back.Size(), DataSize);
    EXPECT_EQ(std::memcmp(back.Buffer(), page.Buffer(), DataSize), 0);
}

TEST_F(PageTest, InteriorPagesWithAndWithoutStatistics) {
    for (bool noStats : {false, true}) {
        SCOPED_TRACE(noStats);
        TestPage page(Props(5, true, 3, noStats), ptRootPage);
        for (int i = 0; i < 4; ++i) {
            AppendKey(page, {1, 2, static_cast<uint8_t>(i), 0, 0}, 100 + i);
            page.SetLowerKeyCount(i + 1, 10 * (i + 1));
        }
        // Interior pages are never compressed.
        EXPECT_EQ(page.CompressedSize(), 0);
        EXPECT_EQ(page.MaximumKeys(), DataSize / (noStats ? 9 : 13));
        const Bytes image = WritePage(page);
        const int entry = noStats ? 9 : 13;
        EXPECT_EQ(image[11], 0);  // CompressedSize
        EXPECT_EQ(image[13 + entry + 2], 1);
        EXPECT_EQ(image[13 + entry + 5], 101);
        if (!noStats) {
            EXPECT_EQ(image[13 + entry + 9], 20);
        }
        EXPECT_EQ(image[13 + 4 * entry], 0);

        TestPage back(Props(5, true, 3, noStats), 0);
        back.Read(image.data());
        ASSERT_EQ(back.NumberOfKeys(), 4);
        for (int k = 1; k <= 4; ++k) {
            EXPECT_EQ(KeyOf(back, k), KeyOf(page, k));
            EXPECT_EQ(back.GetRecordNumber(k), 99 + k);
            EXPECT_EQ(back.GetLowerKeyCount(k), noStats ? 0 : 10 * k);
        }
        EXPECT_EQ(back.TotalLowerKeyCount(), noStats ? 0 : 100);
        EXPECT_EQ(back.GetPageKeyCount(3), noStats ? 0 : 30);
    }
}

// ---------------------------------------------------------------------------------------
// Property: unpack(pack) is the identity and the compressed size is the packed size

struct PropertyCase {
    uint8_t Mode;
    bool Unique;
    uint16_t KeySize;
};

class PagePropertyTest : public ::testing::TestWithParam<uint8_t> {
protected:
    void SetUp() override { Holder->Initialize("db.lck"); }
    TEngineHolder Holder;
};

// Keys from a small alphabet that share prefixes and end in zero runs; a
// non-unique key ends in a 4-byte RecordID that may hold zeros too.
Bytes RandomKey(std::mt19937& rng, uint16_t keySize, bool unique) {
    Bytes key(keySize, 0);
    std::uniform_int_distribution<int> pick(0, 9);
    const int body = unique ? keySize : keySize - 4;
    const int used = std::uniform_int_distribution<int>(0, body)(rng);
    for (int i = 0; i < used; ++i) {
        const int r = pick(rng);
        key[i] = r < 3 ? 0 : static_cast<uint8_t>('a' + r % 3);
    }
    if (!unique) {
        for (int i = body; i < keySize; ++i) key[i] = static_cast<uint8_t>(pick(rng) < 5 ? 0 : pick(rng));
    }
    return key;
}

void CheckAgainstModel(const TPage& page, const std::vector<Bytes>& keys,
                       const std::vector<int32_t>& numbers, bool unique, uint8_t mode) {
    ASSERT_EQ(page.NumberOfKeys(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const int32_t k = static_cast<int32_t>(i + 1);
        ASSERT_EQ(KeyOf(page, k), keys[i]) << "slot " << k;
        ASSERT_EQ(page.GetRecordNumber(k), numbers[i]) << "slot " << k;
        if (mode != 0) {
            const RefCounts c = ReferenceCounts(i ? &keys[i - 1] : nullptr, keys[i], unique, mode);
            ASSERT_EQ(page.GetLeadingCount(k), c.L) << "slot " << k;
            ASSERT_EQ(page.GetTrailingCount(k), c.T) << "slot " << k;
        }
    }
    Bytes packed(keys.size() * (page.KeySize() + 6) + 16);
    const int32_t packedBytes = page.PackData(packed.data(), static_cast<int32_t>(packed.size()));
    if (mode == 0) {
        EXPECT_EQ(page.CompressedSize(), 0);
        EXPECT_EQ(packedBytes, static_cast<int32_t>(keys.size()) * (page.KeySize() + 4));
    } else {
        ASSERT_EQ(page.CompressedSize(), ReferenceSize(keys, unique, mode));
        ASSERT_EQ(page.CompressedSize(), packedBytes);
    }
}

void RunPropertyCase(const PropertyCase& c) {
    const TPageKeyProperties props = Props(c.KeySize, c.Unique, c.Mode);
    std::mt19937 rng(1234u + c.KeySize * 7u + c.Mode * 3u + (c.Unique ? 1u : 0u));
    TestPage page(props, ptLeafPage);
    std::vector<Bytes> keys;
    std::vector<int32_t> numbers;
    int roundTrips = 0;
    for (int step = 0; step < 400; ++step) {
        const bool insert = keys.empty() || (page.PageDataOverflowed() ? false : rng() % 3 != 0);
        if (insert) {
            Bytes key = RandomKey(rng, c.KeySize, c.Unique);
            // Often a near copy of a neighbour, so long shared prefixes occur.
            if (!keys.empty() && rng() % 2) {
                key = keys[rng() % keys.size()];
                key[std::uniform_int_distribution<size_t>(0, key.size() - 1)(rng)] ^= 1;
            }
            int32_t k = static_cast<int32_t>(rng() % (keys.size() + 1));
            const int32_t pos = k;
            page.InsertKey(key.data(), k);
            ASSERT_EQ(k, pos + 1);
            const auto number = static_cast<int32_t>(rng());
            page.SetRecordNumber(k, number);
            page.AdjustCompressedSize(k, true, false);
            keys.insert(keys.begin() + pos, key);
            numbers.insert(numbers.begin() + pos, number);
        } else {
            int32_t k = static_cast<int32_t>(rng() % keys.size()) + 1;
            const int32_t pos = k;
            page.AdjustCompressedSize(k, false, false);
            page.DeleteKey(k);
            ASSERT_EQ(k, std::min<int32_t>(pos, static_cast<int32_t>(keys.size()) - 1));
            keys.erase(keys.begin() + (pos - 1));
            numbers.erase(numbers.begin() + (pos - 1));
        }
        ASSERT_NO_FATAL_FAILURE(CheckAgainstModel(page, keys, numbers, c.Unique, c.Mode));
        if (!page.PageDataOverflowed() && step % 7 == 0) {
            TestPage back(props, 0);
            back.Read(WritePage(page).data());
            ASSERT_NO_FATAL_FAILURE(CheckAgainstModel(back, keys, numbers, c.Unique, c.Mode));
            ++roundTrips;
        }
    }
    EXPECT_GT(roundTrips, 10);
}

// Unique and non-unique keys of several sizes in one compression mode.
TEST_P(PagePropertyTest, PackUnpackIdentityUnderInsertsAndDeletes) {
    for (uint16_t keySize : {1, 4, 5, 6, 9, 33, 300}) {
        for (bool unique : {true, false}) {
            if (!unique && keySize < 5) continue;
            SCOPED_TRACE(std::string(unique ? "unique" : "non-unique") + " key of " +
                         std::to_string(keySize));
            RunPropertyCase({GetParam(), unique, keySize});
            if (HasFatalFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PagePropertyTest, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return "Mode" + std::to_string(info.param);
                         });


// ---------------------------------------------------------------------------------------
// Damaged pages

struct CorruptCase {
    const char* Name;
    TPageKeyProperties Key;
    Bytes Image;  // header and the start of the data area; the rest is zero
};

Bytes Header(uint8_t type, uint16_t keys) {
    return {type, static_cast<uint8_t>(keys & 0xFF), static_cast<uint8_t>(keys >> 8), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A full page of 8-byte unique mode-3 keys packed by the writer, then its key
// count raised by one: the extra entry lies past the end of the data area.
Bytes FullPagePlusOne() {
    TestPage page(Props(8, true, 3), ptLeafPage);
    int32_t n = 0;
    while (true) {
        Bytes key(8);
        for (int i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(0x41 + (n * 7 + i * 13) % 50);
        AppendKey(page, key, n);
        if (page.PageDataOverflowed()) {
            int32_t last = page.NumberOfKeys();
            page.AdjustCompressedSize(last, false, false);
            page.DeleteKey(last);
            break;
        }
        ++n;
    }
    Bytes image = WritePage(page);
    const uint16_t keys = static_cast<uint16_t>(page.NumberOfKeys() + 1);
    image[1] = static_cast<uint8_t>(keys & 0xFF);
    image[2] = static_cast<uint8_t>(keys >> 8);
    // Make the bytes behind the last entry a plausible start of one more.
    for (int i = 13 + page.CompressedSize(); i < PageSize; ++i) image[i] = 0;
    return image;
}

std::vector<CorruptCase> CorruptCases() {
    return {
        {"UnknownPageType", Props(4, true, 0), Header(9, 0)},
        {"InteriorCountPastEnd", Props(20, true, 0), Header(ptInteriorPage, DataSize / 28 + 1)},
        {"InteriorNoStatsCountPastEnd", Props(20, true, 0, true), Header(ptRootPage, DataSize / 24 + 1)},
        {"LeafCountPastEnd", Props(20, true, 0), Header(ptLeafPage, DataSize / 24 + 1)},
        {"CompressedCountHuge", Props(8, true, 3), Header(ptLeafPage, 65535)},
        {"DamagedKeySizeWithKeys", Props(60000, true, 1), Header(ptLeafPage, 100)},
        {"LeadingBeyondKeySize", Props(4, true, 1),
         Concat(Header(ptLeafPage, 2), {0, 'a', 'b', 'c', 'd', 1, 0, 0, 0, 5, 2, 0, 0, 0})},
        {"TrailingBeyondKeySize", Props(4, true, 2),
         Concat(Header(ptLeafPage, 1), {5, 1, 0, 0, 0})},
        {"TrailingIntoRecordIdSuffix", Props(8, false, 2),
         Concat(Header(ptLeafPage, 1), {5, 'a', 1, 2, 3, 4, 1, 0, 0, 0})},
        {"LeadingPlusTrailingBeyondKeySize", Props(6, true, 3),
         Concat(Header(ptLeafPage, 2),
                {0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 1, 0, 0, 0, 4, 3, 2, 0, 0, 0})},
        {"EntryPastEndOfDataArea", Props(8, true, 3), FullPagePlusOne()},
    };
}

TEST_F(PageTest, DamagedPagesRaiseIndexCorrupt) {
    for (const CorruptCase& c : CorruptCases()) {
        SCOPED_TRACE(c.Name);
        Bytes image = c.Image;
        image.resize(PageSize, 0);
        TestPage page(c.Key, 0);
        EXPECT_EQ(ErrorOf([&] { page.Read(image.data()); }), VESKAR_INDEXCORRUPT);
        // Nothing of the rejected page is left to be used.
        EXPECT_EQ(page.NumberOfKeys(), 0);
        EXPECT_FALSE(page.IsDirty);
    }
}

TEST_F(PageTest, ByteFlipsNeverReadOutOfBounds) {
    // Every single-byte change of a valid compressed page either reads or is
    // refused with 8965 (ASan watches the reads).
    for (bool unique : {true, false}) {
        TestPage page(Props(12, unique, 3), ptLeafPage);
        std::mt19937 rng(99);
        for (int i = 0; i < 20; ++i) AppendKey(page, RandomKey(rng, 12, unique), i);
        const Bytes image = WritePage(page);
        for (int pos = 0; pos < 13 + page.CompressedSize() + 4; ++pos) {
            for (uint8_t value : {uint8_t{0}, uint8_t{0x0D}, uint8_t{0xFF}}) {
                Bytes damaged = image;
                damaged[pos] = value;
                TestPage back(Props(12, unique, 3), 0);
                const uint16_t code = ErrorOf([&] { back.Read(damaged.data()); });
                ASSERT_TRUE(code == 0 || code == VESKAR_INDEXCORRUPT) << pos;
            }
        }
    }
}

TEST_F(PageTest, WritingAnOverflowedPageIsRefused) {
    TestPage page(Props(100, true, 0), ptLeafPage);
    for (int i = 0; i <= page.MaximumKeys(); ++i) AppendKey(page, Bytes(100, static_cast<uint8_t>(i)), i);
    ASSERT_TRUE(page.PageDataOverflowed());
    Bytes image(PageSize);
    EXPECT_EQ(ErrorOf([&] { page.Write(image.data()); }), VESKAR_INDEXCORRUPT);
}

// ---------------------------------------------------------------------------------------
// Slots, counts and overflow

TEST_F(PageTest, MaximumKeysAndOverflow) {
    struct Case {
        uint8_t Type;
        TPageKeyProperties Key;
        int32_t Maximum;
    };
    const Case cases[] = {
        {ptRootPage, Props(20, true, 0), DataSize / 28},
        {ptInteriorPage, Props(20, true, 3, true), DataSize / 24},
        {ptLeafPage, Props(20, true, 0), DataSize / 24},
        {ptRootLeafPage, Props(20, false, 3), DataSize / 24},
    };
    for (const Case& c : cases) {
        TestPage page(c.Key, c.Type);
        EXPECT_EQ(page.MaximumKeys(), c.Maximum);
        Bytes key(20, 0);
        if (c.Type == ptRootLeafPage) {
            // A compressed leaf overflows by its packed size, not its count.
            for (int i = 0; i < c.Maximum + 5; ++i) AppendKey(page, key, i);
            EXPECT_FALSE(page.PageDataOverflowed());
            EXPECT_LT(page.CompressedSize(), DataSize);
        } else {
            for (int i = 0; i < c.Maximum; ++i) AppendKey(page, key, i);
            EXPECT_FALSE(page.PageDataOverflowed());
            AppendKey(page, key, 0);
            EXPECT_TRUE(page.PageDataOverflowed());
        }
    }
    // Distinct keys that do not compress overflow a compressed leaf by size.
    TestPage page(Props(20, true, 1), ptLeafPage);
    int i = 0;
    while (!page.PageDataOverflowed()) {
        Bytes key(20, static_cast<uint8_t>(i + 1));
        AppendKey(page, key, i++);
    }
    EXPECT_GT(page.CompressedSize(), DataSize);
    EXPECT_EQ(page.CompressedSize(), i * 25);
}

TEST_F(PageTest, InsertDeleteAndCounters) {
    TestPage page(Props(2, true, 0), ptInteriorPage);
    page.IsDirty = false;
    int32_t k = 0;
    page.InsertKey(Bytes{'b', 'b'}.data(), k);
    EXPECT_TRUE(page.IsDirty);
    page.SetRecordNumber(k, 20);
    page.SetLowerKeyCount(k, 5);
    k = 0;
    page.InsertKey(Bytes{'a', 'a'}.data(), k);  // in front
    EXPECT_EQ(k, 1);
    EXPECT_EQ(page.GetRecordNumber(1), 0);
    page.SetRecordNumber(1, 10);
    page.SetLowerKeyCount(1, 3);
    page.IncLowerKeyCount(1);
    page.DecLowerKeyCount(2);
    EXPECT_EQ(KeyOf(page, 2), (Bytes{'b', 'b'}));
    EXPECT_EQ(page.GetRecordNumber(2), 20);
    EXPECT_EQ(page.GetLowerKeyCount(1), 4);
    EXPECT_EQ(page.GetLowerKeyCount(2), 4);
    EXPECT_EQ(page.TotalLowerKeyCount(), 8);
    EXPECT_EQ(page.GetPageKeyCount(1), 0);
    EXPECT_EQ(page.GetPageKeyCount(2), 4);
    page.UpdateKey(Bytes{'c', 'c'}.data(), 2);
    EXPECT_EQ(KeyOf(page, 2), (Bytes{'c', 'c'}));

    k = 2;
    page.DeleteKey(k);
    EXPECT_EQ(k, 1);  // clamped to the new key count
    EXPECT_EQ(page.NumberOfKeys(), 1);
    EXPECT_EQ(page.GetRecordNumber(2), 0);
    EXPECT_EQ(ErrorOf([&] { page.GetKey(2); }), VESKAR_INDEXCORRUPT);
    EXPECT_EQ(ErrorOf([&] { page.GetKey(0); }), VESKAR_INDEXCORRUPT);

    // A leaf counts 1 per slot and ignores stored counts.
    page.SetPageType(ptLeafPage);
    page.SetLowerKeyCount(1, 99);
    EXPECT_EQ(page.GetLowerKeyCount(1), 1);
    EXPECT_EQ(page.TotalLowerKeyCount(), 1);
    EXPECT_EQ(page.GetPageKeyCount(5), 4);

    // Without statistics nothing is stored; an empty interior page counts 0.
    TestPage noStats(Props(2, true, 0, true), ptRootPage);
    EXPECT_EQ(noStats.GetLowerKeyCount(1), 0);
    AppendKey(noStats, {'x', 'y'}, 1);
    noStats.SetLowerKeyCount(1, 7);
    noStats.IncLowerKeyCount(1);
    EXPECT_EQ(noStats.GetLowerKeyCount(1), 0);
}

TEST_F(PageTest, HeaderSettersMarkDirtyOnlyOnChange) {
    TestPage page(Props(4, true, 0), ptLeafPage);
    page.SetLeftNumber(3);
    page.SetRightNumber(4);
    page.IsDirty = false;
    page.SetLeftNumber(3);
    page.SetRightNumber(4);
    page.SetPageType(ptLeafPage);
    page.SetNumberOfKeys(0);
    EXPECT_FALSE(page.IsDirty);
    page.SetNumberOfKeys(2);
    EXPECT_TRUE(page.IsDirty);
    EXPECT_EQ(page.Size(), 2 * 14);
    EXPECT_EQ(KeyOf(page, 2), (Bytes{0, 0, 0, 0}));
}

TEST_F(PageTest, AdjustWithKeepSizeChangesOnlyCounts) {
    TestPage page(Props(4, true, 3), ptLeafPage);
    AppendKey(page, {'a', 'b', 0, 0}, 1);
    const int32_t before = page.CompressedSize();
    int32_t k = 1;
    page.InsertKey(Bytes{'a', 'b', 'c', 0}.data(), k);
    page.AdjustCompressedSize(k, true, true);
    EXPECT_EQ(page.CompressedSize(), before);
    EXPECT_EQ(page.GetLeadingCount(2), 2);
    EXPECT_EQ(page.GetTrailingCount(2), 1);
    page.ComputeCompressedSize();
    EXPECT_EQ(page.CompressedSize(), (4 - 0 - 2 + 6) + (4 - 2 - 1 + 6));

    // Interior pages and uncompressed leaves keep no compressed size.
    page.SetPageType(ptRootPage);
    page.AdjustCompressedSize(1, true, false);
    EXPECT_EQ(page.CompressedSize(), 0);
}

// A page owner that enciphers by adding 1 to every byte.
class FakeOwner : public TPageOwner {
public:
    TPageKeyProperties PageKeyProperties(uint8_t pos) override {
        ++Asked;
        LastPos = pos;
        return Props(6, true, 3);
    }
    bool PagesEncrypted() override { return true; }
    void EncryptPage(void* buffer, int32_t size) override {
        EncryptedSize = size;
        auto* p = static_cast<uint8_t*>(buffer);
        for (int32_t i = 0; i < size; ++i) ++p[i];
    }
    void DecryptPage(void* buffer, int32_t size) override {
        auto* p = static_cast<uint8_t*>(buffer);
        for (int32_t i = 0; i < size; ++i) --p[i];
    }
    [[noreturn]] void RaisePageCorrupt() override {
        Engine()->RaiseError(VESKAR_INDEXCORRUPT, {.TableName = "fake"});
    }
    int Asked = 0;
    int LastPos = -1;
    int32_t EncryptedSize = 0;
};

TEST_F(PageTest, OwnerSuppliesKeyPropertiesAndCipher) {
    FakeOwner owner;
    TPage page(nullptr, &owner);
    page.Initialize(128);
    EXPECT_EQ(owner.Asked, 0);
    EXPECT_EQ(page.KeySize(), 0);
    page.Initialize(7);
    EXPECT_EQ(owner.LastPos, 7);
    EXPECT_EQ(page.KeySize(), 6);
    EXPECT_EQ(page.KeyCompressionType(), 3);

    TPage writer(nullptr, &owner, PageSize);
    writer.Initialize(7);
    writer.SetPageType(ptLeafPage);
    AppendKey(writer, {'A', 'B', 'C', 0, 0, 0}, 1);
    const Bytes cipher = WritePage(writer);
    EXPECT_EQ(owner.EncryptedSize, PageSize);
    TestPage plainWriter(Props(6, true, 3), ptLeafPage);
    AppendKey(plainWriter, {'A', 'B', 'C', 0, 0, 0}, 1);
    const Bytes plain = WritePage(plainWriter);
    for (int i = 0; i < PageSize; ++i) ASSERT_EQ(cipher[i], static_cast<uint8_t>(plain[i] + 1)) << i;

    TPage reader(nullptr, &owner, PageSize);
    reader.Initialize(7);
    reader.Read(cipher.data());
    ASSERT_EQ(reader.NumberOfKeys(), 1);
    EXPECT_EQ(KeyOf(reader, 1), (Bytes{'A', 'B', 'C', 0, 0, 0}));

    // Errors name the owner's table.
    Bytes bad = plain;
    bad[0] = 9;
    for (auto& b : bad) ++b;
    try {
        reader.Read(bad.data());
        FAIL();
    } catch (const EVESKAREngineError& e) {
        EXPECT_EQ(e.ErrorCode(), VESKAR_INDEXCORRUPT);
        EXPECT_EQ(e.ErrorTableName(), "fake");
    }
}

TEST_F(PageTest, CopyTakesSlotsHeaderAndKeyProperties) {
    TestPage page(Props(6, false, 2), ptLeafPage);
    AppendKey(page, {'q', 0, 0, 0, 0, 9}, 4);
    page.SetRightNumber(8);
    page.Number = 17;
    TPage copy(PageSize);
    copy.Copy(page);
    EXPECT_EQ(copy.KeySize(), 6);
    EXPECT_FALSE(copy.KeyUnique());
    EXPECT_EQ(copy.KeyCompressionType(), 2);
    EXPECT_EQ(copy.PageType(), ptLeafPage);
    EXPECT_EQ(copy.RightNumber(), 8);
    EXPECT_EQ(copy.Number, 17);
    EXPECT_EQ(copy.CompressedSize(), page.CompressedSize());
    EXPECT_EQ(KeyOf(copy, 1), KeyOf(page, 1));
    EXPECT_EQ(copy.GetRecordNumber(1), 4);
}

}  // namespace
}  // namespace veskar
