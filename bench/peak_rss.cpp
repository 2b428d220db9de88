// Runs one program and prints the largest resident memory it reached.
//
//   bench_peak_rss <program> [arguments...]
//
// The program's standard output and standard error go to /dev/null; this
// program prints "peak_kib=<n> status=<exit status>" and ends with 0 (1 when
// the program could not be run). The peak is the one the system keeps for a
// process, which counts the memory of the process it was started from until
// its start: started from this small program (with a fork, not sharing a
// large parent's memory), it is the program's own.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_peak_rss <program> [arguments...]\n");
        return 1;
    }
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(126);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return 1;
    std::printf("peak_kib=%ld status=%d\n", usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
