// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Click to wire: from a click on POWER to the command's last byte at the far end of the line,
// directly on a pseudo-terminal and through a real ser2net on loopback (RFC 2217 and raw
// TCP). Prints the median and the 95th percentile; passes or fails on nothing.

#include "engine/serial/qt_serial_control.h"
#include "panel/form1.h"
#include "window/layout.h"
#include "window/message_boxes.h"

#include "far_end.h"
#include "ser2net_process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <poll.h>

namespace {

constexpr int Rounds = 300;

void measure(const char *what, const QString &device, vx62::test::FarEnd &far)
{
    vx62::QtScheduler scheduler;
    vx62::QtSerialControl serial(device, QStringLiteral("/nonexistent"));
    vx62::RecordingMessageBoxes boxes;
    vx62::Form1 form(scheduler, serial, boxes);
    if (!form.start()) {
        std::printf("%-28s cannot start: %s\n", what, qPrintable(boxes.texts.join(u' ')));
        return;
    }
    QCoreApplication::processEvents();
    far.read();
    auto *power = form.findChild<QPushButton *>(QStringLiteral("Command17"));
    std::vector<double> micros;
    QElapsedTimer clock;
    for (int i = 0; i < Rounds; ++i) {
        QByteArray got;
        clock.start();
        power->click();
        // The panel's loop runs (it flushes the socket); the far end is polled between.
        while (!got.endsWith('\r') && clock.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            pollfd fd{far.master, POLLIN, 0};
            if (::poll(&fd, 1, 0) == 1)
                got += far.read();
        }
        micros.push_back(double(clock.nsecsElapsed()) / 1000.0);
        form.Timer2_Timer(); // no reply comes: end the watch as its tick would
    }
    std::sort(micros.begin(), micros.end());
    std::printf("%-28s median %8.1f us   p95 %8.1f us   (%d clicks)\n", what,
                micros[micros.size() / 2], micros[micros.size() * 95 / 100], Rounds);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vx62::registerFontSubstitutions();

    {
        vx62::test::FarEnd far;
        measure("pseudo-terminal", far.device, far);
    }
    for (const char *scheme : {"rfc2217", "tcp"}) {
        vx62::test::FarEnd far;
        vx62::test::Ser2net server(far.device);
        if (!server.started()) {
            std::printf("ser2net %s: did not start\n", scheme);
            continue;
        }
        const QString url = server.url(QString::fromLatin1(scheme));
        measure(qPrintable(QStringLiteral("ser2net %1 (loopback)").arg(QLatin1String(scheme))), url,
                far);
    }
    return 0;
}
