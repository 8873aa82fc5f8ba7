// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Starts a program and reports how long it took to map its first top-level window:
// map_watch PROGRAM [ARGS...] prints "PID MILLISECONDS" once that window is mapped, then
// exits and leaves the program running (the caller ends it). Exit 1 if no window maps
// within 20 s or the program ends first.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fputs("usage: map_watch PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("map_watch: no display\n", stderr);
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(ConnectionNumber(display));
        // The caller reads our output to its end; the program must not hold it open.
        if (const int null = open("/dev/null", O_WRONLY); null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(null);
        }
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    const int fd = ConnectionNumber(display);
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify) {
                const auto took = std::chrono::steady_clock::now() - start;
                std::printf("%d %.3f\n", int(pid),
                            std::chrono::duration<double, std::milli>(took).count());
                return 0;
            }
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return 1;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20))
            return 1;
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        timeval wait{0, 50000};
        select(fd + 1, &fds, nullptr, nullptr, &wait);
    }
}
