// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Clicks the left mouse button at (X, Y) of window WINDOW through the XTest extension and
// prints the monotonic clock, in seconds, at the moment the press is sent: the side-by-side
// run takes the time from there to the first byte on the line, without a tool's start-up.
// x_click WINDOW X Y

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fputs("usage: x_click WINDOW X Y\n", stderr);
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("x_click: no display\n", stderr);
        return 2;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), std::atoi(argv[2]),
                          std::atoi(argv[3]), &x, &y, &child);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    std::printf("%.6f\n", double(now.tv_sec) + double(now.tv_nsec) / 1e9);
    XCloseDisplay(display);
    return 0;
}
