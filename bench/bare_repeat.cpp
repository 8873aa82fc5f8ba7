// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The floor for press-and-hold: a button whose repeating QTimer writes a command to the port
// from the press until the release.
// bare_repeat DEVICE INTERVAL_MS

#include <QApplication>
#include <QPushButton>
#include <QSerialPort>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fputs("usage: bare_repeat DEVICE INTERVAL_MS\n", stderr);
        return 2;
    }
    QSerialPort port(QString::fromLocal8Bit(argv[1]));
    port.setBaudRate(QSerialPort::Baud19200);
    if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "bare_repeat: %s\n", qPrintable(port.errorString()));
        return 1;
    }
    QObject::connect(&port, &QSerialPort::readyRead, &port, [&port] { (void)port.readAll(); });

    QPushButton button(QStringLiteral("REPEAT"));
    button.setWindowTitle(QStringLiteral("bare repeat"));
    button.setFixedSize(200, 100);
    QTimer timer;
    timer.setInterval(std::atoi(argv[2]));
    const auto send = [&port] { port.write("C3C\r"); };
    QObject::connect(&timer, &QTimer::timeout, &port, send);
    QObject::connect(&button, &QPushButton::pressed, &port, [&] {
        send();
        timer.start();
    });
    QObject::connect(&button, &QPushButton::released, &timer, &QTimer::stop);
    button.move(0, 0);
    button.show();
    return QApplication::exec();
}
