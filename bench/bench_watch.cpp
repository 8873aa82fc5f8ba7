// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The share of a line's time that vx62d's watching of one projector takes: the watcher's
// rounds of reads (POWR ?, INPT ?, AVMT ?, LAMP ?, CR6) back to back on a vx62-sim line at
// 19200 and 9600 baud, each timed from its start to its last reply; then what a round every
// `watch` interval, and every second while a page is open, costs the line. Prints figures;
// passes or fails on nothing.

#include "daemon/core/watcher.h"
#include "daemon/daemon.h"
#include "engine/serial/qt_serial_control.h"
#include "sim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vx62;
using namespace vx62::daemon;

namespace {

constexpr int Rounds = 50;

void measure(int speed)
{
    vx62::test::SimProcess sim({});
    if (sim.device().isEmpty()) {
        std::printf("vx62-sim did not start\n");
        return;
    }
    QtScheduler scheduler;
    Daemon daemon(
        scheduler, Limits{},
        [](const QString &device) { return std::make_unique<QtSerialControl>(device, device); },
        [](const QString &) {});
    ProjectorConfig p;
    p.name = QStringLiteral("bench");
    p.device = QString::fromLocal8Bit(sim.device());
    p.speed = speed;
    p.listen = {QHostAddress(QHostAddress::LocalHost), 0};
    Config config;
    config.projectors = {p};
    if (!daemon.apply(config).isEmpty() || !daemon.projectors().front()->lineOpen()) {
        std::printf("the line did not open\n");
        return;
    }
    Projector &projector = *daemon.projectors().front();
    Watcher &watcher = projector.watcher();
    int exchanges = 0;
    int answered = 0;
    QObject::connect(&projector, &Projector::exchanged,
                     [&](const QString &, const ExchangeResult &r) {
                         ++exchanges;
                         answered += r.kind == ReplyKind::Answer ? 1 : 0;
                     });

    std::vector<double> ms;
    for (int i = 0; i <= Rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const int before = exchanges;
        watcher.read();
        if (!QTest::qWaitFor([&] { return !watcher.reading(); }, 10'000)) {
            std::printf("a round did not end\n");
            return;
        }
        if (i > 0) // the first warms the line up
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (exchanges - before != 6)
            std::printf("  a round of %d exchanges\n", exchanges - before);
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double m : ms)
        sum += m;
    const double mean = sum / double(ms.size());
    const double worst = ms.back();
    std::printf("%5d baud: %d rounds of 6 exchanges (%d of %d answered): a round %.1f ms mean, "
                "%.1f ms median, %.1f ms worst; %.1f ms an exchange\n",
                speed, Rounds, answered, exchanges, mean, ms[ms.size() / 2], worst, mean / 6);
    for (const Millis watch : {DefaultWatch, ShortestWatch, Watcher::WatchedPace})
        std::printf("        a round every %5.1f s: %.2f%% of the line's time (worst round: "
                    "%.2f%%)\n",
                    double(watch.count()) / 1000, 100 * mean / double(watch.count()),
                    100 * worst / double(watch.count()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("== the watcher's rounds on a vx62-sim line, %d in a row\n", Rounds);
    measure(19200);
    measure(9600);
    return 0;
}
