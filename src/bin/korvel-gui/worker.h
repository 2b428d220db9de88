#pragma once
// The window's queue worker: what Start and Stop do, the thread that works the
// queue off between them, and how a Start meets a stopped thread that has not
// ended yet.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ffmpeg/encoders.h"
#include "platform/result.h"

namespace korvel {

// Runs `body` on a new detached thread; throws std::system_error when no
// thread can be started.
using ThreadStarter = std::function<void(std::function<void()> body)>;
void start_detached(std::function<void()> body);

// The queue worker of one window. Its members are called on the GUI thread.
//
// Life cycle. Idle: running_flag clear, no thread. start() clears stop_flag,
// sets running_flag and starts one thread, which opens a store of its own and,
// while running_flag is set, runs a queue pass and sleeps 300 ms. stop() sets
// stop_flag (the run in progress is cancelled at its next progress line, and
// the pass ends after its task) and clears running_flag; it never waits. The
// thread ends when it finds running_flag clear after a pass. A thread whose
// store cannot be opened clears running_flag, leaves the error as a notice and
// ends at once.
//
// Hand-off. At most one thread takes tasks. A Start that comes while a stopped
// thread has not ended starts none: that thread finds running_flag set again
// after its pass and carries on (and, since Start has cleared stop_flag, so
// does a run of it that has not yet reached its next progress line). One lock
// decides whether a thread is still there: the thread gives itself up only in
// the same step in which it finds running_flag clear, and start() sets
// running_flag before it looks, so no Start falls between a thread that is
// ending and one that is not yet started.
//
// Nothing ever joins the thread or waits for it. Dropping this object (the
// window closing) leaves a thread in the middle of a pass to go on until the
// process ends; the thread holds its own share of the state it reads. That is
// why the thread is a detached std::thread and not a std::jthread, whose
// destructor would wait for the pass on the GUI thread, and why the stop
// request is the runner's stop flag, which the next Start clears, and not a
// std::stop_token, which cannot be withdrawn once given.
class WindowWorker {
public:
    WindowWorker();
    WindowWorker(const WindowWorker&) = delete;
    WindowWorker& operator=(const WindowWorker&) = delete;

    // "▶ 开始": nothing while running_flag is set; else as above, the thread
    // given copies of the presets folder and the encoders. Fails with the
    // system's error text when no thread can be started; running_flag is then
    // clear again.
    Status start(const std::filesystem::path& preset_folder, const EncoderCaps& encoder_caps,
                 const ThreadStarter& starter = start_detached);

    // "■ 停止": sets stop_flag and clears running_flag, whether or not a thread
    // runs.
    void stop();

    bool running_flag() const;
    bool stop_flag() const;

    // A text the thread left for the status line (the failure to open its
    // store), once.
    std::optional<std::string> take_notice();

    // Whether a thread started here has not ended yet (or is held by a
    // starter that has not run it), and how many are inside their
    // task-taking loop.
    bool worker_alive() const;
    int workers_taking_tasks() const;

private:
    struct Shared;
    struct WorkerData;
    static void worker_loop(WorkerData data);

    std::shared_ptr<Shared> shared_;
};

}  // namespace korvel
