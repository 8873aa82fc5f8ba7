// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62 against many simulated projectors at once: the wall time of one run over every port
// against the slowest run over a single port, and the peak memory of the run over all.
// Prints figures; never passes or fails.
//
//   bench_cli [PROJECTORS (50)] [REPLY_DELAY_MS (300)]

#include "sim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

// environ hands this program's own environment to each vx62 child started by posix_spawn.
extern char **environ;

namespace {

// Holds the outcome of one vx62 run. If the spawn or the wait fails, the defaults stay: status -1,
// no time and no memory.
struct Measured
{
    int status = -1;
    double ms = 0;
    long peakKb = 0;
};

// Runs vx62 with its output thrown away; wall time and the child's own peak RSS.
Measured runVx62(const QStringList &arguments)
{
    // storage owns the argument bytes and argv holds pointers into them, so storage must outlive
    // the posix_spawn call. VX62_CLI_PATH serves both as the program to run and as its argv[0].
    std::vector<QByteArray> storage{QByteArrayLiteral(VX62_CLI_PATH)};
    for (const QString &a : arguments)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Descriptor 1 in the child is reopened on /dev/null, so vx62's standard output costs no
    // terminal time. Standard error is left alone.
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer clock;
    // The clock starts before the spawn, so each figure includes the start-up of the process.
    clock.start();
    pid_t pid = 0;
    Measured m;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        // wait4 reaps the child and fills in its rusage in one call. On Linux ru_maxrss is given
        // in kilobytes.
        if (wait4(pid, &status, 0, &usage) == pid) {
            m.ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            // A child ended by a signal reports -1, the same as a spawn that failed.
            m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m.peakKb = usage.ru_maxrss;
        }
    }
    posix_spawn_file_actions_destroy(&files);
    return m;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, so a bad count falls to 1 and a bad delay to 0.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const int delay = argc > 2 ? std::max(0, std::atoi(argv[2])) : 300;

    std::vector<std::unique_ptr<vx62::test::SimProcess>> sims;
    QStringList all;
    for (int i = 0; i < count; ++i) {
        sims.push_back(std::make_unique<vx62::test::SimProcess>(
            QStringList{QStringLiteral("--delay"), QString::number(delay)}));
        if (sims.back()->device().isEmpty()) {
            std::fprintf(stderr, "simulator %d did not start\n", i + 1);
            return 1;
        }
        // all holds one "--port DEVICE" pair per simulator, two entries each, in the order the
        // simulators started.
        all << QStringLiteral("--port") << QString::fromLatin1(sims.back()->device());
    }

    const QString action = QStringLiteral("query-status");
    Measured slowest;
    double sum = 0;
    int failed = 0;
    // Steps by two, so all[i] and all[i + 1] form one pair and each run talks to a single
    // simulator.
    for (qsizetype i = 0; i < all.size(); i += 2) {
        const Measured one = runVx62({all[i], all[i + 1], action});
        failed += one.status != 0;
        sum += one.ms;
        // The whole Measured of the longest run is kept, so the peak RSS printed next to it
        // belongs to that same run.
        if (one.ms > slowest.ms)
            slowest = one;
    }
    // The same action once more, this time with every port pair on one command line.
    const Measured together = runVx62(all + QStringList{action});

    std::printf("vx62 %s on %d simulated projectors, each answering after %d ms\n",
                qPrintable(action), count, delay);
    std::printf("  one port at a time:  mean %.1f ms, slowest %.1f ms (peak RSS %.1f MB)%s\n",
                sum / count, slowest.ms, slowest.peakKb / 1024.0,
                failed ? " - some runs failed" : "");
    std::printf("  all %d ports at once: %.1f ms, exit status %d\n", count, together.ms,
                together.status);
    // For example, a slowest single run of 320 ms and a run over all ports of 360 ms give a ratio
    // of 1.13.
    std::printf("  wall time / slowest single exchange: %.2f (target <= 1.2)\n",
                together.ms / slowest.ms);
    std::printf("  peak RSS of the run over all ports: %.1f MB (target < 30 MB)\n",
                together.peakKb / 1024.0);
    return 0;
}
