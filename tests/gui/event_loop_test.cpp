// The window's event loop, driven by hand in place of the window system:
// which frames it renders, and when it waits out the repaint interval and
// when it draws the next frame at once.

#include "bin/korvel-gui/event_loop.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bin/korvel-gui/shown_frame.h"
#include "gui/window_fixture.h"

namespace korvel {
namespace {

class EventLoop : public test::WindowTest {
protected:
    // Where the top bar of the frame just drawn put the button whose label
    // holds `mark`: the rectangle filled in the buttons' colour around that
    // glyph. Empty when there is none.
    ImRect button_rect(ImWchar mark) const {
        const ImGuiWindow* bar = ImGui::FindWindowByName("##top_bar");
        const ImFontGlyph* glyph = fonts_->fonts().body->FindGlyphNoFallback(mark);
        if (!bar || !glyph) return {};
        const ImVector<ImDrawVert>& v = bar->DrawList->VtxBuffer;
        // Glyph quads and filled rectangles alike are four corners from the
        // top left, clockwise.
        const auto quad = [&](int i) { return ImRect(v[i].pos, v[i + 2].pos); };
        ImVec2 centre(-FLT_MAX, -FLT_MAX);
        for (int i = 0; i + 3 < v.Size; ++i)
            if (v[i].uv.x == glyph->U0 && v[i].uv.y == glyph->V0 && v[i + 2].uv.x == glyph->U1 &&
                v[i + 2].uv.y == glyph->V1)
                centre = quad(i).GetCenter();
        const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Button);
        for (int i = 0; i + 3 < v.Size; ++i) {
            const ImRect r = quad(i);
            const bool frame = v[i].col == colour && v[i + 2].col == colour && v[i + 1].pos.x == r.Max.x &&
                               v[i + 1].pos.y == r.Min.y && v[i + 3].pos.x == r.Min.x && v[i + 3].pos.y == r.Max.y;
            if (frame && r.Contains(centre)) return r;
        }
        return {};
    }
};

// A frame that would draw what the screen shows is not rendered again; any
// change of the drawing, of the window's size or a lost screen is.
TEST_F(EventLoop, OnlyFramesThatChangeTheScreenAreRendered) {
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
std::vector<Wait> run_loop(GuiApp& app, WindowFonts& fonts, const FrameBackend& backend, std::size_t count,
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
TEST_F(EventLoop, AFrameThatTookInputIsFollowedAtOnce) {
    // The button as the toolkit's window-system backend hands it over: down
    // in the frame after a press, whether or not it was released since.
    bool pressed = false;
    const FrameBackend backend{[&] {
                                   ImGuiIO& io = ImGui::GetIO();
                                   io.DeltaTime = 1.0f / 60;
                                   io.MouseDown[0] = std::exchange(pressed, false);
                               },
                               upload};
    draw_frame(*app_, *fonts_, backend);
    const ImRect button = button_rect(u'■');  // "■ 停止"
    ASSERT_GT(button.GetArea(), 0.0f);
    const ImVec2 stop = button.GetCenter();

    const std::vector<Wait> waits = run_loop(*app_, *fonts_, backend, 8, [&](std::size_t n) {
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
TEST_F(EventLoop, ATaskRemovedElsewhereIsGoneByTheFrameThatFollows) {
    add("/m/clip.mp4", 200);
    refresh_from_store(*app_);
    const FrameBackend backend{[] { ImGui::GetIO().DeltaTime = 1.0f / 60; }, upload};
    const std::vector<Wait> waits = run_loop(*app_, *fonts_, backend, 5, [&](std::size_t n) {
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
