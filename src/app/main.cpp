// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/port_memory.h"
#include "app/start_advice.h"
#include "app/start_messages.h"
#include "engine/serial/device_name.h"
#include "engine/serial/network_transport.h"
#include "engine/serial/port_list.h"
#include "engine/serial/qt_serial_control.h"
#include "engine/signals.h"
#include "panel/form1.h"
#include "window/icon.h"
#include "window/layout.h"
#include "window/message_boxes.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

#ifdef Q_OS_WIN
const QString DefaultCom1 = QStringLiteral("COM1"), DefaultCom2 = QStringLiteral("COM2");
#else
const QString DefaultCom1 = QStringLiteral("/dev/ttyS0"),
              DefaultCom2 = QStringLiteral("/dev/ttyS1");
#endif

using Options = vx62::StartPorts;

// Read before any window system is touched, so that --help, --version and a bad option work
// without a display. Returns an exit status when the program is to end here.
std::optional<int> readOptions(int argc, char *argv[], Options &out)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vx62-control"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.40"));

    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("Control panel for a VX62 projector on an RS-232C serial line."));
    const QCommandLineOption help = options.addHelpOption();
    const QCommandLineOption version = options.addVersionOption();
    const QCommandLineOption com1(
        {QStringLiteral("com1")},
        QStringLiteral("Device behind COM1 (default: the one remembered, else %1).")
            .arg(DefaultCom1),
        QStringLiteral("DEVICE"));
    const QCommandLineOption com2(
        {QStringLiteral("com2")},
        QStringLiteral("Device behind COM2 (default: the one remembered, else %1).")
            .arg(DefaultCom2),
        QStringLiteral("DEVICE"));
    const QCommandLineOption remember(
        {QStringLiteral("remember")},
        QStringLiteral("Remember the devices of --com1 (and --com2) for the starts without "
                       "these options, in %1, then start.")
            .arg(QStringLiteral("$XDG_CONFIG_HOME/vx62/vx62-control.conf")));
    const QCommandLineOption forget({QStringLiteral("forget")},
                                    QStringLiteral("Forget the remembered devices and exit."));
    const QCommandLineOption listPorts(
        {QStringLiteral("list-ports")},
        QStringLiteral("Print the serial ports of this machine and exit. A DEVICE is a path "
                       "such as /dev/serial/by-id/..., or a serial server: rfc2217://HOST:PORT "
                       "or tcp://HOST:PORT."));
    options.addOption(com1);
    options.addOption(com2);
    options.addOption(listPorts);
    options.addOption(remember);
    options.addOption(forget);

    if (!options.parse(QCoreApplication::arguments()) || !options.positionalArguments().isEmpty()) {
        const QString error = options.errorText().isEmpty()
                                  ? QStringLiteral("Unexpected argument: %1")
                                        .arg(options.positionalArguments().join(u' '))
                                  : options.errorText();
        std::fprintf(stderr, "vx62-control: %s\n\n%s", qPrintable(error),
                     qPrintable(options.helpText()));
        return 2;
    }
    if (options.isSet(help) || options.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(options.helpText()), stdout);
        return 0;
    }
    if (options.isSet(version)) {
        std::printf("vx62-control %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    const auto usage = [&options](const QString &error) {
        std::fprintf(stderr, "vx62-control: %s\n\n%s", qPrintable(error),
                     qPrintable(options.helpText()));
        return 2;
    };
    for (const QCommandLineOption *port : {&com1, &com2}) {
        if (!options.isSet(*port))
            continue;
        if (const auto error = vx62::deviceNameError(options.value(*port))) {
            std::fprintf(stderr, "vx62-control: --%s: %s\n\n%s",
                         qPrintable(port->names().constFirst()), qPrintable(*error),
                         qPrintable(options.helpText()));
            return 2;
        }
    }
    if (options.isSet(listPorts)) {
        for (const QString &line : vx62::listSerialPorts())
            std::printf("%s\n", qPrintable(line));
        return 0;
    }
    if (options.isSet(forget) &&
        (options.isSet(remember) || options.isSet(com1) || options.isSet(com2)))
        return usage(QStringLiteral("--forget goes alone"));
    if (options.isSet(remember) && !options.isSet(com1))
        return usage(QStringLiteral("--remember needs --com1 DEVICE"));
    vx62::PortOptions ports{std::nullopt, std::nullopt, options.isSet(remember),
                            options.isSet(forget)};
    for (auto [option, value] : {std::pair{&com1, &ports.com1}, std::pair{&com2, &ports.com2}}) {
        if (!options.isSet(*option))
            continue;
        *value = options.value(*option);
        if (const auto error = vx62::rememberError(**value); error && ports.remember)
            return usage(QStringLiteral("--%1: %2").arg(option->names().constFirst(), *error));
    }
    auto chosen = vx62::portsForStart(ports, {DefaultCom1, DefaultCom2}, vx62::portMemoryPath());
    if (const int *status = std::get_if<int>(&chosen))
        return *status;
    out = std::get<vx62::StartPorts>(chosen);
    return std::nullopt;
}

// Without a display Qt ends the program with an abort; say so in one line instead.
bool haveDisplay()
{
    const bool platformChosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    return platformChosen || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Messages while the window system starts: held back, and passed on once it is up.
QList<vx62::HeldMessage> heldMessages;

// An X server that resets when its last client leaves drops every connection still being set
// up at that moment, so a panel starting just as another program ends is refused once. The
// second try, in a fresh process, lands after the reset. The mark keeps it to one.
constexpr const char *RetryMark = "VX62_CONTROL_WINDOW_SYSTEM_RETRY";
bool retried = false;
std::vector<char *> startArguments;

void tryWindowSystemAgain()
{
    if (retried || startArguments.empty())
        return;
    ::setenv(RetryMark, "1", 1);
    ::execv("/proc/self/exe", startArguments.data()); // returns only on failure
    ::unsetenv(RetryMark);
}

void fatalInOneLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString category = QString::fromUtf8(context.category ? context.category : "default");
    if (type != QtFatalMsg) {
        heldMessages.append({type, category, message});
        return;
    }
    tryWindowSystemAgain();
    std::fprintf(stderr, "vx62-control: cannot start the window system: %s\n",
                 qPrintable(vx62::whyNoWindowSystem(heldMessages, message)));
    for (const vx62::HeldMessage &held : std::as_const(heldMessages))
        std::fprintf(stderr, "%s\n", qPrintable(vx62::heldLine(held)));
    std::_Exit(1);
}

// At start-up the one line on standard error says it all when no box can be shown.
class PanelBoxes final : public vx62::MessageBoxes
{
public:
    void warning(QWidget *parent, const QString &title, const QString &text) override
    {
        if (starting && !vx62::QtMessageBoxes::canShow())
            return;
        // The program's icon waits for the first box: set before the window is created, it
        // would be converted and sent to the window system twice as the window appears.
        if (QApplication::windowIcon().isNull())
            QApplication::setWindowIcon(icon.isNull() ? vx62::panelIcon() : icon);
        m_boxes.warning(parent, title, text);
    }
    bool starting = true;
    QIcon icon; // the window's, once it has one

private:
    vx62::QtMessageBoxes m_boxes;
};

} // namespace

int main(int argc, char *argv[])
{
    // Copied before QApplication takes its own options out of argv.
    startArguments.assign(argv, argv + argc);
    startArguments.push_back(nullptr);
    retried = qEnvironmentVariableIsSet(RetryMark);
    qunsetenv(RetryMark);

    Options options;
    if (const auto status = readOptions(argc, argv, options))
        return *status;

    if (!haveDisplay()) {
        std::fputs("vx62-control: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start "
                   "it in a desktop session, or under xvfb-run\n",
                   stderr);
        return 1;
    }
    const QtMessageHandler previous = qInstallMessageHandler(fatalInOneLine);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    for (const vx62::HeldMessage &held : std::as_const(heldMessages)) {
        const QByteArray category = held.category.toUtf8();
        qt_message_output(held.type, QMessageLogContext(nullptr, 0, nullptr, category.constData()),
                          held.text);
    }
    heldMessages.clear();
    QApplication::setApplicationName(QStringLiteral("vx62-control"));
    QApplication::setApplicationVersion(QStringLiteral("1.40"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vx62-control"));

    vx62::registerFontSubstitutions();
    vx62::QtScheduler scheduler;
    vx62::QtSerialControl serial(options.com1, options.com2);
    PanelBoxes boxes;
    // A serial server named for either port: its transport loads now, or never.
    for (const QString &device : {options.com1, options.com2}) {
        if (!std::holds_alternative<vx62::NetworkDevice>(vx62::parseDeviceName(device)))
            continue;
        if (const vx62::SerialResult loaded = vx62::loadNetworkTransport(); !loaded.isOk()) {
            std::fprintf(stderr, "vx62-control: %s\n", qPrintable(loaded.failure));
            boxes.warning(nullptr, vx62::WindowTitle,
                          QStringLiteral("The panel cannot start: %1").arg(loaded.failure));
            return 1;
        }
    }
    vx62::Form1 form(scheduler, serial, boxes);
    boxes.icon = form.windowIcon();
    QString advice;
    form.setStartFailureAdvice([&options, &advice] {
        advice = vx62::startFailureAdvice(vx62::SystemPortList(), options, vx62::portMemoryPath());
        return advice;
    });
    QObject::connect(&form, &vx62::Form1::programEnd, &app, &QApplication::exit);

    // SIGTERM, SIGINT and SIGHUP end the panel as END does.
    std::optional<QSocketNotifier> endSignals;
    if (const int signalFd = vx62::catchSignals({SIGTERM, SIGINT, SIGHUP}); signalFd >= 0) {
        endSignals.emplace(signalFd, QSocketNotifier::Read);
        QObject::connect(&*endSignals, &QSocketNotifier::activated, &form, [&form, signalFd] {
            char drained[16];
            while (::read(signalFd, drained, sizeof drained) > 0) {
            }
            form.Command16_Click();
        });
    }

    const auto cannotStart = [&serial, &advice](QString reason) {
        // "Cannot open COM1 (DEVICE): REASON" from the serial layer, or another failure.
        const QString port = QStringLiteral("COM%1 (%2)")
                                 .arg(serial.CommPort())
                                 .arg(serial.deviceName(serial.CommPort()));
        const QString prefix = QStringLiteral("Cannot open %1: ").arg(port);
        if (reason.startsWith(prefix))
            reason = reason.mid(prefix.size());
        std::fprintf(stderr, "vx62-control: cannot open %s: %s\n", qPrintable(port),
                     qPrintable(reason.simplified()));
        if (!advice.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(advice));
        QApplication::exit(1);
    };
    const auto begin = [&](const QString &failure) {
        if (!failure.isEmpty()) {
            form.reportStartFailure(failure);
            return cannotStart(failure);
        }
        (void)serial.setPortOpen(false);
        if (!form.start())
            return cannotStart(form.startFailure());
        boxes.starting = false;
    };
    // A server on COM1 is tried first in the running loop, so that it is waited for within its
    // bound without freezing anything; Form_Load then opens it as it always does. A local
    // device is not: its open cannot wait, and Form_Load's own reports any failure as well.
    if (std::holds_alternative<vx62::NetworkDevice>(vx62::parseDeviceName(serial.deviceName(1)))) {
        QObject::connect(&serial, &vx62::SerialControl::opened, &form, begin,
                         Qt::SingleShotConnection);
        (void)serial.setCommPort(1);
        (void)serial.setSettings(QStringLiteral("19200,N,8,1"));
        serial.openPort();
    } else {
        QMetaObject::invokeMethod(
            &form, [&begin] { begin(QString()); }, Qt::QueuedConnection);
    }
    return QApplication::exec();
}
