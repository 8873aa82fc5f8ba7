// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/plan.h"
#include "cli/runner.h"
#include "engine/serial/qt_serial_control.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Converts to UTF-8 and flushes after every write, so output to stdout and stderr appears in the
// order it was produced.
void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char *argv[])
{
    using namespace vx62::cli;
    QCoreApplication app(argc, argv);
    // mid(1) drops the program name, as parseCommandLine expects.
    const Parsed parsed = parseCommandLine(QCoreApplication::arguments().mid(1));
    switch (parsed.kind) {
    case Parsed::Kind::Help:
        write(stdout, helpText());
        return ExitOk;
    case Parsed::Kind::Version:
        write(stdout, QStringLiteral("vx62 %1\n").arg(QStringLiteral(VX62_VERSION)));
        return ExitOk;
    case Parsed::Kind::List:
        write(stdout, listText());
        return ExitOk;
    case Parsed::Kind::Usage:
        write(stderr, QStringLiteral("vx62: %1\nTry 'vx62 --help'.\n").arg(parsed.error));
        return ExitUsage;
    case Parsed::Kind::Run:
        break;
    }

    vx62::QtScheduler scheduler;
    // The factory builds one QtSerialControl per port when Run asks for it, passing the port
    // string as both arguments.
    Run run(
        parsed.plan,
        [](const QString &port) { return std::make_unique<vx62::QtSerialControl>(port, port); },
        scheduler, [](const QString &text) { write(stdout, text); },
        [](const QString &text) { write(stderr, text); });
    // Queued, so exit runs inside the event loop even if finished is emitted during start(),
    // before exec() is entered.
    QObject::connect(&run, &Run::finished, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    run.start();
    return QCoreApplication::exec();
}
