// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The far end of a pseudo-terminal: the test plays the projector on it.

#include <QByteArray>
#include <QString>

#include <utility>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace vx62::test {

struct FarEnd
{
    // Stays -1, like slave, when openpty fails, and device then stays empty.
    int master = -1;
    int slave = -1;
    QString device;

    FarEnd()
    {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            device = QString::fromLocal8Bit(name);
            // Raw mode on the master passes bytes unchanged, with no echo, line editing or CR/LF
            // translation.
            termios raw{};
            tcgetattr(master, &raw);
            cfmakeraw(&raw);
            tcsetattr(master, TCSANOW, &raw);
            // Non-blocking, so read() returns once the queue is drained instead of waiting for
            // more.
            fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~FarEnd() { closeAll(); }
    // std::exchange sets each descriptor to -1 before closing it, so a later call or the
    // destructor closes nothing twice.
    void closeAll()
    {
        if (slave >= 0)
            ::close(std::exchange(slave, -1));
        if (master >= 0)
            ::close(std::exchange(master, -1));
    }
    QByteArray read()
    {
        QByteArray got;
        char buf[512];
        // Stops when read returns 0 or -1 (EAGAIN once drained), so the result is whatever was
        // queued, possibly empty.
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
            got.append(buf, n);
        return got;
    }
    termios settings() const
    {
        // Stays zeroed if tcgetattr fails, for example after closeAll().
        termios t{};
        tcgetattr(master, &t);
        return t;
    }
};

} // namespace vx62::test
