/*
 * Tests how the window starts up: choosing the presets folder, building the app state from a
 * temporary KORVEL_HOME and working directory, and failing when the store cannot be created.
 */
#include "bin/korvel-gui/app_state.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ScopedCwd;
using test::ScopedEnv;
using test::TempDir;

// Without a presets entry in the working directory, the result is the relative path "presets".
// Once one exists, the absolute path in the working directory wins.
TEST(GuiPresetsFolder, FirstExistingEntryElseRelativePresets) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    // Nothing beside the test program either: the relative fallback.
    ASSERT_FALSE(fs::exists(*executable_dir() / "presets"));
    EXPECT_EQ(gui_presets_folder(), fs::path("presets"));

    test::write_file(dir / "presets", "");  // a plain file counts too
    EXPECT_EQ(gui_presets_folder(), dir / "presets");
}

class BuildApp : public ::testing::Test {
protected:
    TempDir dir_;
    ScopedEnv home_{"KORVEL_HOME", (dir_ / "home").string()};
    ScopedCwd cwd_{dir_.path()};
};

// The folder did not exist when it was chosen, so preset_folder stays relative. It is created and
// seeded, and 10 presets are loaded from it.
TEST_F(BuildApp, SeedsTheFreshPresetsFolderAndLoadsIt) {
    auto app = build_app();
    ASSERT_TRUE(app.ok()) << app.error();
    GuiApp& a = *app.value();
    EXPECT_EQ(a.preset_folder, fs::path("presets"));
    EXPECT_TRUE(fs::exists(dir_ / "presets" / "douyin-hd.json"));
    EXPECT_EQ(a.preset_map.size(), 10u);
    EXPECT_EQ(a.status_text, "就绪");
    EXPECT_FALSE(a.ffmpeg_text.empty());
}

// Pointing PATH at an empty directory hides ffmpeg. Startup still succeeds, with default encoder
// caps and an empty preset map, because the broken JSON is skipped.
TEST_F(BuildApp, WithoutFfmpegAndWithABrokenPresetItStillStarts) {
    fs::create_directory(dir_ / "presets");
    test::write_file(dir_ / "presets" / "mine.json", "{ not json");
    fs::create_directory(dir_ / "empty");
    ScopedEnv path("PATH", (dir_ / "empty").string());
    auto app = build_app();
    ASSERT_TRUE(app.ok()) << app.error();
    GuiApp& a = *app.value();
    EXPECT_EQ(a.ffmpeg_text, "未找到: 系统中找不到 ffmpeg（请确认 FFmpeg 在 PATH 中）");
    EXPECT_EQ(a.encoder_caps, EncoderCaps{});
    EXPECT_TRUE(a.preset_map.empty());
    EXPECT_EQ(a.preset_folder, dir_ / "presets");
}

// A home directory under a regular file cannot be created. rfind(prefix, 0) == 0 checks that the
// error starts with that prefix.
TEST_F(BuildApp, StoreThatCannotOpenStopsStartUp) {
    test::write_file(dir_ / "file", "x");
    ScopedEnv bad("KORVEL_HOME", (dir_ / "file" / "home").string());
    auto app = build_app();
    ASSERT_FALSE(app.ok());
    EXPECT_EQ(app.error().rfind("创建数据目录失败: ", 0), 0u) << app.error();
}

}  // namespace
}  // namespace korvel
