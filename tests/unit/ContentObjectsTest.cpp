// File digests and object URLs.
#include <gtest/gtest.h>

#include "PatchCore/ContentObjects.h"
#include "support/ScopedOverrides.h"
#include "support/TestSupport.h"

using namespace kelmarn::patchcore;
using kelmarn::test::patternBytes;
using kelmarn::test::PatchBaseUrlOverride;
using kelmarn::test::sha256Hex;
using kelmarn::test::TempDir;
using kelmarn::test::writeFile;

TEST(ContentObjects, HashesFilesAsLowerCaseText) {
    TempDir dir;
    // 3 × 65536 + 17 = 196625 bytes, running past several 64 KiB blocks with a partial one at the
    // end. Its expected digest comes from sha256Hex, not a literal.
    const std::string multiBlock = patternBytes(3 * 65536 + 17, 7);
    ASSERT_TRUE(writeFile(dir / "empty", ""));
    ASSERT_TRUE(writeFile(dir / "abc", "abc"));
    ASSERT_TRUE(writeFile(dir / "big", multiBlock));
    const struct {
        std::string path;
        std::string digest;
    } cases[] = {
        {dir / "empty", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {dir / "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {dir / "big", sha256Hex(multiBlock)},
        {dir / "missing", ""},
        {dir.path(), ""},  // a folder is no file
        {"/proc/self/mem", ""},  // opens, then fails to read: a read error is no end of file
    };
    // Anything that cannot be read whole must give an empty digest: a missing path, a folder, or a
    // read error.
    for (const auto& c : cases) EXPECT_EQ(sha256File(c.path), c.digest) << c.path;
}

TEST(ContentObjects, ObjectUrlHasExactlyOneSlashBeforeF) {
    // The override supplies the base used when a case's base is empty. Its doubled trailing slash
    // is trimmed as well.
    const PatchBaseUrlOverride base("https://patch.test:9/base//");
    const struct {
        std::string base;
        std::string url;
    } cases[] = {
        {"https://cdn.test/x", "https://cdn.test/x/f/d1"},
        {"https://cdn.test/x/", "https://cdn.test/x/f/d1"},
        {"https://cdn.test/x//", "https://cdn.test/x/f/d1"},
        {"", "https://patch.test:9/base/f/d1"},
        {"/", "/f/d1"},
    };
    // Trailing slashes are stripped before "/f/" is added, so a base of just "/" leaves an empty
    // prefix.
    for (const auto& c : cases) EXPECT_EQ(buildObjectUrl(c.base, "d1"), c.url) << c.base;
    EXPECT_EQ(buildObjectUrl("https://h/", "ABC/../x"), "https://h/f/ABC/../x");  // digest taken as given
}
