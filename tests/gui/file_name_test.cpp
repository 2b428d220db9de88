/*
 * Checks file_name_text against a table of paths with mixed separators, trailing separators and
 * ".", names ending in "..", bare roots, drives and network shares, and non-ASCII names.
 */
#include "bin/korvel-gui/file_name.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(FileNameText, TableOfPaths) {
    struct Case {
        const char* path;
        const char* name;
    };
    // Where no last name can be picked out ("..", a root, a drive or a share alone, empty text),
    // the expected result is the input unchanged.
    const Case cases[] = {
        {"D:\\media\\clip.mov", "clip.mov"},
        {"clip.mov", "clip.mov"},
        {"/home/u/videos/a b.mp4", "a b.mp4"},
        {"C:/mixed\\seps/x.mkv", "x.mkv"},
        {"dir/sub/", "sub"},          // trailing separator passed over
        {"dir\\sub\\\\", "sub"},
        {"dir/sub/.", "sub"},         // trailing "." passed over
        {"dir/./sub/./", "sub"},
        {"a//b", "b"},
        {"dir/..", "dir/.."},         // ends in "..": whole text
        {"..", ".."},
        {".", "."},
        {"./", "./"},
        {"", ""},
        {"/", "/"},                   // root alone
        {"\\", "\\"},
        {"C:", "C:"},                 // drive alone
        {"C:\\", "C:\\"},
        {"C:clip.mov", "clip.mov"},
        {"\\\\server\\share", "\\\\server\\share"},
        {"\\\\server\\share\\in.mov", "in.mov"},
        {".hidden", ".hidden"},
        {"视频/假期.mov", "假期.mov"},
    };
    // EXPECT_EQ does not stop the loop, so every failing path is reported, each named by the
    // streamed message.
    for (const Case& c : cases) EXPECT_EQ(file_name_text(c.path), c.name) << "path: " << c.path;
}

}  // namespace
}  // namespace korvel
