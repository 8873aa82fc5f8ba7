#include "engine/serial/qt_serial_control.h"
#include "panel/form1.h"
#include "window/icon.h"
#include "window/layout.h"
#include "window/message_boxes.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <optional>

namespace {

#ifdef Q_OS_WIN
const QString DefaultCom1 = QStringLiteral("COM1"), DefaultCom2 = QStringLiteral("COM2");
#else
const QString DefaultCom1 = QStringLiteral("/dev/ttyS0"),
              DefaultCom2 = QStringLiteral("/dev/ttyS1");
#endif

struct Options
{
    QString com1;
    QString com2;
};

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
        QStringLiteral("Device behind COM1 (default %1).").arg(DefaultCom1),
        QStringLiteral("DEVICE"), DefaultCom1);
    const QCommandLineOption com2(
        {QStringLiteral("com2")},
        QStringLiteral("Device behind COM2 (default %1).").arg(DefaultCom2),
        QStringLiteral("DEVICE"), DefaultCom2);
    options.addOption(com1);
    options.addOption(com2);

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
    out = {options.value(com1), options.value(com2)};
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    Options options;
    if (const auto status = readOptions(argc, argv, options))
        return *status;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vx62-control"));
    QApplication::setApplicationVersion(QStringLiteral("1.40"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vx62-control"));
    QApplication::setWindowIcon(vx62::panelIcon()); // message boxes too

    vx62::registerFontSubstitutions();
    vx62::QtScheduler scheduler;
    vx62::QtSerialControl serial(options.com1, options.com2);
    vx62::QtMessageBoxes boxes;
    vx62::Form1 form(scheduler, serial, boxes);
    QObject::connect(&form, &vx62::Form1::programEnd, &app, &QApplication::exit);
    if (!form.start())
        return 1;
    return QApplication::exec();
}
