/* Test helper: prints the text of the X display's PRIMARY selection (what a
 * program last selected, e.g. with "select all" in a text field), so that a
 * test can read back what a field holds.
 *   x_primary_text [seconds]
 * Exit status 0 with the text on standard output (no line feed added); 1
 * when nobody owns the selection, its owner refuses to give it as UTF-8 or
 * does not answer within the time limit (default 120 s).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

static double now_seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    const double limit = argc > 1 ? strtod(argv[1], NULL) : 120.0;
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "x_primary_text: cannot open the display\n");
        return 1;
    }
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom property = XInternAtom(dpy, "KORVEL_TEST_PRIMARY", False);
    /* The owner puts the text on a window of ours and says so. */
    const Window own = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    if (XGetSelectionOwner(dpy, XA_PRIMARY) == None) {
        fprintf(stderr, "x_primary_text: nobody owns the selection\n");
        return 1;
    }
    XConvertSelection(dpy, XA_PRIMARY, utf8, property, own, CurrentTime);
    XFlush(dpy);

    const double deadline = now_seconds() + limit;
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != SelectionNotify || ev.xselection.requestor != own) continue;
            if (ev.xselection.property == None) {
                fprintf(stderr, "x_primary_text: the selection is not available as text\n");
                return 1;
            }
            Atom type = None;
            int format = 0;
            unsigned long items = 0, rest = 0;
            unsigned char* data = NULL;
            if (XGetWindowProperty(dpy, own, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                                   &rest, &data) != Success ||
                format != 8) {
                fprintf(stderr, "x_primary_text: cannot read the selection\n");
                return 1;
            }
            fwrite(data, 1, items, stdout);
            XFree(data);
            XCloseDisplay(dpy);
            return 0;
        }
        const double left = deadline - now_seconds();
        if (left <= 0) {
            fprintf(stderr, "x_primary_text: no answer within %.0f s\n", limit);
            return 1;
        }
        const int fd = ConnectionNumber(dpy);
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        struct timeval tv = {(time_t)left, (suseconds_t)((left - (double)(time_t)left) * 1e6)};
        select(fd + 1, &fds, NULL, NULL, &tv);
    }
}
