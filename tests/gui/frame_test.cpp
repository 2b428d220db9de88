// The real frame of the window, drawn by the toolkit without a window system:
// what it draws (every glyph, every column on screen, the rows that read),
// and what it costs (the rows on screen, nothing read while nothing changed).

#include "bin/korvel-gui/frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gui/statement_count.h"
#include "gui/window_fixture.h"
#include "presets/preset_folder.h"
#include "store/task.h"
#include "store/watch_folder.h"

namespace korvel {
namespace {

class WindowFrame : public test::WindowTest {
protected:
    // Draws a frame, then waits for each build of the atlas that it and the
    // frames after it start, and draws a frame after each, until the atlas
    // holds what they asked for. The bound only ends a hang.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        frames();
        while (fonts_->growing()) {
            std::unique_lock<std::mutex> lock(mutex_);
            ASSERT_TRUE(grown_.wait_until(lock, deadline, [&] { return ready_ > taken_; }))
                << "no grown atlas within 120 s";
            ++taken_;
            lock.unlock();
            frames();
        }
    }

    // Glyph quads of the frame just drawn that show a font's fallback glyph.
    int fallback_quads() const {
        int n = 0;
        const ImDrawData* data = ImGui::GetDrawData();
        for (const ImFont* font : {fonts_->fonts().body, fonts_->fonts().heading}) {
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

    static float text_width(std::string_view text) {
        return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    }

    // The windows of the last frame (panels, scroll areas, the grid's own)
    // whose contents go past what they show with no scroll bar on that side,
    // so that the rest is reachable only by a wheel; and those that are cut
    // off by the window or the panel that holds them.
    static std::string hidden_parts() {
        std::string found;
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        for (const ImGuiWindow* w : GImGui->Windows) {
            if (!w->Active || std::string_view(w->Name).starts_with("Debug##")) continue;
            const std::string name = w->Name;
            if (w->ScrollMax.x > 0.5f && !w->ScrollbarX) found += name + ": scrolls sideways unseen; ";
            if (w->ScrollMax.y > 0.5f && !w->ScrollbarY) found += name + ": scrolls up and down unseen; ";
            const ImRect r = w->Rect();
            const ImGuiWindow* parent = w->ParentWindow;
            if (!(w->Flags & ImGuiWindowFlags_ChildWindow) || !parent) {
                if (r.Min.x < -0.5f || r.Min.y < -0.5f || r.Max.x > display.x + 0.5f || r.Max.y > display.y + 0.5f)
                    found += name + ": off the screen; ";
            } else {
                if (r.Max.x > parent->InnerRect.Max.x + 0.5f) found += name + ": cut at the right; ";
                if (r.Max.y > parent->InnerRect.Max.y + 0.5f && !parent->ScrollbarY) found += name + ": cut below; ";
            }
        }
        return found;
    }

    // What the glyphs drawn by window `w` between x0 and x1 (where they
    // start) cover of the screen, left and right, after clipping; and how
    // far right those that show reach before it.
    struct Painted {
        float left = FLT_MAX, right = -FLT_MAX;
        float reach = -FLT_MAX;
    };
    static Painted painted_text(const ImGuiWindow& w, float x0, float x1) {
        Painted p;
        const ImDrawList& list = *w.DrawList;
        // Shapes sample the white pixel or the baked lines; glyphs the rest.
        const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        const ImVec2 white = atlas.TexUvWhitePixel;
        const ImFontAtlasCustomRect& lines = atlas.CustomRects[atlas.PackIdLines];
        const ImVec2 lines_min(lines.X * atlas.TexUvScale.x, lines.Y * atlas.TexUvScale.y);
        const ImVec2 lines_max((lines.X + lines.Width) * atlas.TexUvScale.x, (lines.Y + lines.Height) * atlas.TexUvScale.y);
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            for (unsigned int i = cmd.IdxOffset; i + 2 < cmd.IdxOffset + cmd.ElemCount; i += 3) {
                const ImDrawVert* v[3];
                bool glyph = true;
                for (int k = 0; k < 3; ++k) {
                    v[k] = &list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(i) + k])];
                    const ImVec2 uv = v[k]->uv;
                    const bool line = uv.x >= lines_min.x && uv.x <= lines_max.x && uv.y >= lines_min.y && uv.y <= lines_max.y;
                    glyph = glyph && !line && (uv.x != white.x || uv.y != white.y);
                }
                if (!glyph) continue;
                const float left = std::min({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x});
                const float right = std::max({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x});
                const float seen_left = std::max(left, cmd.ClipRect.x), seen_right = std::min(right, cmd.ClipRect.z);
                if (left < x0 || left >= x1 || seen_left >= seen_right) continue;
                p.left = std::min(p.left, seen_left);
                p.right = std::max(p.right, seen_right);
                p.reach = std::max(p.reach, right);
            }
        }
        return p;
    }
};

// Characters beyond the atlas's first set (uncommon and Traditional Chinese,
// kana, Hangul) in file names, paths, messages and preset texts are drawn
// with their own glyphs once the atlas has grown, on every page.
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
        settle();
        EXPECT_EQ(fallback_quads(), 0) << tab_label(tab);
    }
    // Typed into the search field.
    app_->current_tab = Tab::PresetsTab;
    app_->search_text = "說明溢";
    settle();
    EXPECT_EQ(fallback_quads(), 0);

    std::string missing;
    for (std::size_t pos = 0; pos < name.size();) {
        unsigned int c = 0;
        pos += static_cast<std::size_t>(ImTextCharFromUtf8(&c, name.data() + pos, name.data() + name.size()));
        if (!fonts_->fonts().body->FindGlyphNoFallback(static_cast<ImWchar>(c))) missing += "U+" + std::to_string(c) + " ";
    }
    EXPECT_EQ(missing, "");

    // A character that no font has still falls back to the box.
    app_->status_text = "\xee\x80\x80";  // U+E000, private use
    settle();
    EXPECT_GT(fallback_quads(), 0);
}

// A screen of characters that the atlas lacks is drawn at once with the
// fallback glyph: the frame neither builds the atlas nor waits for it. The
// grown atlas is put in place before a later frame, which draws them all;
// characters asked for while it was built get the build after it.
TEST_F(WindowFrame, NewCharactersDoNotHoldUpTheFrame) {
    const auto syllables = [](char16_t first, int count) {
        std::string s;
        for (char16_t c = first; c < first + count; ++c) {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
        return s;
    };
    std::vector<std::string> names;
    for (int row = 0; row < 20; ++row) {  // a screenful
        names.push_back(syllables(static_cast<char16_t>(0xB000 + row * 16), 16));
        add("/m/" + names.back() + ".mp4");
    }
    refresh_from_store(*app_);
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const int uploads = uploads_;
    frames();
    EXPECT_GT(fallback_quads(), 0);
    EXPECT_EQ(ImGui::GetIO().Fonts, atlas);
    EXPECT_EQ(uploads_, uploads);
    EXPECT_TRUE(fonts_->growing());

    app_->status_text = syllables(0xC000, 40);  // asked while the rows' atlas is built
    names.push_back(app_->status_text);
    frames();
    settle();
    EXPECT_GE(uploads_, uploads + 1);
    EXPECT_LE(uploads_, uploads + 2);
    EXPECT_EQ(fallback_quads(), 0);
    std::string missing;
    for (const std::string& text : names)
        for (std::size_t pos = 0; pos < text.size(); pos += 3) {
            unsigned int c = 0;
            ImTextCharFromUtf8(&c, text.data() + pos, text.data() + text.size());
            if (!fonts_->fonts().body->FindGlyphNoFallback(static_cast<ImWchar>(c))) missing += text.substr(pos, 3);
        }
    EXPECT_EQ(missing.substr(0, 60), "");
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

// The preset column is as wide as the widest id that its rows have shown, up
// to a share of the table: it grows as longer ids scroll into view and keeps
// that width when they scroll out again, so the source column never moves
// back. A longer id is clipped inside its own cell, and no cell's text runs
// into the next one. An emptied queue has the column fit its ids afresh.
TEST_F(WindowFrame, PresetColumnKeepsTheWidestIdShown) {
    const std::string forty = "a-very-long-user-preset-id-forty-chars-x";
    std::string huge;
    for (int i = 0; i < 12; ++i) huge += "imported-" + std::to_string(i);
    add("/m/" + std::string(300, 'n') + ".mp4");
    add("/m/clip.mp4", 89);
    raw().exec("UPDATE tasks SET preset_id='" + forty + "' WHERE id=1");
    raw().exec("UPDATE tasks SET preset_id='" + huge + "', source='/m/" + std::string(300, 'e') + "' WHERE id=90");
    refresh_from_store(*app_);
    frames(3);
    ImGuiTable* table = task_table();
    ASSERT_NE(table, nullptr);
    ImGuiWindow* rows = table->InnerWindow;
    const ImGuiTableColumn& preset = table->Columns[3];
    const float shortest = std::max(text_width("douyin-hd"), text_width("预设"));
    float source_x = table->Columns[4].MinX;
    const auto scroll_to = [&](float fraction) {
        ImGui::SetScrollY(rows, fraction * rows->ScrollMax.y);
        frames(2);
        EXPECT_GE(table->Columns[4].MinX, source_x) << "scrolled to " << fraction;
        source_x = table->Columns[4].MinX;
    };

    // Top: the forty-character id is shown whole.
    EXPECT_GE(preset.WidthGiven, text_width(forty));
    EXPECT_LT(preset.WidthGiven, text_width(forty) + 1);
    EXPECT_GT(table->Columns[4].WidthGiven, 300.0f);

    // Middle: neither long id is on screen; the column keeps its width.
    const float top_width = preset.WidthGiven;
    scroll_to(0.5f);
    EXPECT_EQ(preset.WidthGiven, top_width);

    // End: the longest id takes a share of the table and is clipped.
    scroll_to(1.0f);
    EXPECT_GT(preset.WidthGiven, text_width(forty));
    EXPECT_LT(preset.WidthGiven, text_width(huge));
    EXPECT_LT(preset.WidthGiven, table->InnerRect.GetWidth() / 2);
    for (int c = 0; c < 6; ++c) {
        const Painted text = painted_text(*rows, table->Columns[c].MinX, table->Columns[c].MaxX);
        if (c != 2) {
            EXPECT_LT(text.left, text.right) << c;  // the bars have no text
        }
        if (text.left < text.right) {
            EXPECT_LE(text.right, table->Columns[c].WorkMaxX + 0.5f) << c;
        }
    }
    EXPECT_GE(painted_text(*rows, preset.MinX, preset.MaxX).right, preset.WorkMaxX - 1);  // cut at its edge

    // Back up and down again: the share stays.
    const float end_width = preset.WidthGiven;
    for (const float fraction : {0.5f, 0.0f, 1.0f}) {
        scroll_to(fraction);
        EXPECT_EQ(preset.WidthGiven, end_width) << "scrolled to " << fraction;
    }

    // Emptied, then filled with short ids: the column fits them.
    raw().exec("DELETE FROM tasks");
    frames(2);
    ASSERT_EQ(app_->task_list.size(), 0u);
    add("/m/clip.mp4", 3);
    frames(2);
    ASSERT_EQ(app_->task_list.size(), 3u);
    EXPECT_EQ(preset.WidthGiven, shortest);
}

// At every size down to 400 x 300, on every page, each button of the top bar
// and of every row is on screen or behind a scroll bar that is shown; long
// paths, names, descriptions and messages are clipped, never pushed out of
// view with what follows them.
TEST_F(WindowFrame, EveryButtonStaysOnScreenOrBehindAVisibleScrollBar) {
    std::string name;
    for (int i = 0; i < 30; ++i) name += "很长的文件名_" + std::to_string(i);
    add("/m/" + name + ".mp4");
    add("/m/clip.mp4", 10'000);
    raw().exec("UPDATE tasks SET preset_id='a-very-long-user-preset-id-forty-chars-x', status='InProgress' WHERE id=1");
    raw().exec("UPDATE tasks SET status='Complete' WHERE id=2");
    std::string path = "/srv";
    while (path.size() < 300) path += "/监听目录" + std::to_string(path.size());
    ASSERT_TRUE(add_watch_folder(app_->store, path, "douyin-hd", 10).ok());
    for (int i = 0; i < 19; ++i) ASSERT_TRUE(add_watch_folder(app_->store, "/srv/w" + std::to_string(i), "douyin-hd", 10).ok());
    Preset long_preset;
    long_preset.name = "zz-" + std::string(60, 'l');
    long_preset.category = "类别";
    for (int i = 0; i < 40; ++i) long_preset.description += "很长的预设说明 ";
    long_preset.video = VideoSpec{};
    long_preset.video->codec = "libx265";
    app_->preset_map.emplace(long_preset.name, long_preset);
    app_->status_text = "已入队: " + name;
    app_->ffmpeg_text = "ffmpeg version 9.9 Copyright (c) the developers built with a long configuration " + name;
    refresh_from_store(*app_);

    const ImU32 yellow = IM_COL32(255, 255, 0, 255);
    for (const ImVec2 size : {ImVec2(1100, 720), ImVec2(600, 300), ImVec2(520, 300), ImVec2(400, 300)}) {
        ImGui::GetIO().DisplaySize = size;
        for (Tab tab : kTabs) {
            SCOPED_TRACE(std::to_string(static_cast<int>(size.x)) + " x " + std::to_string(static_cast<int>(size.y)) +
                         ", " + tab_label(tab));
            app_->current_tab = tab;
            frames(3);
            EXPECT_EQ(hidden_parts(), "");
            if (tab == Tab::QueueTab) {
                // Scrolled to its right end (by its scroll bar, when the
                // columns need more than the page), the grid shows the
                // row buttons whole.
                ImGuiTable* table = task_table();
                ASSERT_NE(table, nullptr);
                ImGuiWindow* rows = table->InnerWindow;
                if (rows->ScrollMax.x > 0) {
                    EXPECT_TRUE(rows->ScrollbarX);
                    ImGui::SetScrollX(rows, rows->ScrollMax.x);
                    frames(2);
                }
                const ImGuiTableColumn& actions = table->Columns[5];
                const float buttons = text_width("Reset") + text_width("Skip");
                EXPECT_GT(actions.ContentMaxXUnfrozen, actions.WorkMinX + buttons);
                EXPECT_LE(actions.ContentMaxXUnfrozen, table->InnerRect.Max.x + 0.5f);
                EXPECT_GE(actions.MinX, table->InnerRect.Min.x);
                ImGui::SetScrollX(rows, 0);
            }
            if (tab == Tab::PresetsTab) {
                // The long preset alone: its tag whole, inside the list.
                app_->search_text = long_preset.name;
                frames(2);
                const ImGuiWindow* list = nullptr;
                for (const ImGuiWindow* w : GImGui->Windows)
                    if (w->Active && w->ParentWindow && std::string_view(w->Name).find("##presets") != std::string_view::npos)
                        list = w;
                ASSERT_NE(list, nullptr);
                int tag_vertices = 0;
                for (const ImDrawVert& v : list->DrawList->VtxBuffer)
                    if (v.col == yellow) {
                        ++tag_vertices;
                        EXPECT_LE(v.pos.x, list->InnerRect.Max.x);
                    }
                EXPECT_EQ(tag_vertices, 4 * 4);  // four glyphs
                app_->search_text.clear();
            }
        }
    }
}

// At 400 x 300 the settings page's lines, the check box's label among them,
// break beside the page's scroll bar: none reaches under it or past it, so
// the page needs no sideways scroll and no glyph is cut at its edge.
TEST_F(WindowFrame, SettingsLinesBreakBesideTheScrollBar) {
    app_->ffmpeg_text = "ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers";
    app_->hevc_enabled = true;  // its warning is one more line
    app_->current_tab = Tab::SettingsTab;
    ImGui::GetIO().DisplaySize = ImVec2(400, 300);
    frames(3);
    ImGuiWindow* page = ImGui::FindWindowByName("##page");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->ScrollbarY);
    for (const float at : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE("scrolled to " + std::to_string(at));
        ImGui::SetScrollY(page, at * page->ScrollMax.y);
        frames(2);
        EXPECT_EQ(page->ScrollMax.x, 0.0f);
        EXPECT_FALSE(page->ScrollbarX);
        const Painted text = painted_text(*page, -FLT_MAX, FLT_MAX);
        ASSERT_LT(text.left, text.right);
        EXPECT_LE(text.reach, page->InnerClipRect.Max.x);
    }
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

}  // namespace
}  // namespace korvel
