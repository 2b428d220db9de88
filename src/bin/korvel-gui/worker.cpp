#include "bin/korvel-gui/worker.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/os_error.h"
#include "queue/queue_runner.h"
#include "store/task_store.h"

namespace korvel {

void start_detached(std::function<void()> body) { std::thread(std::move(body)).detach(); }

// What the window and its threads share; each thread holds a reference.
struct WindowWorker::Shared {
    std::atomic<bool> running_flag{false};
    StopFlag stop_flag = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> taking_tasks{0};

    std::mutex mutex;
    bool alive = false;                 // a thread is there and will see running_flag
    std::optional<std::string> notice;  // left for the status line

    // start()'s side of the hand-off: sets running_flag, then claims the
    // thread slot. False when a thread is still there; it carries on.
    bool set_running_and_claim() {
        std::lock_guard lock(mutex);
        running_flag.store(true);
        if (alive) return false;
        alive = true;
        return true;
    }

    // The thread's side, after each pass: whether it goes on. A thread that
    // does not is gone from this moment, so a Start after it starts another.
    bool carry_on() {
        std::lock_guard lock(mutex);
        if (running_flag.load()) return true;
        --taking_tasks;
        alive = false;
        return false;
    }

    // The thread ends without having run, saying why (when there is a text).
    void give_up(std::optional<std::string> why) {
        std::lock_guard lock(mutex);
        if (why) notice = std::move(why);
        running_flag.store(false);
        alive = false;
    }
};

// What a thread is given when Start is pressed.
struct WindowWorker::WorkerData {
    std::filesystem::path preset_folder;
    EncoderCaps encoder_caps;
    std::shared_ptr<Shared> shared;
};

WindowWorker::WindowWorker() : shared_(std::make_shared<Shared>()) {}

Status WindowWorker::start(const std::filesystem::path& preset_folder, const EncoderCaps& encoder_caps,
                           const ThreadStarter& starter) {
    if (shared_->running_flag.load()) return {};
    shared_->stop_flag->store(false);
    if (!shared_->set_running_and_claim()) return {};

    WorkerData data{preset_folder, encoder_caps, shared_};
    try {
        starter([data = std::move(data)]() mutable { worker_loop(std::move(data)); });
    } catch (const std::system_error& e) {
        shared_->give_up(std::nullopt);
        return fail(os_error_text(e.code().value()));
    } catch (const std::exception& e) {
        shared_->give_up(std::nullopt);
        return fail(e.what());
    }
    return {};
}

void WindowWorker::stop() {
    shared_->stop_flag->store(true);
    shared_->running_flag.store(false);
}

bool WindowWorker::running_flag() const { return shared_->running_flag.load(); }

bool WindowWorker::stop_flag() const { return shared_->stop_flag->load(); }

std::optional<std::string> WindowWorker::take_notice() {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->notice, std::nullopt);
}

bool WindowWorker::worker_alive() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->alive;
}

int WindowWorker::workers_taking_tasks() const { return shared_->taking_tasks.load(); }

void WindowWorker::worker_loop(WorkerData data) {
    Shared& shared = *data.shared;
    auto store = open_store();
    if (!store) {
        // Without a store the thread cannot run: say so instead of leaving the
        // queue marked as running.
        shared.give_up("打开数据库失败: " + store.error());
        return;
    }
    QueueRunner runner{data.preset_folder, store.value(), data.encoder_caps, shared.stop_flag};
    ++shared.taking_tasks;
    while (shared.carry_on()) {
        (void)run_queue_pass(runner);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

}  // namespace korvel
