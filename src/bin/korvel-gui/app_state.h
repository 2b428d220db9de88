#pragma once
// The whole state of the window (GuiApp), its start-up outside the toolkit,
// and what Start and Stop do to its queue worker (worker.h).

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bin/korvel-gui/file_dialogs.h"
#include "bin/korvel-gui/task_view.h"
#include "bin/korvel-gui/worker.h"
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
    // The queue worker, with running_flag and stop_flag.
    WindowWorker worker;
    PresetMap preset_map;
    Tab current_tab = Tab::QueueTab;
    bool hevc_enabled = false;
    bool hevc_notice_posted = false;

    // Where the store stood when both lists were last read in full; unset
    // until a refresh has read both.
    std::optional<StoreVersion> lists_version;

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
// window changed rows itself; or when the task list found its ids out of
// date. Otherwise reads nothing but the version.
void refresh_when_changed(GuiApp& app);

// Once a frame is on the screen: whether tasks were removed since the task
// list was read (TaskView::check_removals), which no frame waits for. True
// when the list is to be read again, so that the next frame follows at once.
bool check_removed_tasks(GuiApp& app);

// End of frame: the one-time HEVC notice in the status line.
void post_hevc_notice(GuiApp& app);

// Puts a text left by a worker (a failure of its own) into the status line.
void take_worker_notice(GuiApp& app);

// "▶ 开始": does nothing while running; else starts the queue worker
// (worker.h) with the window's presets folder and encoders and shows "队列运行中",
// or "启动队列线程失败: {error}" when no thread can be started.
void start_worker(GuiApp& app, const ThreadStarter& starter = start_detached);

// "■ 停止": stops the queue worker without waiting and shows "已停止".
void stop_worker(GuiApp& app);

}  // namespace korvel
