/*
 * Keeps the window's lists in step with the store and sets the status line for notices and the
 * worker's Start and Stop. Both refresh entry points hand refresh_at the version read before the
 * lists, and lists_version keeps it only when both reads succeed.
 */
#include "bin/korvel-gui/app_state.h"

namespace korvel {

const char* tab_label(Tab tab) {
    switch (tab) {
        case Tab::QueueTab: return "队列";
        case Tab::PresetsTab: return "预设";
        case Tab::WatchTab: return "监听文件夹";
        case Tab::SettingsTab: return "设置 / 关于";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

namespace {

// The version is read first: a commit that comes while the lists are read
// then shows as a change at the next frame, never as none.
void refresh_at(GuiApp& app, const Result<StoreVersion>& version) {
    const bool tasks = app.task_list.reload(app.store).ok();
    auto folders = list_watch_folders(app.store);
    if (folders) app.watch_list = std::move(folders).value();
    // Any failed read clears lists_version, so the next refresh_when_changed reads both lists
    // again.
    if (version && tasks && folders)
        app.lists_version = *version;
    else
        app.lists_version.reset();
}

}  // namespace

void refresh_from_store(GuiApp& app) { refresh_at(app, store_version(app.store)); }

void refresh_when_changed(GuiApp& app) {
    auto version = store_version(app.store);
    // An unreadable version never skips; it always re-reads.
    if (version && app.lists_version && *version == *app.lists_version && !app.task_list.ids_stale()) return;
    refresh_at(app, version);
}

bool check_removed_tasks(GuiApp& app) {
    auto removed = app.task_list.check_removals(app.store);
    // A failed check counts as no removal, so it asks for no immediate frame.
    return removed && *removed;
}

void post_hevc_notice(GuiApp& app) {
    if (app.hevc_enabled && !app.hevc_notice_posted) {
        // The flag keeps later frames from overwriting the status line with the notice again.
        app.hevc_notice_posted = true;
        app.status_text = "HEVC 专利提示：商用分发请自行确认权利";
    }
}

void take_worker_notice(GuiApp& app) {
    if (auto text = app.worker.take_notice()) app.status_text = std::move(*text);
}

void start_worker(GuiApp& app, const ThreadStarter& starter) {
    if (app.worker.running_flag()) return;
    // Set before starting so that a start failure replaces it.
    app.status_text = "队列运行中";
    if (auto started = app.worker.start(app.preset_folder, app.encoder_caps, starter); !started)
        app.status_text = "启动队列线程失败: " + started.error();
}

void stop_worker(GuiApp& app) {
    app.worker.stop();
    app.status_text = "已停止";
}

}  // namespace korvel
