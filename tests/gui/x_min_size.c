/* Test helper: prints the smallest size that an X window asks of the window
 * manager (its WM_NORMAL_HINTS), as "<width>x<height>", or "none" when it
 * asks for none.
 *   x_min_size <window id>
 */
#include <stdio.h>
#include <stdlib.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: x_min_size <window id>\n");
        return 1;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "x_min_size: cannot open the display\n");
        return 1;
    }
    XSizeHints hints;
    long supplied = 0;
    const Status read = XGetWMNormalHints(dpy, (Window)strtoul(argv[1], NULL, 0), &hints, &supplied);
    if (read && (hints.flags & PMinSize))
        printf("%dx%d\n", hints.min_width, hints.min_height);
    else
        printf("none\n");
    XCloseDisplay(dpy);
    return 0;
}
