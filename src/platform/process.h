#pragma once
// Child processes: a program found by bare name through the program search
// path, started with an argument vector (never through a shell), standard
// input empty, standard output and standard error as pipes.
//
// The pipes are opened close-on-exec, so a child started by another thread
// never holds them open. Arguments are byte strings: a path's own bytes reach
// the child unchanged. A child starts with nothing blocked and SIGPIPE at its
// default, as from a shell, whatever this program set for itself (signals.h).

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_lock.h"
#include "platform/result.h"

namespace korvel {

// Why a child could not be started.
struct StartError {
    bool not_found = false;  // no program of that name on the search path
    std::string text;        // the system's error text, "{description} (os error {n})"
};

struct CapturedRun;

// Locks that a child holds together with this process (file_lock.h).
using InheritedLocks = std::vector<const FileLock*>;

// An exit status: the exit code, or absent when the child was ended by a
// signal (shown as "exit=None").
using ExitStatus = std::optional<int>;

// The read end of one of a child's output pipes. Owns its handle; movable,
// so that another thread can take it over.
class PipeReader {
public:
    PipeReader() = default;
    ~PipeReader();
    PipeReader(PipeReader&& other) noexcept;
    PipeReader& operator=(PipeReader&& other) noexcept;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    bool is_open() const { return handle_ >= 0; }

    // Reads at most `size` bytes (an interrupted read is retried). Gives 0 at
    // the end of the stream; the error is the system's error text.
    Result<std::size_t> read_some(char* buffer, std::size_t size);

    void close();

private:
    friend class ChildProcess;
    friend class PendingCapture;
    explicit PipeReader(int handle) : handle_(handle) {}
    int handle_ = -1;
};

// Which part of a line longer than a LineReader's limit is kept.
enum class LineCut {
    KeepStart,  // its first bytes, and the "\n" it ended with
    KeepEnd,    // its last bytes
};

// Reads a pipe one line at a time through a buffer of 8192 bytes, holding at
// most about twice `limit` bytes of a line whatever the pipe carries.
class LineReader {
public:
    LineReader(PipeReader& pipe, std::size_t limit, LineCut cut) : pipe_(pipe), limit_(limit), cut_(cut) {}

    // Replaces `line` with the bytes up to and including the next "\n", or
    // with what is left when the stream ends without one. A line longer than
    // the limit is cut, on a character boundary, to its first `limit` bytes
    // (and its "\n") or to its last `limit` bytes, as `cut` says; the rest of
    // it is read and dropped. Gives false when the stream has ended and no
    // bytes were left.
    Result<bool> read_line(std::string& line);

private:
    void keep(std::string& line, const char* bytes, std::size_t size);
    void finish(std::string& line, bool ended_with_feed);

    PipeReader& pipe_;
    std::size_t limit_;
    LineCut cut_;
    bool cut_short_ = false;  // bytes of the current line were dropped
    char buffer_[8192];
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

// A started child. The owner must `wait` for it; dropping the object closes
// the pipes still held but neither terminates nor waits for the child.
class ChildProcess {
public:
    // Starts `program` (a bare name, found through PATH) with `args` (the
    // arguments after the program name), in the parent's environment and
    // working folder. An argument holding a NUL byte is refused (a start
    // failure that is not "not found") instead of being cut short. The child
    // holds each of `locks` as well, and no other child does.
    static Result<ChildProcess, StartError> start(const std::string& program, const std::vector<std::string>& args,
                                                  const InheritedLocks& locks = {});

    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    PipeReader& stdout_pipe() { return out_; }
    PipeReader& stderr_pipe() { return err_; }
    // Hands the standard-error pipe over (for a collector thread).
    PipeReader take_stderr() { return std::move(err_); }

    // Ends the child at once. Terminating a child that has already ended but
    // has not been waited for succeeds.
    Status terminate();

    // Waits for the child to end, with no time limit, and gives its status.
    // Waiting a second time gives the status already read.
    Result<ExitStatus> wait();

private:
    ChildProcess() = default;
    int pid_ = -1;
    bool waited_ = false;
    ExitStatus status_;
    PipeReader out_;
    PipeReader err_;
};

// For a program about to end because it was told to: ends every child started
// here that has not been waited for, and waits for each. From then on no child
// starts and no wait or terminate returns, so nothing learns of those ends and
// no signal goes to an id that those children had.
void end_children_for_exit();

// The outcome of a program run to its end.
struct CapturedRun {
    ExitStatus status;
    std::string out;  // standard output, as bytes
    std::string err;  // standard error, as bytes
};

// A program started to be run to its end, whose outputs are read only when
// the owner asks for them, so that it can start another such program, or do
// other work, while this one runs. Until then a child that fills a pipe waits.
class PendingCapture {
public:
    // Dropped before `finish`, it ends the child and waits for it: a result
    // that nobody will read is not waited for, and no child is left behind.
    ~PendingCapture();
    PendingCapture(PendingCapture&& other) noexcept;
    PendingCapture& operator=(PendingCapture&& other) noexcept;
    PendingCapture(const PendingCapture&) = delete;
    PendingCapture& operator=(const PendingCapture&) = delete;

    // Reads both outputs at the same time until they end (so that a child
    // writing much to either cannot block), then waits for the child. A
    // failed read or wait is reported as a StartError that is not "not
    // found". Called once.
    Result<CapturedRun, StartError> finish();

private:
    friend Result<PendingCapture, StartError> start_capture(const std::string&, const std::vector<std::string>&);
    explicit PendingCapture(ChildProcess child) : child_(std::move(child)) {}
    void end_child();

    std::optional<ChildProcess> child_;  // nothing once finished
};

// Starts `program` with `args` (as ChildProcess::start, holding no locks).
Result<PendingCapture, StartError> start_capture(const std::string& program, const std::vector<std::string>& args);

// Starts `program` and finishes it at once (PendingCapture::finish).
Result<CapturedRun, StartError> run_to_end(const std::string& program, const std::vector<std::string>& args);

}  // namespace korvel
