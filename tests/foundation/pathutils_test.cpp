#include "foundation/pathutils.h"

#include <gtest/gtest.h>

namespace veskar {
namespace {

TEST(PathUtilsTest, NormalizePathSeparators) {
    EXPECT_EQ(NormalizePathSeparators("c:\\data\\db/x"), "c:/data/db/x");
    EXPECT_EQ(NormalizePathSeparators(""), "");
}

TEST(PathUtilsTest, RemoveFileExtension) {
    const struct {
        const char* Name;
        const char* Ext;
        const char* Expected;
    } cases[] = {
        {"table.dat", "", "table"},
        {"table.dat", ".DAT", "table"},
        {"table.dat", ".idx", "table.dat"},
        {"table", "", "table"},
        {"a.b.c", "", "a.b"},
        {"/data.dir/table", "", "/data.dir/table"},    // the dot lies in a directory
        {"c:\\data.dir\\table", "", "c:\\data.dir\\table"},
        {"/data.dir/table.blb", ".Blb", "/data.dir/table"},
        {".hidden", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoveFileExtension(c.Name, c.Ext), c.Expected) << c.Name << " " << c.Ext;
}

TEST(PathUtilsTest, ReplaceOrAppendExtension) {
    EXPECT_EQ(ReplaceOrAppendExtension(" table.DAT ", ".dat", ".dbk"), "table.dbk");
    EXPECT_EQ(ReplaceOrAppendExtension("table.idx", ".dat", ".dbk"), "table.idx.dbk");
    EXPECT_EQ(ReplaceOrAppendExtension("table", ".dat", ".dbk"), "table.dbk");
    EXPECT_EQ(ReplaceOrAppendExtension("dir.x/table", ".x", ".y"), "dir.x/table.y");
}

TEST(PathUtilsTest, DelimitersAtTheEnds) {
    EXPECT_EQ(AddTrailingBackslash(" /data "), "/data/");
    EXPECT_EQ(AddTrailingBackslash("/data/"), "/data/");
    EXPECT_EQ(AddTrailingBackslash("c:\\data\\"), "c:\\data\\");
    EXPECT_EQ(AddTrailingBackslash("  "), "");
    EXPECT_EQ(RemoveTrailingBackslash("/data//"), "/data/");
    EXPECT_EQ(RemoveTrailingBackslash(" data\\ "), "data");
    EXPECT_EQ(RemoveLeadingBackslash("//data"), "/data");
    EXPECT_EQ(RemoveTrailingBackslashes("/data//\\"), "/data");
    EXPECT_EQ(RemoveLeadingBackslashes(" \\//data/"), "data/");
    EXPECT_EQ(StripBackslashes(" //data/x// "), "data/x");
    EXPECT_EQ(StripBackslashes("///"), "");
}

TEST(PathUtilsTest, QualifiedPathsAndMemoryDirectory) {
    EXPECT_FALSE(IsQualifiedPath("file.dat"));
    EXPECT_TRUE(IsQualifiedPath("dir/file.dat"));
    EXPECT_TRUE(IsQualifiedPath("dir\\file.dat"));
    EXPECT_TRUE(IsQualifiedPath("/abs"));
    EXPECT_FALSE(IsQualifiedPath(""));

    EXPECT_TRUE(IsMemoryDirectory("Memory"));
    EXPECT_TRUE(IsMemoryDirectory("  \\memory\\  "));
    EXPECT_TRUE(IsMemoryDirectory("/MEMORY/"));
    EXPECT_FALSE(IsMemoryDirectory("Memory2"));
    EXPECT_FALSE(IsMemoryDirectory("/data/Memory"));
}

TEST(PathUtilsTest, ExtractBaseFileName) {
    EXPECT_EQ(ExtractBaseFileName("/data/db/customer.dat", ""), "customer");
    EXPECT_EQ(ExtractBaseFileName("/data/db/customer.dat", ".idx"), "customer.dat");
    EXPECT_EQ(ExtractBaseFileName("c:\\db\\orders.IDX", ".idx"), "orders");
    EXPECT_EQ(ExtractBaseFileName("plain", ""), "plain");
    EXPECT_EQ(ExtractBaseFileName("/data.d/", ""), "");
}

}  // namespace
}  // namespace veskar
