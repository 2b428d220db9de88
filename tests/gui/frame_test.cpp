// The real frame of the window, drawn by the toolkit without a window system:
// what it draws (every glyph, every column on screen, the rows that read),
// and what it costs (the rows on screen, nothing read while nothing changed).

#include "bin/korvel-gui/frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bin/korvel-gui/event_loop.h"
#include "bin/korvel-gui/glyph_demand.h"
#include "bin/korvel-gui/shown_frame.h"
#include "gui/statement_count.h"
#include "presets/preset_folder.h"
#include "store/store_fixture.h"
#include "store/task.h"
#include "store/watch_folder.h"
#include "support/test_support.h"

namespace korvel {
namespace {

using test::RawDb;

class WindowFrame : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 720);
        fonts_ = install_fonts(*io.Fonts, window_glyphs());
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
        ImGui::DestroyContext(context_);
    }

    static void upload() {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void frames(int n = 1) {
        const FrameBackend backend{[] { ImGui::GetIO().DeltaTime = 1.0f / 60; }, upload};
        for (int i = 0; i < n; ++i) draw_frame(*app_, fonts_, backend);
    }
    RawDb raw() { return RawDb(dir_ / "home" / "korvel.db"); }
    void add(const std::string& source, int copies = 1) {
        raw().exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<" + std::to_string(copies) +
                   ") INSERT INTO tasks (source, output, preset_id, created_at, source_group) SELECT '" + source +
                   "', 'out.mp4', 'douyin-hd', 't', 'g' FROM k");
    }

    // Glyph quads of the frame just drawn that show a font's fallback glyph.
    int fallback_quads() const {
        int n = 0;
        const ImDrawData* data = ImGui::GetDrawData();
        for (const ImFont* font : {fonts_.body, fonts_.heading}) {
            const ImFontGlyph* g = font->FallbackGlyph;
            for (int l = 0; l < data->CmdListsCount; ++l) {
                const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
                for (int i = 0; i + 2 < v.Size; ++i)
                    n += v[i].uv.x == g->U0 && v[i].uv.y == g->V0 && v[i + 2].uv.x == g->U1 && v[i + 2].uv.y == g->V1;
            }
        }
        return n;
    }

    static ImGuiTable* task_table() {
        ImGuiContext& g = *GImGui;
        for (int i = 0; i < g.Tables.GetMapSize(); ++i)
            if (ImGuiTable* t = g.Tables.TryGetMapData(i); t && t->ColumnsCount == 6) return t;
        return nullptr;
    }

    test::TempDir dir_;
    test::ScopedEnv home_{"KORVEL_HOME", (dir_ / "home").string()};
    ImGuiContext* context_ = nullptr;
    GuiFonts fonts_;
    std::unique_ptr<GuiApp> app_;
};

// Characters beyond the atlas's first set (uncommon and Traditional Chinese,
// kana, Hangul) in file names, paths, messages and preset texts are drawn
// with their own glyphs from the first frame shown, on every page.
TEST_F(WindowFrame, EveryCharacterTheFontsHaveIsDrawn) {
    const std::string name = "剪辑帧率_杭圳哔溢蔡曹_視頻體_カタカナゟヿ_한국어영상.mp4";
    add("/媒体/" + name);
    add("/媒体/進行中.mov");
    raw().exec("UPDATE tasks SET status='InProgress', output='/輸出/출력.mp4' WHERE id=2");
    ASSERT_TRUE(add_watch_folder(app_->store, "/srv/監聽/비디오", "douyin-hd", 10).ok());
    Preset extra;
    extra.name = "zz-繁體";
    extra.category = "類別";
    extra.description = "說明 — 설명";
    app_->preset_map.emplace(extra.name, extra);
    app_->status_text = "已入队: " + name;
    app_->ffmpeg_text = "ffmpeg version 測試 — 테스트";
    refresh_from_store(*app_);

    for (Tab tab : kTabs) {
        app_->current_tab = tab;
        frames();
        EXPECT_EQ(fallback_quads(), 0) << tab_label(tab);
    }
    // Typed into the search field.
    app_->current_tab = Tab::PresetsTab;
    app_->search_text = "說明溢";
    frames();
    EXPECT_EQ(fallback_quads(), 0);

    std::string missing;
    for (std::size_t pos = 0; pos < name.size();) {
        unsigned int c = 0;
        pos += static_cast<std::size_t>(ImTextCharFromUtf8(&c, name.data() + pos, name.data() + name.size()));
        if (!fonts_.body->FindGlyphNoFallback(static_cast<ImWchar>(c))) missing += "U+" + std::to_string(c) + " ";
    }
    EXPECT_EQ(missing, "");

    // A character that no font has still falls back to the box.
    app_->status_text = "\xee\x80\x80";  // U+E000, private use
    frames();
    EXPECT_GT(fallback_quads(), 0);
}

TEST_F(WindowFrame, LongNamesLeaveEveryColumnOnScreen) {
    add("/m/" + std::string(300, 'x') + "_超长的文件名_" + std::string(200, 'y') + ".mp4");
    add("/m/clip.mp4", 60);
    refresh_from_store(*app_);
    frames(3);
    ImGuiTable* table = task_table();
    ASSERT_NE(table, nullptr);
    for (int c = 0; c + 1 < 6; ++c) EXPECT_LE(table->Columns[c].MaxX, table->Columns[c + 1].MinX + 0.5f) << c;
    // The buttons end inside the visible part of the table.
    const ImGuiTableColumn& actions = table->Columns[5];
    const float buttons = ImGui::CalcTextSize("Reset").x + ImGui::CalcTextSize("Skip").x;
    EXPECT_GT(actions.ContentMaxXUnfrozen, actions.WorkMinX + buttons);
    EXPECT_LE(actions.ContentMaxXUnfrozen, table->InnerRect.Max.x);
    EXPECT_GT(table->Columns[4].WidthGiven, 100.0f);

    // Scrolled to the end, the columns are where they were.
    const float actions_x = table->Columns[5].MinX;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((table->OuterRect.Min.x + table->OuterRect.Max.x) / 2, table->OuterRect.Max.y - 20);
    io.MouseWheel = -100;
    frames();
    io.MouseWheel = 0;
    frames();
    EXPECT_GT(table->InnerWindow->Scroll.y, 0.0f);
    EXPECT_EQ(table->InnerWindow->Scroll.y, table->InnerWindow->ScrollMax.y);
    EXPECT_EQ(table->FreezeRowsCount, 1);  // the header row stays while the rows scroll
    EXPECT_EQ(table->Columns[5].MinX, actions_x);

    // The status bar keeps its height when a task starts.
    const float bar = ImGui::FindWindowByName("##status_bar")->Size.y;
    raw().exec("UPDATE tasks SET status='InProgress' WHERE id=1");
    frames();
    ASSERT_TRUE(app_->task_list.current());
    EXPECT_EQ(ImGui::FindWindowByName("##status_bar")->Size.y, bar);
}

// The frame lays out the rows on screen only: a queue a hundred times longer
// draws the same vertices. While nothing changes, a frame reads nothing.
TEST_F(WindowFrame, FramesCostTheRowsOnScreen) {
    add("/m/clip.mp4", 40);
    refresh_from_store(*app_);
    frames(3);
    const int vertices = ImGui::GetIO().MetricsRenderVertices;
    add("/m/clip.mp4", 4000);
    frames(3);
    ASSERT_EQ(app_->task_list.size(), 4040u);
    EXPECT_EQ(ImGui::GetIO().MetricsRenderVertices, vertices);

    test::StatementCount statements(app_->store);
    frames(10);
    EXPECT_EQ(statements.take(), 0);
    // Scrolling reads the pages that come into view, a few a frame.
    ImGuiTable* table = task_table();
    ASSERT_NE(table, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((table->OuterRect.Min.x + table->OuterRect.Max.x) / 2, table->OuterRect.Max.y - 20);
    for (int i = 0; i < 20; ++i) {
        io.MouseWheel = -30;
        frames();
        EXPECT_LE(statements.take(), 2) << i;
    }
    io.MouseWheel = 0;
}

// A row that does not read is never shown; the frame that finds it is drawn
// again without it before it is shown.
TEST_F(WindowFrame, RowsThatDoNotReadAreLeftOut) {
    add("/m/clip.mp4", 3);
    raw().exec("UPDATE tasks SET output=CAST(x'ff' AS TEXT) WHERE id=2");
    refresh_from_store(*app_);
    frames();
    ASSERT_EQ(app_->task_list.size(), 2u);
    EXPECT_EQ(app_->task_list.id_at(1), 3);
    raw().exec("UPDATE tasks SET output='fixed.mp4' WHERE id=2");
    frames();
    EXPECT_EQ(app_->task_list.size(), 3u);
}

// A row that another program put into a gap of the ids, while it removed
// another, is shown by the frame that reads its page.
TEST_F(WindowFrame, ARowPutIntoAGapIsShown) {
    add("/m/clip.mp4", 20);
    raw().exec("DELETE FROM tasks WHERE id=3");
    refresh_from_store(*app_);
    frames();
    raw().exec("DELETE FROM tasks WHERE id=15; INSERT INTO tasks (id, source, output, preset_id, created_at, "
               "source_group) VALUES (3, '/m/back.mp4', 'o', 'p', 't', 'g')");
    frames();
    ASSERT_EQ(app_->task_list.size(), 19u);
    EXPECT_EQ(app_->task_list.id_at(2), 3);
    EXPECT_EQ(app_->task_list.id_at(14), 16);
}

// A frame that would draw what the screen shows is not rendered again; any
// change of the drawing, of the window's size or a lost screen is.
TEST_F(WindowFrame, OnlyFramesThatChangeTheScreenAreRendered) {
    add("/m/clip.mp4", 30);
    refresh_from_store(*app_);
    frames(3);
    ShownFrame screen;
    const auto differs = [&](int w = 1100, int h = 720) { return screen.differs(*ImGui::GetDrawData(), w, h); };
    EXPECT_TRUE(differs());
    screen.shown();
    frames();
    EXPECT_FALSE(differs());
    EXPECT_TRUE(differs(1100, 721));
    EXPECT_FALSE(differs());
    screen.lost();
    EXPECT_TRUE(differs());
    screen.shown();

    raw().exec("UPDATE tasks SET progress_pct=50 WHERE id=3");  // another program's progress
    frames();
    EXPECT_TRUE(differs());
    screen.shown();
    frames();
    EXPECT_FALSE(differs());
    ImGui::GetIO().MousePos = ImVec2(40, 74);  // over a tab, which lights up
    frames();
    EXPECT_TRUE(differs());
}

// What the real event loop asked for at each wait, and what the window then
// held.
struct Wait {
    double seconds;
    std::string status;
    std::size_t tasks;
};

// Runs the event loop of `app` until it has waited `count` times; during(n)
// stands for the window system in the nth wait (from 1) and gives whether
// input came.
std::vector<Wait> run_loop(GuiApp& app, GuiFonts& fonts, const FrameBackend& backend, std::size_t count,
                           const std::function<bool(std::size_t)>& during) {
    std::vector<Wait> waits;
    const WindowLoop loop{[&] { return waits.size() >= count; }, [] {},
                          [&](double seconds) {
                              waits.push_back({seconds, app.status_text, app.task_list.size()});
                              return during(waits.size());
                          }};
    run_event_loop(app, fonts, backend, loop);
    return waits;
}

// A quick click's press and release come in one batch of events. The
// toolkit sees the button down in one frame and up in the next, where the
// click acts; each frame that took input is followed at once by the next, so
// "■ 停止" acts, and its effect is drawn, before the loop waits out the
// repaint interval again.
TEST_F(WindowFrame, AFrameThatTookInputIsFollowedAtOnce) {
    // The button as the toolkit's window-system backend hands it over: down
    // in the frame after a press, whether or not it was released since.
    bool pressed = false;
    const FrameBackend backend{[&] {
                                   ImGuiIO& io = ImGui::GetIO();
                                   io.DeltaTime = 1.0f / 60;
                                   io.MouseDown[0] = std::exchange(pressed, false);
                               },
                               upload};
    const auto frame = [&] { draw_frame(*app_, fonts_, backend); };
    frame();

    // "■ 停止": the first point from the right of the top bar where a click
    // stops the queue.
    const ImGuiWindow* bar = ImGui::FindWindowByName("##top_bar");
    ASSERT_NE(bar, nullptr);
    ImVec2 stop(0, bar->Pos.y + bar->Size.y / 2);
    for (float x = bar->Pos.x + bar->Size.x - 4; x > bar->Pos.x && app_->status_text != "已停止"; x -= 6) {
        stop.x = x;
        ImGui::GetIO().MousePos = stop;
        frame();
        pressed = true;
        frame();
        frame();
    }
    ASSERT_EQ(app_->status_text, "已停止");
    app_->status_text = "就绪";
    ImGui::GetIO().MousePos = ImVec2(600, 400);
    frame();

    const std::vector<Wait> waits = run_loop(*app_, fonts_, backend, 8, [&](std::size_t n) {
        if (n != 2) return false;
        ImGui::GetIO().MousePos = stop;  // press and release, together
        pressed = true;
        return true;
    });

    ASSERT_EQ(waits.size(), 8u);
    EXPECT_EQ(waits[1].seconds, kRepaintSeconds);
    // The frames of the press and of the release follow at once; the one
    // after the release has "已停止" drawn, and the loop waits again.
    std::size_t i = 2;
    while (i < waits.size() && waits[i].seconds == 0) ++i;
    ASSERT_LT(i, waits.size());
    EXPECT_LE(i - 2, 3u);
    EXPECT_EQ(waits[i].status, "已停止");
    for (; i < waits.size(); ++i) EXPECT_EQ(waits[i].seconds, kRepaintSeconds) << i;
}

// A task that another program removes off the screen is found once the
// frame after its commit is on the screen, and the frame that follows at
// once shows the list without it.
TEST_F(WindowFrame, ATaskRemovedElsewhereIsGoneByTheFrameThatFollows) {
    add("/m/clip.mp4", 200);
    refresh_from_store(*app_);
    const FrameBackend backend{[] { ImGui::GetIO().DeltaTime = 1.0f / 60; }, upload};
    const std::vector<Wait> waits = run_loop(*app_, fonts_, backend, 5, [&](std::size_t n) {
        if (n == 1) raw().exec("DELETE FROM tasks WHERE id=150");
        return false;
    });

    ASSERT_EQ(waits.size(), 5u);
    EXPECT_EQ(waits[0].tasks, 200u);
    std::size_t i = 1;
    while (i < waits.size() && waits[i].seconds == 0) ++i;
    ASSERT_LT(i, waits.size());
    EXPECT_GT(i, 1u);
    EXPECT_EQ(waits[i].tasks, 199u);
    EXPECT_EQ(app_->task_list.id_at(149), 151);
}

}  // namespace
}  // namespace korvel
