/*
 * Tests make_absolute. A relative path is joined to the working directory, with "." parts dropped
 * and ".." parts kept. An absolute path and the empty path come back unchanged. A working
 * directory that no longer exists gives the system's error text.
 */
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

TEST(MakeAbsolute, JoinsRelativePathsToTheCurrentDirectory) {
    test::TempDir tmp;
    // Relative inputs resolve against the process's working directory, so the test moves it into
    // the temporary folder for its own lifetime.
    test::ScopedCwd cwd(tmp.path());
    const fs::path here = tmp.path();
    struct Case {
        fs::path typed;
        fs::path want;
    };
    const Case cases[] = {
        {"clip.mp4", here / "clip.mp4"},
        {"./clip.mp4", here / "clip.mp4"},
        {"a/./b/clip.mp4", here / "a" / "b" / "clip.mp4"},
        {"../up/clip.mp4", here / ".." / "up" / "clip.mp4"},
        {"/abs/./clip.mp4", "/abs/./clip.mp4"},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto got = make_absolute(c.typed);
        ASSERT_TRUE(got.ok()) << c.typed;
        EXPECT_EQ(*got, c.want) << c.typed;
    }
}

TEST(MakeAbsolute, AGoneCurrentDirectoryIsTheSystemsError) {
    test::TempDir tmp;
    const fs::path gone = tmp / "gone";
    fs::create_directory(gone);
    test::ScopedCwd cwd(gone);
    // Once its directory is removed, the working directory can't be resolved. The result is error
    // 2 (no such file) rather than a path.
    fs::remove(gone);
    auto got = make_absolute("clip.mp4");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace korvel
