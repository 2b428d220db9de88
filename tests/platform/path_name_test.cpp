/*
 * Tests the path text helpers on tables of paths under POSIX and Windows rules. split_path_text
 * gives a folder flag, a folder and a last name, and last_path_component must agree with that
 * name. file_name_stem and file_name_extension then split one name at its last dot.
 */
#include "platform/path_name.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(SplitPathText, FolderAndNameInBothSyntaxes) {
    struct Case {
        const char* path;
        PathSyntax syntax;
        bool has_folder;
        const char* folder;
        const char* name;
    };
    constexpr PathSyntax posix = PathSyntax::Posix;
    constexpr PathSyntax windows = PathSyntax::Windows;
    // Repeated separators, a trailing separator and "." parts are passed over ("rel//dir/./" gives
    // folder "rel" and name "dir"). A bare root, an empty path, a Windows drive root and a share
    // alone have no folder. A plain name has an empty folder.
    const Case cases[] = {
        {"/clips/a.mp4", posix, true, "/clips", "a.mp4"},
        {"/a.mp4", posix, true, "/", "a.mp4"},
        {"a.mp4", posix, true, "", "a.mp4"},
        {"rel//dir/./", posix, true, "rel", "dir"},
        {"/clips/..", posix, true, "/clips", ""},
        {".", posix, true, "", ""},
        {"/", posix, false, "", ""},
        {"", posix, false, "", ""},
        // A backslash and a drive are plain characters of a POSIX name...
        {"D:\\media\\clip.mov", posix, true, "", "D:\\media\\clip.mov"},
        // ...and separate or lead a Windows path.
        {"D:\\media\\clip.mov", windows, true, "D:\\media", "clip.mov"},
        {"C:\\a", windows, true, "C:\\", "a"},
        {"C:clip.mov", windows, true, "C:", "clip.mov"},
        {"C:\\", windows, false, "", ""},
        {"\\\\server\\share", windows, false, "", ""},
        {"\\\\server\\share\\in.mov", windows, true, "\\\\server\\share\\", "in.mov"},
        {"dir\\sub\\.\\", windows, true, "dir", "sub"},
    };
    for (const Case& c : cases) {
        const PathTextSplit split = split_path_text(c.path, c.syntax);
        EXPECT_EQ(split.has_folder, c.has_folder) << c.path;
        // The folder is compared only when the split reports one, since the table leaves it open
        // otherwise.
        if (split.has_folder) {
            EXPECT_EQ(split.folder, c.folder) << c.path;
        }
        EXPECT_EQ(split.name, c.name) << c.path;
        const auto last = last_path_component(c.path, c.syntax);
        // An empty name from the split must match no last component at all, and "(none)" stands in
        // for the empty value on both sides.
        EXPECT_EQ(last.value_or("(none)"), *c.name ? c.name : "(none)") << c.path;
    }
}

TEST(FileNameParts, StemAndExtension) {
    struct Case {
        const char* name;
        const char* stem;
        const char* extension;  // nullptr: none
    };
    // A leading dot does not start an extension (".clip"), a trailing dot gives an empty one
    // ("clip."), and ".." has none.
    const Case cases[] = {
        {"trip.final.mov", "trip.final", "mov"},
        {"clip", "clip", nullptr},
        {".clip", ".clip", nullptr},
        {".clip.mp4", ".clip", "mp4"},
        {"clip.", "clip", ""},
        {"..", "..", nullptr},
        {"", "", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file_name_stem(c.name), c.stem) << c.name;
        const auto ext = file_name_extension(c.name);
        EXPECT_EQ(ext.has_value(), c.extension != nullptr) << c.name;
        if (ext && c.extension) {
            EXPECT_EQ(*ext, c.extension) << c.name;
        }
    }
    // A 0xFF byte after the dot, never valid in UTF-8, leaves the name with no extension.
    EXPECT_FALSE(file_name_extension("a.\xff").has_value());
}

}  // namespace
}  // namespace korvel
