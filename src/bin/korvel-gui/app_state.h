#pragma once
// The whole state of the window (GuiApp), its start-up outside the toolkit,
// and the queue worker that Start and Stop control.

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bin/korvel-gui/file_dialogs.h"
#include "bin/korvel-gui/task_view.h"
#include "ffmpeg/encoders.h"
#include "platform/result.h"
#include "presets/preset_folder.h"
#include "store/task.h"
#include "store/task_store.h"
#include "store/watch_folder.h"

namespace korvel {

// The page shown in the central area, in the order of the tab list.
enum class Tab { QueueTab, PresetsTab, WatchTab, SettingsTab };

inline constexpr std::array<Tab, 4> kTabs = {Tab::QueueTab, Tab::PresetsTab, Tab::WatchTab, Tab::SettingsTab};

// "队列", "预设", "监听文件夹", "设置 / 关于".
const char* tab_label(Tab tab);

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// A text that a worker leaves for the status line; the GUI thread picks it up.
class WorkerNotice {
public:
    void post(std::string text);
    std::optional<std::string> take();

private:
    std::mutex mutex_;
    std::optional<std::string> text_;
};

struct GuiApp {
    explicit GuiApp(TaskStore s) : store(std::move(s)) {}

    TaskView task_list;
    std::vector<WatchFolder> watch_list;
    std::string search_text;
    std::string status_text = "就绪";
    std::string ffmpeg_text;
    std::filesystem::path preset_folder;
    EncoderCaps encoder_caps;
    TaskStore store;
    SharedFlag running_flag = std::make_shared<std::atomic<bool>>(false);
    SharedFlag stop_flag = std::make_shared<std::atomic<bool>>(false);
    PresetMap preset_map;
    Tab current_tab = Tab::QueueTab;
    bool hevc_enabled = false;
    bool hevc_notice_posted = false;

    // Where the store stood when both lists were last read in full; unset
    // until a refresh has read both.
    std::optional<StoreVersion> lists_version;

    // Set while a worker thread is taking tasks; a worker claims it with a
    // compare-and-swap, so that at most one worker of this window runs passes.
    SharedFlag worker_alive = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<WorkerNotice> worker_notice = std::make_shared<WorkerNotice>();

    // The native file and folder pickers; without them the add buttons do
    // nothing.
    std::unique_ptr<FileDialogs> dialogs;
};

// The presets folder of the window: "presets" in the current directory, else
// beside the executable, the first that exists as any kind of entry; else the
// relative path "presets".
std::filesystem::path gui_presets_folder();

// Start-up after the fonts: opens the GUI thread's store (its error text is
// the failure), detects the encoders, reads FFmpeg's version line, finds the
// presets folder, writes the missing built-in presets, loads the presets once
// and reads the lists.
Result<std::unique_ptr<GuiApp>> build_app();

// Re-reads both lists; a failed read keeps the previous list.
void refresh_from_store(GuiApp& app);

// Re-reads both lists when the database has changed since they were read:
// another connection committed (the worker's progress among them), or this
// window changed rows itself. Otherwise reads nothing but the version.
void refresh_when_changed(GuiApp& app);

// End of frame: the one-time HEVC notice in the status line.
void post_hevc_notice(GuiApp& app);

// Puts a text left by a worker (a failure of its own) into the status line.
void take_worker_notice(GuiApp& app);

// What a worker thread is given when Start is pressed.
struct WorkerData {
    std::filesystem::path preset_folder;
    EncoderCaps encoder_caps;
    SharedFlag running_flag;
    SharedFlag stop_flag;
    SharedFlag worker_alive;
    std::shared_ptr<WorkerNotice> notice;
};

// Runs `body` on a new detached thread; throws std::system_error when no
// thread can be started.
using ThreadStarter = std::function<void(std::function<void()> body)>;
void start_detached(std::function<void()> body);

// "▶ 开始": does nothing while running; else clears stop_flag, sets the running
// flag and, unless the previous worker is still alive and so carries on,
// starts one detached worker. A thread that cannot be started clears the
// running flag and reports the error in the status line.
void start_worker(GuiApp& app, const ThreadStarter& starter = start_detached);

// "■ 停止": sets stop_flag, clears the running flag; never waits.
void stop_worker(GuiApp& app);

// The worker thread's body: its own store and queue runner, one pass every
// 300 ms while the running flag is set.
void worker_loop(WorkerData data);

// Number of worker threads now inside their task-taking loop (process-wide).
int active_workers();

}  // namespace korvel
