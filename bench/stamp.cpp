// A pass-through stand-in for ffmpeg and ffprobe that notes when the real
// program started and ended, so that the time a caller spends between its
// children can be told from the children's own time.
//
// Linked as "ffmpeg" and "ffprobe" into a folder put first on PATH. Runs the
// program of its own name found through BENCH_STAMP_PATH, with the same
// arguments and the same standard streams, waits for it, appends one line
// "<name> <start-ns> <end-ns>" (monotonic clock) to the file BENCH_STAMP_LOG
// and ends with the program's status.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

long long now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    const long long start = now_ns();
    const char* log = std::getenv("BENCH_STAMP_LOG");
    const char* path = std::getenv("BENCH_STAMP_PATH");
    if (!log || !path) {
        std::fprintf(stderr, "bench_stamp: BENCH_STAMP_LOG and BENCH_STAMP_PATH must be set\n");
        return 127;
    }
    // Found again through the PATH meant for the real program: the stamp
    // folder is on it, and each stamp would only start the next.
    if (std::getenv("BENCH_STAMPED")) {
        std::fprintf(stderr, "bench_stamp: BENCH_STAMP_PATH leads back to bench_stamp\n");
        return 127;
    }
    setenv("BENCH_STAMPED", "1", 1);
    std::string name = argv[0];
    if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);

    // The real program is looked up through the PATH it would have had.
    setenv("PATH", path, 1);
    std::vector<char*> args(argv, argv + argc);
    args[0] = name.data();
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, name.c_str(), nullptr, nullptr, args.data(), environ) != 0) return 127;
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) return 127;
    }
    const long long end = now_ns();

    char line[256];
    const int n = std::snprintf(line, sizeof line, "%s %lld %lld\n", name.c_str(), start, end);
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, line, static_cast<std::size_t>(n));
        close(fd);
    }
    if (WIFSIGNALED(raw)) {
        signal(WTERMSIG(raw), SIG_DFL);
        raise(WTERMSIG(raw));
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 1;
}
