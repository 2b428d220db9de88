#include "bin/korvel-gui/app_state.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "platform/os_error.h"
#include "queue/queue_runner.h"

namespace korvel {

namespace {

// Workers that hold the claim and run passes.
std::atomic<int> g_active_workers{0};

}  // namespace

int active_workers() { return g_active_workers.load(); }

void start_detached(std::function<void()> body) { std::thread(std::move(body)).detach(); }

void start_worker(GuiApp& app, const ThreadStarter& starter) {
    if (app.running_flag->load()) return;
    app.stop_flag->store(false);
    app.running_flag->store(true);
    app.status_text = "队列运行中";

    // A worker stopped a moment ago may not have ended its pass yet. It holds
    // the claim and, finding the running flag set again, carries on; starting
    // a second one beside it would let two workers take tasks.
    bool expected = false;
    if (!app.worker_alive->compare_exchange_strong(expected, true)) return;

    WorkerData data{app.preset_folder, app.encoder_caps, app.running_flag, app.stop_flag, app.worker_alive,
                    app.worker_notice};
    try {
        starter([data = std::move(data)]() mutable { worker_loop(std::move(data)); });
    } catch (const std::system_error& e) {
        app.worker_alive->store(false);
        app.running_flag->store(false);
        app.status_text = "启动队列线程失败: " + os_error_text(e.code().value());
    } catch (const std::exception& e) {
        app.worker_alive->store(false);
        app.running_flag->store(false);
        app.status_text = std::string("启动队列线程失败: ") + e.what();
    }
}

void stop_worker(GuiApp& app) {
    app.stop_flag->store(true);
    app.running_flag->store(false);
    app.status_text = "已停止";
}

void worker_loop(WorkerData data) {
    // The caller has claimed worker_alive for this thread.
    auto store = open_store();
    if (!store) {
        // Without a store the worker cannot run: say so instead of leaving the
        // queue marked as running.
        data.running_flag->store(false);
        data.notice->post("打开数据库失败: " + store.error());
        data.worker_alive->store(false);
        return;
    }
    ++g_active_workers;
    QueueRunner runner{data.preset_folder, store.value(), data.encoder_caps, data.stop_flag};
    for (;;) {
        while (data.running_flag->load()) {
            (void)run_queue_pass(runner);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        --g_active_workers;
        data.worker_alive->store(false);
        // A Start that came after the loop saw the flag clear but before the
        // claim was given up found a live worker and started none: carry on.
        if (!data.running_flag->load()) break;
        bool expected = false;
        if (!data.worker_alive->compare_exchange_strong(expected, true)) break;  // a new worker took over
        ++g_active_workers;
    }
}

}  // namespace korvel
