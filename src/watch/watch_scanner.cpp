#include "watch/watch_scanner.h"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/utf8.h"
#include "presets/preset_folder.h"
#include "queue/source_group.h"
#include "store/database_file.h"
#include "store/task.h"
#include "store/task_lock.h"
#include "store/watch_folder.h"
#include "watch/media_extension.h"
#include "watch/pending_sizes.h"

namespace fs = std::filesystem;

namespace korvel {

namespace {

// "{stem}_{preset}.{container}" in the folder's output folder.
std::string watch_output_text(const fs::path& output_folder, const fs::path& file_name, const Preset& preset) {
    const std::string stem = utf8_lossy(file_name.stem().native());
    const std::string container = preset.container.value_or("mp4");
    return path_text(output_folder / fmt::format("{}_{}.{}", stem, preset.name, container));
}

// One folder's entries; gives the number of tasks inserted from it.
Result<std::uint64_t> scan_entries(const TaskStore& store, const WatchFolder& folder, const Preset& preset,
                                   const fs::path& output_folder) {
    const fs::path dir(folder.path);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return fail(os_error_text(ec.value()));

    const fs::path database = database_file(store);
    std::uint64_t count = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;  // the listing cannot go on past a failed read
        const fs::path file_name = it->path().filename();
        const fs::path entry = dir / file_name;

        std::error_code status_ec;
        const fs::file_status status = fs::status(entry, status_ec);
        if (status_ec || !fs::is_regular_file(status)) continue;
        if (!has_media_extension(file_name.native())) continue;

        const std::string source = path_text(entry);
        Result<bool> queued = is_source_queued(store, source);
        if (!queued) return fail(queued.error());
        if (*queued) continue;

        std::error_code size_ec;
        std::uintmax_t size = fs::file_size(entry, size_ec);
        if (size_ec) size = 0;

        const std::optional<std::uint64_t> seen = pending_sizes().find(source);
        if (!seen || *seen != size) {
            pending_sizes().put(source, size);
            continue;
        }

        // A file that a run of ours is still writing (another folder's
        // output, say) is passed over while the run holds its output lock,
        // however long its size stays the same. Its pending size is left as
        // it is: the lock lasts until the run's ffmpeg has ended, so the first
        // scan after that which sees the same size queues it, and a size that
        // the run's last writes changed starts the two scans again. The look
        // makes no lock file; a lock file that cannot be looked at is no
        // reason to pass over a file for good, so the file is then queued as
        // any other. The look holds the lock file shared for an instant: a
        // runner that tries that very lock then finds it held and leaves its
        // task for a later pass, and an encode to that file is refused as
        // though another run wrote it.
        const Result<bool> written = output_locked(database, entry);
        if (written && *written) continue;

        const std::string output = watch_output_text(output_folder, file_name, preset);
        const std::string group = next_source_group();
        // Another watcher may have queued the file since the test above; the
        // test is made again, as one step with the insert. A file found
        // queued there is skipped as the first test skips it: its entry is
        // left as it is, as for any file queued by another path.
        Result<std::optional<std::int64_t>> id =
            insert_task_if_new(store, source, output, folder.preset_id, group, 0, 1);
        if (!id) return fail(id.error());
        if (!*id) continue;
        print_line(fmt::format("[watch #{}] 入队 #{}: {}", folder.id, **id, source));
        pending_sizes().remove(source);
        ++count;
    }
    return count;
}

}  // namespace

Result<std::uint64_t> scan_watch_folders(const TaskStore& store, const fs::path& presets_folder) {
    Result<std::vector<WatchFolder>> folders = list_watch_folders(store);
    if (!folders) return fail(folders.error());
    Result<PresetMap> presets = load_presets_dir(presets_folder);
    if (!presets) return fail(presets.error());

    std::uint64_t total = 0;
    for (const WatchFolder& folder : *folders) {
        std::uint64_t count = 0;
        // A stored path holding NUL cannot be read as a path: the system
        // would list another folder under it, so it is never looked up.
        const bool present = usable_as_path(folder.path) && usable_as_path(folder.output_subdir) &&
                             metadata_readable(fs::path(folder.path));
        const auto preset = presets->find(folder.preset_id);
        if (present && preset != presets->end()) {
            const fs::path output_folder = fs::path(folder.path) / folder.output_subdir;
            std::error_code mkdir_ec;
            fs::create_directories(output_folder, mkdir_ec);  // a failure shows in the task's run
            Result<std::uint64_t> queued = scan_entries(store, folder, preset->second, output_folder);
            if (!queued) return fail(queued.error());
            count = *queued;
        }
        Status touched = touch_watch_folder(store, folder.id);
        if (!touched) return fail(touched.error());
        total += count;
    }
    return total;
}

void watch_loop(const TaskStore& store, const fs::path& presets_folder, const std::atomic<bool>& stop) {
    if (stop.load()) return;
    for (;;) {
        Result<std::uint64_t> queued = scan_watch_folders(store, presets_folder);
        if (!queued)
            print_line(fmt::format("[watch 错误] {}", queued.error()));
        else if (*queued > 0)
            print_line(fmt::format("[watch] 本轮新入队 {} 个文件", *queued));
        if (stop.load()) return;
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (stop.load()) return;
        }
    }
}

}  // namespace korvel
