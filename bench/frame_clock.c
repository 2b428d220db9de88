/* Times each pass of the running korvel-gui's event loop from outside its
 * code: loaded into it with LD_PRELOAD, it stands in front of GLFW's event
 * wait, glClear and GLFW's buffer swap, and writes one line per pass to the
 * file named by BENCH_FRAME_LOG:
 *
 *   <woke> <work_ms> <draw_ms> <render_ms> <timeout_s>
 *
 * woke: CLOCK_MONOTONIC seconds at which the wait before the pass returned
 * (the clock of Python's time.monotonic); work_ms: from then until the next
 * wait began, the whole pass; draw_ms: the frame up to its rendering, from
 * the wake-up to the window's first glClear (the whole pass when the frame
 * was not rendered); render_ms: from that glClear to the end of the buffer
 * swap (0 when not rendered); what is left of work_ms came after the frame
 * was on the screen. timeout_s: the wait the loop then asked for (0 when it
 * polled). The first pass (start-up's) is not written.
 *
 * Built by bench/CMakeLists.txt (bench_frame_clock); used by window_bench.py.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef struct GLFWwindow GLFWwindow;
typedef unsigned int GLbitfield;

static int log_fd = -2;
static double woke = -1;
static double render_start = -1;
static double render_end = -1;

static double now_seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void *next_symbol(const char *name) {
    void *fn = dlsym(RTLD_NEXT, name);
    if (!fn) {
        fprintf(stderr, "frame_clock: no %s behind the shim\n", name);
        abort();
    }
    return fn;
}

static void note(const char *line, size_t size) {
    if (log_fd == -2) {
        const char *path = getenv("BENCH_FRAME_LOG");
        log_fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }
    if (log_fd >= 0 && write(log_fd, line, size) < 0) log_fd = -1;
}

void glClear(GLbitfield mask) {
    static void (*real)(GLbitfield) = NULL;
    if (!real) real = (void (*)(GLbitfield))next_symbol("glClear");
    if (render_start < 0) render_start = now_seconds();
    real(mask);
}

void glfwSwapBuffers(GLFWwindow *window) {
    static void (*real)(GLFWwindow *) = NULL;
    if (!real) real = (void (*)(GLFWwindow *))next_symbol("glfwSwapBuffers");
    if (render_start < 0) render_start = now_seconds();
    real(window);
    render_end = now_seconds();
}

/* The end of a pass: the loop is about to wait (or poll) for events. */
static void pass_ended(double timeout) {
    const double end = now_seconds();
    if (woke >= 0) {
        const int rendered = render_start >= 0 && render_end >= render_start;
        const double draw = (rendered ? render_start : end) - woke;
        const double render = rendered ? render_end - render_start : 0;
        char line[160];
        const int n = snprintf(line, sizeof line, "%.6f %.3f %.3f %.3f %.3f\n", woke, (end - woke) * 1e3, draw * 1e3,
                               render * 1e3, timeout);
        if (n > 0) note(line, (size_t)n);
    }
    render_start = render_end = -1;
}

void glfwWaitEventsTimeout(double timeout) {
    static void (*real)(double) = NULL;
    if (!real) real = (void (*)(double))next_symbol("glfwWaitEventsTimeout");
    pass_ended(timeout);
    real(timeout);
    woke = now_seconds();
}

void glfwPollEvents(void) {
    static void (*real)(void) = NULL;
    if (!real) real = (void (*)(void))next_symbol("glfwPollEvents");
    pass_ended(0);
    real();
    woke = now_seconds();
}
