// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "signals.h"

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace vx62 {

namespace {

// Both ends of the socket pair, -1 until the first successful call; later calls reuse that pair.
int signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const char byte = char(number);
    // The handler only calls write(). The socket is nonblocking, so a full buffer fails the write
    // rather than blocking.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int catchSignals(std::initializer_list<int> numbers)
{
    if (signalPipe[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return -1;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a caught signal interrupts are restarted.
    action.sa_flags = SA_RESTART;
    for (int number : numbers)
        ::sigaction(number, &action, nullptr);
    return signalPipe[0];
}

} // namespace vx62
