/*
 * Keeps the store's watch folders and runs them. The list, add and remove commands read and change
 * the watch rows. The run command starts a second thread that scans the folders through a store
 * connection of its own, while this thread runs the queue loop on the first connection. Both loops
 * share one stop flag. When the queue loop returns, the flag is set and the watcher is joined
 * before the command returns.
 */
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "ffmpeg/encoders.h"
#include "main/commands.h"
#include "platform/console.h"
#include "platform/integer_text.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/utf8.h"
#include "presets/preset_folder.h"
#include "queue/queue_runner.h"
#include "store/task_store.h"
#include "store/watch_folder.h"
#include "watch/watch_scanner.h"

namespace fs = std::filesystem;

namespace korvel {

namespace {

constexpr std::string_view add_usage = "[错误] 用法: watch add <path> --preset <id> [--interval 10]";

// The folder as every process will find it: a relative path is taken
// against the current directory now, so that a scanner started elsewhere
// looks into the same folder. The stored text is always UTF-8 (anything else
// becomes U+FFFD), so that the folder can be read back.
Result<std::string> absolute_folder_text(const std::string& typed) {
    // Unlike a task path, a folder that cannot be made absolute is refused, so no relative folder
    // is ever stored.
    auto path = make_absolute(fs::path(typed));
    if (!path) return fail(std::move(path).error());
    return path_text(*path);
}

int watch_list(const TaskStore& store) {
    Result<std::vector<WatchFolder>> folders = list_watch_folders(store);
    if (!folders) {
        print_line("[错误] " + folders.error());
        return 1;
    }
    if (folders->empty()) {
        print_line("（无监听文件夹）");
        return 0;
    }
    for (const WatchFolder& f : *folders) {
        // A folder never scanned shows "—" in place of its last scan time.
        print_line(fmt::format("#{} {} → 预设 {}（{}s，上次扫描 {}）", f.id, f.path, f.preset_id, f.poll_interval_sec,
                               f.last_scanned_at.value_or("—")));
    }
    return 0;
}

int watch_remove(const TaskStore& store, const CommandArgs& args) {
    const std::optional<std::int64_t> id = args.size() > 1 ? parse_integer<std::int64_t>(args[1]) : std::nullopt;
    // Text that is not a number and an id of 0 are both refused before the store is touched.
    if (!id || *id == 0) {
        print_line("[错误] 用法: watch remove <id>");
        return 1;
    }
    Result<std::int64_t> removed = remove_watch_folder(store, *id);
    if (!removed) {
        print_line("[错误] " + removed.error());
        return 1;
    }
    // An id that matches nothing still succeeds, reporting 0 removed.
    print_line(fmt::format("已删除 {} 个 watch", *removed));
    return 0;
}

int watch_add(const TaskStore& store, const CommandArgs& args) {
    // args[0] is "add" itself, so fewer than two words means no path or options at all.
    if (args.size() < 2) {
        print_line(add_usage);
        return 1;
    }
    std::int64_t interval = 10;
    std::string path;
    bool has_path = false;
    std::string preset_id;
    bool has_preset = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--interval") {
            // The interval goes back to 10 before its value is read, so a trailing --interval or
            // unreadable text gives 10: "--interval x" gives 10, and "--interval 30" gives 30.
            interval = 10;
            if (i + 1 < args.size()) interval = parse_integer<std::int64_t>(args[++i]).value_or(10);
        } else if (arg == "--preset") {
            // A trailing --preset leaves no preset, whatever came before.
            has_preset = i + 1 < args.size();
            preset_id = has_preset ? args[++i] : std::string();
        } else if ((!arg.empty() && arg[0] == '-') || has_path) {
            print_line("[错误] 未知参数: " + arg);
            return 1;
        } else {
            path = arg;
            has_path = true;
        }
    }
    if (!has_path || !has_preset) {
        print_line(add_usage);
        return 1;
    }
    Result<PresetMap> presets = load_catalogue();
    if (!presets) {
        print_line("[错误] " + presets.error());
        return 1;
    }
    // An unknown preset exits with 2, checked before the folder is resolved or stored.
    if (!presets->contains(preset_id)) {
        print_line("[错误] 预设不存在: " + preset_id);
        return 2;
    }
    const Result<std::string> folder = absolute_folder_text(path);
    if (!folder) {
        print_line("[错误] " + folder.error());
        return 1;
    }
    Result<std::int64_t> id = add_watch_folder(store, *folder, preset_id, interval);
    if (!id) {
        print_line("[错误] " + id.error());
        return 1;
    }
    print_line(fmt::format("已添加 watch #{}: {} → 预设 {}（{}s 轮询）", *id, *folder, preset_id, interval));
    return 0;
}

int watch_run(const TaskStore& store) {
    // One flag, shared by the watch thread and the queue runner, is the only signal between them.
    const StopFlag stop = std::make_shared<std::atomic<bool>>(false);
    const EncoderCaps caps = detect_encoders();
    print_line("硬件探测: " + caps_summary(caps));

    fs::path watch_presets = presets_dir();
    // A second connection, so that each thread works on its own and no connection is shared.
    Result<TaskStore> watch_store = open_store();
    if (!watch_store) {
        print_line("[错误] " + watch_store.error());
        return 1;
    }
    std::thread watcher;
    try {
        // The watch thread owns its connection from here on; this thread
        // never touches it again.
        watcher = std::thread([own = std::move(watch_store).value(), folder = std::move(watch_presets), stop]() {
            watch_loop(own, folder, *stop);
        });
    } catch (const std::system_error& e) {
        // If the thread cannot start, the command ends before any queue work begins.
        print_line(fmt::format("[错误] 无法启动 watch 线程: {}", e.what()));
        return 1;
    }

    QueueRunner runner{presets_dir(), store, caps, stop};
    run_queue_loop(runner);
    // Setting the flag tells watch_loop to finish, and joining waits for it so the thread's
    // connection is closed before return.
    stop->store(true);
    watcher.join();
    return 0;
}

}  // namespace

int cmd_watch(const CommandArgs& args) {
    Result<TaskStore> store = open_store();
    if (!store) {
        print_line("[错误] " + store.error());
        return 1;
    }
    const std::string word = args.empty() ? "list" : args[0];
    // Only listing is checked for failed output; the other words report their own status.
    if (word == "list") return printed_status(watch_list(*store));
    if (word == "add") return watch_add(*store, args);
    if (word == "remove") return watch_remove(*store, args);
    if (word == "run") return watch_run(*store);
    print_line("[错误] 用法: watch add|list|remove|run");
    return 1;
}

}  // namespace korvel
