// Looking files up relative to their open folder: the same answers as a plain stat.
#include <gtest/gtest.h>

#include <unistd.h>

#include "Platform/FileSystem.h"
#include "support/TestSupport.h"

using kelmarn::platform::FileInfo;
using kelmarn::platform::FolderStat;
using kelmarn::platform::statPath;
using kelmarn::test::TempDir;
using kelmarn::test::writeFile;

TEST(FolderStat, AnswersAsStatDoesFolderAfterFolder) {
    TempDir root;
    ASSERT_TRUE(writeFile(root / "a/one.bin", "1"));
    ASSERT_TRUE(writeFile(root / "a/two.bin", "22"));
    ASSERT_TRUE(writeFile(root / "b/three.bin", "333"));
    ASSERT_TRUE(writeFile(root / "top.bin", "4444"));
    ASSERT_EQ(symlink("one.bin", (root / "a/link.bin").c_str()), 0);
    ASSERT_EQ(symlink("gone.bin", (root / "a/dangling.bin").c_str()), 0);
    ASSERT_EQ(symlink("b", (root / "linked").c_str()), 0);
    // In the order a check meets them: runs of one folder, folders left and met again.
    const std::string paths[] = {
        root / "a/one.bin",     root / "a/two.bin",       root / "a/link.bin", root / "a/dangling.bin",
        root / "a/missing.bin", root / "b/three.bin",     root / "a/one.bin",  root / "linked/three.bin",
        root / "gone/x.bin",    root / "gone/y.bin",      root / "top.bin",    root / "a",
        root / "a/",            root / "a/one.bin/x",     "relative-missing",  root / "b/three.bin",
    };
    FolderStat folders;
    for (const std::string& path : paths) {
        const FileInfo want = statPath(path);
        const FileInfo got = folders.stat(path);
        EXPECT_EQ(got.exists, want.exists) << path;
        EXPECT_EQ(got.isDirectory, want.isDirectory) << path;
        EXPECT_EQ(got.size, want.size) << path;
        EXPECT_EQ(got.mtimeNs, want.mtimeNs) << path;
    }
    // A file written after its folder was opened is seen.
    EXPECT_FALSE(folders.stat(root / "b/late.bin").exists);
    ASSERT_TRUE(writeFile(root / "b/late.bin", "55555"));
    EXPECT_EQ(folders.stat(root / "b/late.bin").size, 5);
}
