// The shared file base: handle numbers, use count, positions and flags.

#include "storage/basefile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace veskar {
namespace {

// The least a file kind must add; the base does everything else.
class TFakeFile : public TBaseFile {
public:
    using TBaseFile::TBaseFile;
    bool IsMemory() const noexcept override { return true; }
    int32_t CreateNew() override {
        std::lock_guard<std::recursive_mutex> Guard(FileSection());
        FFileSize = 0;
        return NewHandle();
    }
    int32_t Read(int32_t, void*, int32_t) override { return 0; }
    int32_t Write(int32_t, const void*, int32_t NumBytes) override { return NumBytes; }
    void SetSize(int64_t Value) { FFileSize = Value; }
};

TEST(BaseFileTest, HandlesCountUpAndAreNeverReused) {
    TEngineHolder Engine;
    TFakeFile File(Engine.get());
    EXPECT_EQ(File.UseCount(), 0);
    EXPECT_EQ(File.CreateNew(), 1);
    EXPECT_EQ(File.Open(), 2);
    EXPECT_EQ(File.Open(), 3);
    EXPECT_EQ(File.UseCount(), 3);
    EXPECT_EQ(File.Close(2), 0);
    EXPECT_EQ(File.UseCount(), 2);
    // A handle that is not open is refused and changes nothing.
    EXPECT_EQ(File.Close(2), -int32_t(VESKAR_OSENOENT));
    EXPECT_EQ(File.Close(0), -int32_t(VESKAR_OSENOENT));
    EXPECT_EQ(File.UseCount(), 2);
    EXPECT_EQ(File.Open(), 4);
    EXPECT_EQ(File.Close(1), 0);
    EXPECT_EQ(File.Close(3), 0);
    EXPECT_EQ(File.Close(4), 0);
    EXPECT_EQ(File.UseCount(), 0);
    EXPECT_EQ(File.Open(), 5);
    EXPECT_EQ(File.LastHandle(), 5);
}

TEST(BaseFileTest, SeekOriginsAndPositionsPerHandle) {
    TEngineHolder Engine;
    TFakeFile File(Engine.get());
    const int32_t A = File.CreateNew();
    const int32_t B = File.Open();
    File.SetSize(500);
    struct TCase {
        int32_t From;
        int64_t Distance;
        int64_t Expected;
    };
    const TCase Cases[] = {
        {SeekFromBeginning, 100, 100}, {SeekFromCurrent, 20, 120}, {SeekFromCurrent, -200, -80},
        {SeekFromEnd, 0, 500},         {SeekFromEnd, -1, 499},     {7, 1000, 499},  // unknown origin
        {SeekFromBeginning, INT64_MAX, INT64_MAX}, {SeekFromCurrent, 1, INT64_MAX},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.From << " " << C.Distance);
        EXPECT_EQ(File.Seek(A, C.From, C.Distance), C.Expected);
    }
    EXPECT_EQ(File.Seek(B, SeekFromCurrent, 0), 0);
}

TEST(BaseFileTest, FlagsNameAndDefaultOperations) {
    TEngineHolder Engine;
    TFakeFile File(Engine.get());
    EXPECT_FALSE(File.Exclusive() || File.ReadOnly() || File.MarkedReadOnly() ||
                 File.Temporary() || File.Hidden());
    File.SetFileName("a/b.dat");
    EXPECT_EQ(File.Rename("a/c.dat"), 0);
    EXPECT_EQ(File.FileName(), "a/c.dat");
    EXPECT_EQ(File.Delete(), 0);
    EXPECT_TRUE(File.Flush(1));
    EXPECT_EQ(File.DataEngine(), Engine.get());
}

}  // namespace
}  // namespace veskar
