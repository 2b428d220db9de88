/* Test helper: waits until an X window's program has handled everything sent
 * to it so far and drawn further frames, by pinging it as a window manager
 * does (_NET_WM_PING) and waiting for each answer on the root window.
 *   x_ping_window <window id> [count] [seconds]
 *
 * The program answers a ping while it handles its queued events, so the
 * first answer means that every event sent before it (pointer moves, clicks,
 * keys) has been taken in. A program that draws one frame between two
 * rounds of event handling answers the next ping only after that frame: n
 * answers in a row mean at least n - 1 frames drawn since. Exit status 0
 * once all answers came; 2 when the window was unmapped or destroyed
 * meanwhile (a closed dialog answers no more); 1 when an answer did not come
 * within the time limit (default 120 s for all of them) or the display went
 * away.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

#include <X11/Xlib.h>

static double now_seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int io_error(Display* dpy) {
    (void)dpy;
    fprintf(stderr, "x_ping_window: the display went away\n");
    exit(1);
}

/* The only request that can fail is one on the window, once it is gone. */
static int window_error(Display* dpy, XErrorEvent* error) {
    (void)dpy;
    (void)error;
    exit(2);
}

static int viewable(Display* dpy, Window win) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(dpy, win, &attributes) && attributes.map_state == IsViewable;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: x_ping_window <window id> [count] [seconds]\n");
        return 1;
    }
    const Window win = (Window)strtoul(argv[1], NULL, 0);
    const long count = argc > 2 ? strtol(argv[2], NULL, 10) : 1;
    const double limit = argc > 3 ? strtod(argv[3], NULL) : 120.0;
    XSetIOErrorHandler(io_error);
    XSetErrorHandler(window_error);
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "x_ping_window: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(dpy);
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
    /* Answers are sent to the root window for its substructure listeners. */
    XSelectInput(dpy, root, SubstructureNotifyMask);
    const double deadline = now_seconds() + limit;

    for (long n = 1; n <= count; ++n) {
        XEvent ev;
        memset(&ev, 0, sizeof ev);
        ev.xclient.type = ClientMessage;
        ev.xclient.window = win;
        ev.xclient.message_type = protocols;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = (long)ping;
        ev.xclient.data.l[1] = n; /* the timestamp field; echoed back */
        ev.xclient.data.l[2] = (long)win;
        XSendEvent(dpy, win, False, NoEventMask, &ev);
        XFlush(dpy);

        int answered = 0;
        while (!answered) {
            while (!answered && XPending(dpy) > 0) {
                XEvent got;
                XNextEvent(dpy, &got);
                answered = got.type == ClientMessage && got.xclient.message_type == protocols &&
                           (Atom)got.xclient.data.l[0] == ping && got.xclient.data.l[1] == n &&
                           (Window)got.xclient.data.l[2] == win;
            }
            if (answered) break;
            if (!viewable(dpy, win)) {
                XCloseDisplay(dpy);
                return 2;
            }
            const double left = deadline - now_seconds();
            if (left <= 0) {
                fprintf(stderr, "x_ping_window: no answer to ping %ld of %ld within %.0f s\n", n, count, limit);
                XCloseDisplay(dpy);
                return 1;
            }
            /* Wakes for the answer, or after a tenth of a second to see
             * whether the window is still there. */
            const int fd = ConnectionNumber(dpy);
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(fd, &fds);
            struct timeval tv = {0, left < 0.1 ? (suseconds_t)(left * 1e6) : 100000};
            select(fd + 1, &fds, NULL, NULL, &tv);
        }
    }
    XCloseDisplay(dpy);
    return 0;
}
