#include <algorithm>
#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "ffmpeg/encoders.h"
#include "main/commands.h"
#include "platform/console.h"
#include "presets/preset_folder.h"
#include "queue/queue_runner.h"
#include "store/task_store.h"

namespace korvel {

int cmd_run(const CommandArgs& args) {
    const bool once = std::find(args.begin(), args.end(), "--once") != args.end();
    auto store = open_store();
    if (!store) {
        print_line(fmt::format("[错误] {}", store.error()));
        return 1;
    }
    const EncoderCaps caps = detect_encoders();
    print_line(fmt::format("硬件探测: {}", caps_summary(caps)));

    // Nothing in the console program sets the flag: the loop runs until the
    // process is ended from outside.
    QueueRunner runner{presets_dir(), *store, caps, std::make_shared<std::atomic<bool>>(false)};
    if (once) return run_queue_pass(runner);
    return run_queue_loop(runner);
}

}  // namespace korvel
