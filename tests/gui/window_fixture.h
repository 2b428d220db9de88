#pragma once
// The real frame of the window, drawn by the toolkit without a window system:
// a toolkit context of the window's size, the window's fonts and a GuiApp
// over a fresh data directory with the built-in presets.

#include <imgui.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "bin/korvel-gui/frame.h"
#include "bin/korvel-gui/glyph_demand.h"
#include "presets/preset_folder.h"
#include "store/store_fixture.h"
#include "support/test_support.h"

namespace korvel::test {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 720);
        fonts_ = std::make_unique<WindowFonts>(window_glyphs(), [this] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++ready_;
            }
            grown_.notify_all();
        });
        upload();
        auto store = open_store();
        ASSERT_TRUE(store.ok()) << store.error();
        app_ = std::make_unique<GuiApp>(std::move(store).value());
        app_->preset_folder = dir_ / "presets";
        ASSERT_TRUE(write_builtin_presets(app_->preset_folder).ok());
        auto presets = load_presets_dir(app_->preset_folder);
        ASSERT_TRUE(presets.ok());
        app_->preset_map = std::move(presets).value();
    }
    void TearDown() override {
        app_.reset();
        fonts_.reset();
        ImGui::DestroyContext(context_);
    }

    static void upload() {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void frames(int n = 1) {
        const FrameBackend backend{[] { ImGui::GetIO().DeltaTime = 1.0f / 60; },
                                   [this] {
                                       upload();
                                       ++uploads_;
                                   }};
        for (int i = 0; i < n; ++i) draw_frame(*app_, *fonts_, backend);
    }
    RawDb raw() { return RawDb(dir_ / "home" / "korvel.db"); }
    void add(const std::string& source, int copies = 1) {
        raw().exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<" + std::to_string(copies) +
                   ") INSERT INTO tasks (source, output, preset_id, created_at, source_group) SELECT '" + source +
                   "', 'out.mp4', 'douyin-hd', 't', 'g' FROM k");
    }

    TempDir dir_;
    ScopedEnv home_{"KORVEL_HOME", (dir_ / "home").string()};
    ImGuiContext* context_ = nullptr;
    // Grown atlases that the fonts announced (ready_, under mutex_, with
    // grown_ notified), and those a test has waited for.
    std::mutex mutex_;
    std::condition_variable grown_;
    int ready_ = 0, taken_ = 0;
    int uploads_ = 0;
    std::unique_ptr<WindowFonts> fonts_;
    std::unique_ptr<GuiApp> app_;
};

}  // namespace korvel::test
