/*
 * Implements the shared test helpers: temporary folders removed even after a test took away
 * rights, whole-file reads and writes, scoped changes to the environment and current folder, and
 * running a child program with both output streams drained until it ends or is killed at a
 * deadline. run_program is the base of run_korvel and make_clip. SmallDisk holds a TempDir and
 * then a tmpfs Mount, so the mount is made after the folder exists and comes off before the folder
 * is removed; fill and make_room both work on the one file named filler.
 */
#include "support/test_support.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace korvel::test {

// Up to 100 random names are tried; create_directory reports false on an existing folder, so a
// clash just moves on to the next name. path_ is stored canonical, so it holds no symbolic link
// even where the temporary folder itself is one.
TempDir::TempDir() {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        fs::path p = fs::temp_directory_path() / ("korvel-test-" + std::to_string(rd()) + std::to_string(getpid()));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = fs::canonical(p);
            return;
        }
    }
    // Reached only when all 100 attempts failed, by clashes or by a temporary folder that cannot
    // be written.
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable again first, in case a test took rights away.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignore;
        // Links are skipped because permissions follows them by default and would change their
        // targets. owner_all is added, not set, so other bits stay.
        if (!it->is_symlink(ignore)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignore);
    }
    // The error-code form reports failures in ec instead of throwing out of the destructor.
    fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path.string());
    f << bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The old value is saved first, so the destructor can tell a variable that was unset (old_ empty)
// from one that was set, and restore exactly that.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// old_ is taken in the initialiser before the change; if dir cannot be entered the constructor
// throws and no destructor runs.
ScopedCwd::ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
ScopedCwd::~ScopedCwd() {
    std::error_code ec;
    fs::current_path(old_, ec);
}

// The parent reads both pipes in one poll loop, so a child filling one pipe never waits while the
// other is read. At the deadline SIGKILL is sent once, reading goes on until both pipes report end
// of file, and then waitpid gives the status or the signal.
RunOutput run_program(const std::vector<std::string>& argv, const RunOptions& options) {
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC closes these ends at exec, leaving the child only the copies made on 1 and 2.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // 126 for a working folder that cannot be entered and 127 when exec fails, the codes
        // shells use.
        if (options.cwd && chdir(options.cwd->c_str()) != 0) _exit(126);
        for (const auto& [k, v] : options.env) {
            if (v)
                setenv(k.c_str(), v->c_str(), 1);
            else
                unsetenv(k.c_str());
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunOutput r;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    // For example timeout_sec 0.5 gives a deadline 500 ms away.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(options.timeout_sec * 1000));
    bool killed = false;
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0 && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        // The wait is capped at 1000 ms so the deadline is looked at at least once a second; after
        // the kill, left may be negative and is not used.
        int n = poll(fds, 2, killed ? 1000 : static_cast<int>(std::min<long>(left.count(), 1000)));
        if (n < 0 && errno != EINTR) break;
        for (auto& p : fds) {
            // POLLHUP with no data left makes read return 0, which closes that end; fd -1 makes
            // poll skip it.
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t got = read(p.fd, buf, sizeof buf);
            if (got > 0) {
                (p.fd == out_pipe[0] ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
            } else {
                close(p.fd);
                p.fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0) close(p.fd);
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st)) {
        r.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        r.signal = WTERMSIG(st);
    }
    return r;
}

RunOutput run_korvel(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv{KORVEL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, options);
}

// For seconds 1.0 and 320x240 the source is testsrc=duration=1.000000:size=320x240:rate=25, since
// std::to_string prints six decimals. With audio a 440 Hz sine of the same length is added, and
// -shortest ends the file with the shorter stream.
bool make_clip(const fs::path& path, double seconds, int width, int height, bool with_audio) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                  "-f", "lavfi", "-i",
                                  "testsrc=duration=" + std::to_string(seconds) + ":size=" + std::to_string(width) +
                                      "x" + std::to_string(height) + ":rate=25"};
    if (with_audio) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds)});
    }
    argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (with_audio) argv.insert(argv.end(), {"-c:a", "aac", "-shortest"});
    argv.push_back(path.string());
    RunOutput r = run_program(argv);
    // When ffmpeg is not installed, execvp fails and the child exits 127, so false is returned.
    return r.status == 0 && fs::exists(path);
}

Mount::Mount(const std::string& source, const fs::path& at, const char* type, unsigned long flags,
             const std::string& options)
    : at_(at) {
    // errno is turned into text at once, before any later call can change it.
    mounted_ = ::mount(source.c_str(), at.c_str(), type, flags, options.empty() ? nullptr : options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
}

Mount::~Mount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

namespace {

// `at`, once it is a folder.
const fs::path& made_folder(const fs::path& at) {
    // Runs inside the base initialiser list, so the mount point exists before Mount's constructor
    // mounts on it.
    fs::create_directories(at);
    return at;
}

}  // namespace

BindMount::BindMount(const fs::path& folder, const fs::path& at)
    : Mount(folder.string(), made_folder(at), nullptr, MS_BIND) {}

// size= caps the tmpfs, e.g. the default 256 * 1024 gives size=262144.
SmallDisk::SmallDisk(std::size_t bytes)
    : mount_("tmpfs", dir_.path(), "tmpfs", 0, "size=" + std::to_string(bytes) + ",mode=755") {}

void SmallDisk::fill() const {
    const fs::path filler = dir_ / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + filler.string());
    const std::string page(4096, 'f');
    // Whole pages first, then single bytes for what a page no longer takes.
    for (std::size_t chunk : {page.size(), std::size_t{1}}) {
        // Each loop stops only when write returns 0 or -1, so the final errno belongs to the last
        // failed single-byte write.
        while (::write(fd, page.data(), chunk) > 0) {
        }
    }
    // Read before close, which could change errno; anything other than ENOSPC means the disk was
    // not filled.
    const int code = errno;
    ::close(fd);
    if (code != ENOSPC) throw std::runtime_error("filling " + filler.string() + ": " + std::strerror(code));
}

void SmallDisk::make_room() const { fs::remove(dir_ / "filler"); }

}  // namespace korvel::test
