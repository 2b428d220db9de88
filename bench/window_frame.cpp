// Times the window's frame function in a loop, without the toolkit's
// window-system backend and without rendering (draw_frame: the toolkit's new
// frame, the frame's own work and the toolkit's draw lists; then the check
// whether the screen already shows it) on the database of KORVEL_HOME,
// started as the window starts (build_app), with the queue page shown at the
// window's size.
//
//   bench_window_frame <frames>
// prints one line per case:
//   case=<name> tasks=T frames=N median_ms=M p95_ms=P max_ms=X
// idle: nothing changes; pointer: the pointer moves over the rows; scroll: the
// list scrolls down a notch a frame; commit: another connection writes a
// task's progress before each frame, as the queue worker does; removal_check:
// after each such frame, the check whether tasks were removed that the window
// makes once the frame is on the screen (check_removed_tasks), timed alone.
//
//   bench_window_frame jump <rows>
// at a size that shows <rows> rows, jumps from the top of the list to its
// end and draws frames as the window's event loop does (one at once, then
// one when a grown atlas is announced or 300 ms have passed) until a frame
// shows every character on screen with its own glyph; prints
//   case=jump tasks=T rows=R frames=N longest_ms=L shown_ms=S
// longest_ms: the longest of those frames; shown_ms: from the start of the
// frame of the jump to the end of that last frame.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <imgui.h>

#include "bin/korvel-gui/app_state.h"
#include "bin/korvel-gui/fonts.h"
#include "bin/korvel-gui/frame.h"
#include "bin/korvel-gui/glyph_demand.h"
#include "bin/korvel-gui/shown_frame.h"
#include "store/task.h"
#include "store/task_store.h"

namespace {

using Clock = std::chrono::steady_clock;

void upload() {
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::GetIO().Fonts->ClearTexData();
}

// The grown atlases that the fonts announce, as the window's event loop
// wakes for them.
struct Announced {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;

    void announce() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
        }
        cv.notify_all();
    }
    // Waits for an announcement not taken yet, at most `seconds`.
    void wait(int& taken, double seconds) {
        std::unique_lock<std::mutex> lock(mutex);
        if (cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return count > taken; })) ++taken;
    }
};

struct Bench {
    Bench(korvel::GuiApp& a, korvel::WindowFonts& f, Announced& g) : app(a), fonts(f), grown(g) {}

    korvel::GuiApp& app;
    korvel::WindowFonts& fonts;
    Announced& grown;
    int taken = 0;
    korvel::FrameBackend backend{[] { ImGui::GetIO().DeltaTime = 1.0f / 60; }, upload};
    korvel::ShownFrame screen;

    double frame_ms() {
        const auto start = Clock::now();
        korvel::draw_frame(app, fonts, backend);
        if (screen.differs(*ImGui::GetDrawData(), 1100, 720)) screen.shown();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    void run(const char* name, int frames, const std::function<void(int)>& before) {
        run(name, frames, before, [this] { return frame_ms(); });
    }

    void run(const char* name, int frames, const std::function<void(int)>& before,
             const std::function<double()>& timed) {
        std::vector<double> ms;
        for (int i = 0; i < frames; ++i) {
            before(i);
            ms.push_back(timed());
        }
        std::sort(ms.begin(), ms.end());
        const auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
        std::printf("case=%s tasks=%zu frames=%d median_ms=%.3f p95_ms=%.3f max_ms=%.3f\n", name, app.task_list.size(),
                    frames, at(0.5), at(0.95), ms.back());
        std::fflush(stdout);
    }

    // Frames as the event loop draws them while nothing else happens: the
    // next one when a grown atlas is announced, else after 300 ms.
    void settle() {
        frame_ms();
        while (fonts.growing()) {
            grown.wait(taken, 0.3);
            frame_ms();
        }
    }

    void jump(int rows) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(650, 300);
        io.MouseWheel = -1e6f;
        const auto start = Clock::now();
        double longest = 0;
        int frames = 0;
        bool grew = false;  // the scroll may take a frame to bring the rows
        for (;;) {
            longest = std::max(longest, frame_ms());
            ++frames;
            io.MouseWheel = 0;
            if (fonts.growing()) {
                grew = true;
                grown.wait(taken, 0.3);
            } else if (grew || frames >= 3) {
                break;
            }
        }
        const double shown = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("case=jump tasks=%zu rows=%d frames=%d longest_ms=%.1f shown_ms=%.1f\n", app.task_list.size(), rows,
                    frames, longest, shown);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const bool jump = argc > 1 && std::strcmp(argv[1], "jump") == 0;
    const int frames = !jump && argc > 1 ? std::atoi(argv[1]) : 300;
    const int jump_rows = jump && argc > 2 ? std::atoi(argv[2]) : 40;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    // The window's size; for the jump, as high as the rows need (26 points a
    // row, besides the bars and the table's header).
    io.DisplaySize = ImVec2(1100, jump ? static_cast<float>(160 + 26 * jump_rows) : 720.0f);
    Announced grown;
    auto fonts = std::make_unique<korvel::WindowFonts>(korvel::window_glyphs(), [&] { grown.announce(); });
    upload();
    auto built = korvel::build_app();
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return 1;
    }
    korvel::GuiApp& app = **built;
    Bench bench(app, *fonts, grown);
    for (int i = 0; i < 10; ++i) bench.frame_ms();
    bench.settle();
    if (jump) {
        bench.jump(jump_rows);
        fonts.reset();  // before the context
        return 0;
    }

    const ImVec2 rows(650, 400);
    bench.run("idle", frames, [](int) {});
    bench.run("pointer", frames, [&](int i) { io.MousePos = ImVec2(rows.x + static_cast<float>(i % 200), rows.y); });
    bench.run("scroll", frames, [&](int) {
        io.MousePos = rows;
        io.MouseWheel = -1;
    });
    io.MouseWheel = 0;

    // The worker's side: its own connection, one task InProgress, a progress
    // write before each frame.
    auto worker = korvel::open_store();
    if (!worker) {
        std::fprintf(stderr, "%s\n", worker.error().c_str());
        return 1;
    }
    if (app.task_list.size() > 0) {
        const std::int64_t id = app.task_list.id_at(app.task_list.size() / 2);
        if (auto st = korvel::mark_in_progress(*worker, id); !st) return 1;
        bench.run("commit", frames / 3 + 1, [&](int i) { (void)korvel::update_progress(*worker, id, i % 100); });
        const auto check = [&] {
            const auto start = Clock::now();
            (void)korvel::check_removed_tasks(app);
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        bench.run(
            "removal_check", frames / 3 + 1,
            [&](int i) {
                (void)korvel::update_progress(*worker, id, i % 100);
                bench.frame_ms();
            },
            check);
    } else {
        bench.run("commit", frames / 3 + 1, [&](int) {});
        bench.run("removal_check", frames / 3 + 1, [&](int) {});
    }
    fonts.reset();  // before the context
    return 0;
}
