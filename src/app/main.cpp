#include "panel/form1.h"
#include "serial/qt_serial_control.h"
#include "window/layout.h"
#include "window/message_boxes.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

namespace {

#ifdef Q_OS_WIN
const QString DefaultCom1 = QStringLiteral("COM1"), DefaultCom2 = QStringLiteral("COM2");
#else
const QString DefaultCom1 = QStringLiteral("/dev/ttyS0"),
              DefaultCom2 = QStringLiteral("/dev/ttyS1");
#endif

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vx62-control"));
    QApplication::setApplicationVersion(QStringLiteral("1.40"));

    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("Control panel for a VX62 projector on an RS-232C serial line."));
    options.addHelpOption();
    options.addVersionOption();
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
    if (!options.parse(QApplication::arguments()) || !options.positionalArguments().isEmpty()) {
        const QString error = options.errorText().isEmpty()
                                  ? QStringLiteral("Unexpected argument: %1")
                                        .arg(options.positionalArguments().join(u' '))
                                  : options.errorText();
        std::fprintf(stderr, "vx62-control: %s\n\n%s", qPrintable(error),
                     qPrintable(options.helpText()));
        return 2;
    }
    if (options.isSet(QStringLiteral("help")))
        options.showHelp(0);
    if (options.isSet(QStringLiteral("version")))
        options.showVersion();

    vx62::registerFontSubstitutions();
    vx62::QtScheduler scheduler;
    vx62::QtSerialControl serial(options.value(com1), options.value(com2));
    vx62::QtMessageBoxes boxes;
    vx62::Form1 form(scheduler, serial, boxes);
    QObject::connect(&form, &vx62::Form1::programEnd, &app, &QApplication::exit);
    if (!form.start())
        return 1;
    return QApplication::exec();
}
