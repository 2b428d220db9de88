/* Test helper: prints the smallest and the largest size that an X window
 * asks of the window manager (its WM_NORMAL_HINTS), as
 * "min <width>x<height> max <width>x<height>", with "none" for a size it
 * does not ask for.
 *   x_size_hints <window id>
 */
#include <stdio.h>
#include <stdlib.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

static void print_size(const char* what, int asked, int width, int height) {
    if (asked)
        printf("%s %dx%d", what, width, height);
    else
        printf("%s none", what);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: x_size_hints <window id>\n");
        return 1;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "x_size_hints: cannot open the display\n");
        return 1;
    }
    XSizeHints hints;
    long supplied = 0;
    if (!XGetWMNormalHints(dpy, (Window)strtoul(argv[1], NULL, 0), &hints, &supplied)) hints.flags = 0;
    print_size("min", (hints.flags & PMinSize) != 0, hints.min_width, hints.min_height);
    print_size(" max", (hints.flags & PMaxSize) != 0, hints.max_width, hints.max_height);
    printf("\n");
    XCloseDisplay(dpy);
    return 0;
}
