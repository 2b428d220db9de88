#include "bin/korvel-gui/app_state.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "gui/statement_count.h"
#include "platform/paths.h"
#include "presets/preset_folder.h"
#include "store/store_fixture.h"
#include "support/test_support.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;

// Waits until `done` holds; the bound only guards against a hang.
template <class F>
bool eventually(F done, std::chrono::seconds limit = 120s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class AppState : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = open_store();
        ASSERT_TRUE(store.ok()) << store.error();
        app_ = std::make_unique<GuiApp>(std::move(store).value());
        app_->preset_folder = dir_ / "presets";
    }
    void TearDown() override {
        // Leave no worker behind for the next test.
        if (app_) {
            stop_worker(*app_);
            EXPECT_TRUE(eventually([&] { return !app_->worker.worker_alive(); }));
        }
    }
    std::filesystem::path home_dir() const { return dir_ / "home"; }
    TempDir dir_;
    ScopedEnv home_{"KORVEL_HOME", (dir_ / "home").string()};
    std::unique_ptr<GuiApp> app_;
};

TEST_F(AppState, StartsInItsInitialState) {
    EXPECT_EQ(app_->status_text, "就绪");
    EXPECT_EQ(app_->current_tab, Tab::QueueTab);
    EXPECT_FALSE(app_->worker.running_flag());
    EXPECT_FALSE(app_->worker.stop_flag());
    EXPECT_STREQ(tab_label(Tab::SettingsTab), "设置 / 关于");
}

TEST_F(AppState, HevcNoticeIsPostedOnce) {
    post_hevc_notice(*app_);
    EXPECT_EQ(app_->status_text, "就绪");
    app_->hevc_enabled = true;
    post_hevc_notice(*app_);
    EXPECT_EQ(app_->status_text, "HEVC 专利提示：商用分发请自行确认权利");
    EXPECT_TRUE(app_->hevc_notice_posted);
    app_->status_text = "已停止";
    app_->hevc_enabled = false;
    post_hevc_notice(*app_);
    app_->hevc_enabled = true;
    post_hevc_notice(*app_);
    EXPECT_EQ(app_->status_text, "已停止");
}

// A starter that keeps the worker bodies instead of running them, so the
// old worker of a Stop is still "alive" when Start comes back.
struct HeldStarter {
    std::vector<std::function<void()>> bodies;
    ThreadStarter starter() {
        return [this](std::function<void()> body) { bodies.push_back(std::move(body)); };
    }
};

TEST_F(AppState, StartAndStopInEveryOrderNeverMakeTwoWorkers) {
    HeldStarter held;
    stop_worker(*app_);  // Stop while nothing runs
    EXPECT_EQ(app_->status_text, "已停止");
    EXPECT_TRUE(app_->worker.stop_flag());

    start_worker(*app_, held.starter());
    EXPECT_EQ(held.bodies.size(), 1u);
    EXPECT_TRUE(app_->worker.running_flag());
    EXPECT_FALSE(app_->worker.stop_flag());  // Start clears the earlier Stop
    EXPECT_EQ(app_->status_text, "队列运行中");

    app_->status_text = "x";
    start_worker(*app_, held.starter());  // while running: nothing at all
    EXPECT_EQ(held.bodies.size(), 1u);
    EXPECT_EQ(app_->status_text, "x");

    stop_worker(*app_);
    EXPECT_FALSE(app_->worker.running_flag());
    EXPECT_TRUE(app_->worker.stop_flag());

    // The stopped worker has not ended yet: it carries on, none is added.
    start_worker(*app_, held.starter());
    EXPECT_EQ(held.bodies.size(), 1u);
    EXPECT_TRUE(app_->worker.running_flag());
    EXPECT_FALSE(app_->worker.stop_flag());
    EXPECT_EQ(app_->status_text, "队列运行中");

    // Once it has ended (run here, it finds the running flag clear at once),
    // the next Start starts a new one.
    stop_worker(*app_);
    held.bodies[0]();
    EXPECT_FALSE(app_->worker.worker_alive());
    start_worker(*app_, held.starter());
    EXPECT_EQ(held.bodies.size(), 2u);
    stop_worker(*app_);
    held.bodies[1]();
}

TEST_F(AppState, ThreadThatCannotStartIsReported) {
    start_worker(*app_, [](std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category()); });
    EXPECT_FALSE(app_->worker.running_flag());
    EXPECT_FALSE(app_->worker.worker_alive());
    EXPECT_EQ(app_->status_text.rfind("启动队列线程失败: ", 0), 0u) << app_->status_text;
    EXPECT_NE(app_->status_text.find("(os error 11)"), std::string::npos) << app_->status_text;

    HeldStarter held;
    start_worker(*app_, held.starter());  // Start is not stuck afterwards
    EXPECT_EQ(held.bodies.size(), 1u);
    stop_worker(*app_);
    held.bodies[0]();
}

TEST_F(AppState, WorkerWhoseStoreFailsClearsRunningAndSaysWhy) {
    test::write_file(dir_ / "file", "x");
    {
        ScopedEnv bad("KORVEL_HOME", (dir_ / "file" / "home").string());
        start_worker(*app_);
        ASSERT_TRUE(eventually([&] { return !app_->worker.worker_alive(); }));
    }
    EXPECT_FALSE(app_->worker.running_flag());
    take_worker_notice(*app_);
    EXPECT_EQ(app_->status_text.rfind("打开数据库失败: 创建数据目录失败: ", 0), 0u) << app_->status_text;

    // Start tries again and, with a usable store, runs.
    start_worker(*app_);
    EXPECT_TRUE(app_->worker.running_flag());
    EXPECT_TRUE(eventually([&] { return app_->worker.workers_taking_tasks() == 1; }));
    take_worker_notice(*app_);
    EXPECT_EQ(app_->status_text, "队列运行中");
}

TEST_F(AppState, RefreshKeepsTheListsInIdOrder) {
    ASSERT_TRUE(insert_task(app_->store, "a.mov", "a.mp4", "douyin-hd", "g", 0, 1).ok());
    ASSERT_TRUE(insert_task(app_->store, "b.mov", "b.mp4", "douyin-hd", "g", 0, 1).ok());
    ASSERT_TRUE(add_watch_folder(app_->store, "/w", "douyin-hd", 10).ok());
    refresh_from_store(*app_);
    ASSERT_EQ(app_->task_list.size(), 2u);
    EXPECT_EQ(app_->task_list.row(app_->store, 0)->source, "a.mov");
    EXPECT_EQ(app_->task_list.row(app_->store, 1)->source, "b.mov");
    ASSERT_EQ(app_->watch_list.size(), 1u);
    EXPECT_EQ(app_->watch_list[0].path, "/w");
}

// Frames re-read the lists only after a commit of another connection or a
// change made through the window's own; what they then show is the store.
TEST_F(AppState, ListsAreReadAgainOnlyAfterAChange) {
    ASSERT_TRUE(insert_task(app_->store, "a.mov", "a.mp4", "douyin-hd", "g", 0, 1).ok());
    refresh_from_store(*app_);
    test::StatementCount statements(app_->store);
    for (int i = 0; i < 5; ++i) refresh_when_changed(*app_);
    EXPECT_EQ(statements.take(), 0);

    auto worker = open_store();  // as the queue worker's own connection
    ASSERT_TRUE(worker.ok());
    ASSERT_TRUE(update_progress(*worker, 1, 40).ok());
    refresh_when_changed(*app_);
    EXPECT_GT(statements.take(), 0);
    EXPECT_EQ(app_->task_list.row(app_->store, 0)->progress_pct, 40.0);
    statements.take();
    refresh_when_changed(*app_);
    EXPECT_EQ(statements.take(), 0);

    // The window's own Skip, and a watch folder added by another program.
    ASSERT_TRUE(skip_task(app_->store, 1).ok());
    {
        test::RawDb raw(home_dir() / "korvel.db");
        raw.exec("INSERT INTO watch_folders (path, preset_id) VALUES ('/w', 'douyin-hd')");
    }
    refresh_when_changed(*app_);
    EXPECT_EQ(app_->task_list.row(app_->store, 0)->status, "Skipped");
    ASSERT_EQ(app_->watch_list.size(), 1u);
    // A Reset of a task that does not exist changes nothing.
    ASSERT_TRUE(reset_task(app_->store, 77).ok());
    statements.take();
    refresh_when_changed(*app_);
    EXPECT_EQ(statements.take(), 0);
}

// The real worker and queue runner, with the fake ffmpeg first on PATH.
class QueueWorker : public AppState {
protected:
    void SetUp() override {
        AppState::SetUp();
        ASSERT_TRUE(write_builtin_presets(app_->preset_folder).ok());
        std::filesystem::create_directories(dir_ / "bin");
        std::filesystem::create_symlink(KORVEL_FIXTURES "/fake_ffmpeg.sh", dir_ / "bin" / "ffmpeg");
        real_path_ = env_var("PATH").value_or("/usr/bin");
        path_.emplace("PATH", (dir_ / "bin").string() + ":" + real_path_);
    }
    void TearDown() override {
        AppState::TearDown();
        app_.reset();
    }
    void add_tasks(int n) {
        for (int i = 1; i <= n; ++i) {
            auto src = dir_ / ("clip" + std::to_string(i) + ".mov");
            test::write_file(src, "not a real clip");
            auto out = dir_ / "out" / ("clip" + std::to_string(i) + ".mp4");
            ASSERT_TRUE(insert_task(app_->store, src.string(), out.string(), "douyin-hd", "g", 0, 1).ok());
        }
    }
    std::vector<Task> tasks() {
        auto list = list_tasks(app_->store);
        return list ? list.value() : std::vector<Task>{};
    }
    bool status_of(std::size_t index, std::string_view status) {
        auto list = tasks();
        return index < list.size() && list[index].status == status;
    }
    std::string real_path_;
    std::optional<ScopedEnv> path_;
};

TEST_F(QueueWorker, StartDrainsTheQueueAndStopEndsTheWorker) {
    add_tasks(2);
    start_worker(*app_);
    ASSERT_TRUE(eventually([&] { return status_of(0, "Complete") && status_of(1, "Complete"); }));
    EXPECT_EQ(app_->worker.workers_taking_tasks(), 1);
    // A task added while the worker polls is taken too.
    add_tasks(1);
    ASSERT_TRUE(eventually([&] { return status_of(2, "Complete"); }));
    stop_worker(*app_);
    ASSERT_TRUE(eventually([&] { return !app_->worker.worker_alive(); }));
    EXPECT_EQ(app_->worker.workers_taking_tasks(), 0);
}

// The window sees the worker's progress through the database alone: each
// progress block is a commit of the worker's connection, which the next frame
// finds and reads.
TEST_F(QueueWorker, ProgressShowsLiveInTheList) {
    ScopedEnv steps("FAKE_FFMPEG_BLOCKS", "30");
    ScopedEnv delay("FAKE_FFMPEG_PAUSE", "0.1");
    const auto src = dir_ / "clip.mp4";
    {
        ScopedEnv real("PATH", real_path_);  // the clip is made by the real ffmpeg
        if (!test::make_clip(src, 3.0, 64, 64, false)) GTEST_SKIP() << "no ffmpeg to make a clip";
    }
    ASSERT_TRUE(insert_task(app_->store, src.string(), (dir_ / "out.mp4").string(), "douyin-hd", "g", 0, 1).ok());
    refresh_from_store(*app_);
    start_worker(*app_);
    double first = 0;
    ASSERT_TRUE(eventually([&] {
        refresh_when_changed(*app_);
        const auto& current = app_->task_list.current();
        first = current ? current->progress_pct : 0;
        return first > 0 && first < 100;
    }));
    ASSERT_TRUE(eventually([&] {
        refresh_when_changed(*app_);
        const auto& current = app_->task_list.current();
        return current && current->progress_pct > first &&
               app_->task_list.row(app_->store, 0)->progress_pct == current->progress_pct;
    }));
    ASSERT_TRUE(eventually([&] {
        refresh_when_changed(*app_);
        return !app_->task_list.current() && app_->task_list.row(app_->store, 0)->status == "Complete";
    }));
}

TEST_F(QueueWorker, StopMidRunCancelsTheTaskAndTakesNoOther) {
    ScopedEnv steps("FAKE_FFMPEG_BLOCKS", "600");
    ScopedEnv delay("FAKE_FFMPEG_PAUSE", "0.05");
    add_tasks(2);
    start_worker(*app_);
    ASSERT_TRUE(eventually([&] { return status_of(0, "InProgress"); }));
    stop_worker(*app_);
    ASSERT_TRUE(eventually([&] { return !app_->worker.worker_alive(); }));
    auto list = tasks();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].status, "Failed");
    EXPECT_EQ(list[0].error_msg.value_or(""), "转码被用户取消");
    EXPECT_EQ(list[1].status, "Ready");
    EXPECT_EQ(list[1].started_at, std::nullopt);
}

TEST_F(QueueWorker, StartBeforeTheStoppedWorkerEndedKeepsOneWorker) {
    ScopedEnv steps("FAKE_FFMPEG_BLOCKS", "20");
    ScopedEnv delay("FAKE_FFMPEG_PAUSE", "0.05");
    add_tasks(3);
    start_worker(*app_);
    ASSERT_TRUE(eventually([&] { return status_of(0, "InProgress"); }));
    stop_worker(*app_);
    start_worker(*app_);
    int most = 0;
    ASSERT_TRUE(eventually([&] {
        most = std::max(most, app_->worker.workers_taking_tasks());
        auto list = tasks();
        for (const Task& t : list)
            if (t.status == "Ready" || t.status == "InProgress") return false;
        return list.size() == 3;
    }));
    EXPECT_EQ(most, 1);
    EXPECT_TRUE(eventually([&] { return app_->worker.workers_taking_tasks() == 1; }));
    EXPECT_TRUE(status_of(1, "Complete") && status_of(2, "Complete"));
}

// Start and Stop clicked fast, in every order, with real threads: the threads
// of earlier Starts that are still opening their store or between passes, and
// those already ending, leave exactly one taking tasks once the queue runs.
TEST_F(QueueWorker, FastClicksLeaveOneWorkerThatDrainsTheQueue) {
    int most = 0;
    for (int i = 0; i < 40; ++i) {
        start_worker(*app_);
        if (i % 3 == 0) start_worker(*app_);
        most = std::max(most, app_->worker.workers_taking_tasks());
        stop_worker(*app_);
        if (i % 4 == 0) std::this_thread::yield();
        most = std::max(most, app_->worker.workers_taking_tasks());
    }
    start_worker(*app_);
    EXPECT_EQ(app_->status_text, "队列运行中");
    add_tasks(2);
    ASSERT_TRUE(eventually([&] {
        most = std::max(most, app_->worker.workers_taking_tasks());
        return status_of(0, "Complete") && status_of(1, "Complete");
    }));
    EXPECT_EQ(most, 1);
    EXPECT_EQ(app_->worker.workers_taking_tasks(), 1);
    stop_worker(*app_);
    ASSERT_TRUE(eventually([&] { return !app_->worker.worker_alive(); }));
    EXPECT_EQ(app_->worker.workers_taking_tasks(), 0);
}

}  // namespace
}  // namespace korvel
