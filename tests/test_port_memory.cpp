// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The remembered port mapping: the file, --remember and --forget, options over the file, and
// what the start-up box adds when COM1 was not named and cannot be opened.

#include "app/port_memory.h"
#include "app/start_advice.h"
#include "control_process.h"
#include "engine/serial/port_list.h"
#include "far_end.h"
#include "panel_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace vx62;

namespace {

// How long a panel may take to start and open its line: an ASan build on a busy machine once
// took 10 s.
constexpr int Bound = 30'000;

// Lets a test fix the ports that startFailureAdvice sees, instead of the machine's real ones.
class FakePortList final : public PortList
{
public:
    QList<SerialPortEntry> ports() const override { return list; }
    // Set by the test before use; ports() returns it unchanged and in the same order.
    QList<SerialPortEntry> list;
};

// Only a system name, and the last field false; its empty fields print as "-" in the expected
// listing, and it is never offered as the adapter.
const SerialPortEntry BuiltIn{QStringLiteral("/dev/ttyS1"), {}, {}, {}, {}, false};
// Every field filled and the last one true; the advice names it by its by-id path.
const SerialPortEntry Ftdi{
    QStringLiteral("/dev/ttyUSB0"),
    QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"),
    QStringLiteral("FT232R USB UART"),
    QStringLiteral("FTDI"),
    QStringLiteral("A1B2C3"),
    true};
// USB like Ftdi but with no by-id name and no serial, so those columns print "-".
const SerialPortEntry Prolific{QStringLiteral("/dev/ttyUSB1"),
                               {},
                               QStringLiteral("USB-Serial Controller"),
                               QStringLiteral("Prolific Technology Inc."),
                               {},
                               true};

// vx62-control with its configuration in a folder of its own and no way to show a box.
struct Program : ControlProgram
{
    // Hands the arguments and an environment whose XDG_CONFIG_HOME is configHome to
    // ControlProgram, so the child looks for its remembered ports under the test's temporary
    // folder and not under the user's own.
    Program(const QString &configHome, const QStringList &arguments)
        : ControlProgram(arguments, withConfig(configHome))
    {
    }
    // Static so it can run in the base-class initializer, before the Program object exists.
    static QProcessEnvironment withConfig(const QString &configHome)
    {
        QProcessEnvironment env = environment(QStringLiteral("offscreen"));
        // When configHome is m_config.path(), the child's file is the same one that file() names,
        // so the test can read what the child wrote and write what it should read.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        return env;
    }
    // Waits at most Bound milliseconds; returns false on timeout, so a child that never ends fails
    // the QVERIFY around it.
    bool finished() { return process.waitForFinished(Bound); }
    // Started on `device`, or failed and ended: the panel's start is over either way.
    bool holdsOrEnded(const QString &device)
    {
        // Either condition ends a wait; the caller then checks which one held, since a process
        // that has ended cannot be holding the device.
        return holdsOpen(process.processId(), device) || process.state() != QProcess::Running;
    }
    // The program's own lines on standard error; Qt may add warnings of its own.
    QStringList ownLines()
    {
        QStringList own;
        // readAllStandardError drains the pipe, so everything read is kept in err; each call then
        // returns every own line seen from the start, not just the new ones.
        err += QString::fromUtf8(process.readAllStandardError());
        for (const QString &line : err.split(u'\n'))
            if (line.startsWith(u"vx62-control: "))
                own.append(line);
        return own;
    }
    // All standard error read so far; failure messages print it whole so a broken run shows what
    // the child said.
    QString err;
};

} // namespace

// QTest data columns need a registered metatype; without this, QList<SerialPortEntry> could not be
// a column in startUpBoxAdvises_data.
Q_DECLARE_METATYPE(SerialPortEntry)

class TestPortMemory : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;
    // Where the child should keep its ports with XDG_CONFIG_HOME set to m_config:
    // <config>/vx62/vx62-control.conf.
    QString file() const { return m_config.filePath(QStringLiteral("vx62/vx62-control.conf")); }
    // A path in the temporary folder that nothing creates, so opening it as a device fails with
    // "No such file or directory".
    QString missing(const char *name) const { return m_config.filePath(QLatin1String(name)); }
    void write(const PortMapping &ports) const
    {
        const auto error = writePortMemory(file(), ports);
        // writePortMemory returns an empty optional on success; otherwise its message becomes the
        // failure text.
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // Sets the variable in this process too, so portMemoryPath() here resolves to the same
        // folder the children use.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }
    // Runs before each test function, so no mapping written by one test is read by the next.
    void init() { QFile::remove(file()); }

    // ---- the file ----------------------------------------------------------------------

    void pathFollowsXdgConfigHome() { QCOMPARE(portMemoryPath(), file()); }

    void writtenThenRead_data()
    {
        QTest::addColumn<QString>("com1");
        QTest::addColumn<QString>("com2");
        // The last row round-trips only if the blank and the second equals sign stay part of the
        // device name.
        QTest::newRow("COM1 only") << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"
                                   << "";
        QTest::newRow("both") << "/dev/ttyUSB0"
                              << "rfc2217://projector-12.example:4001";
        QTest::newRow("a blank and an equals sign inside") << "/dev/serial/by-path/a b=c"
                                                           << "tcp://[::1]:2217";
    }
    void writtenThenRead()
    {
        QFETCH(QString, com1);
        QFETCH(QString, com2);
        write({com1, com2});
        const Remembered read = readPortMemory(file());
        QCOMPARE(read.problem, QString());
        QCOMPARE(read.ports, (PortMapping{com1, com2}));
        // Written anew, the old mapping is gone whole.
        write({QStringLiteral("/dev/ttyACM0"), {}});
        QCOMPARE(readPortMemory(file()).ports, (PortMapping{QStringLiteral("/dev/ttyACM0"), {}}));
    }

    void noFileRemembersNothing()
    {
        // A missing file is not a problem: the mapping and the problem text are both empty.
        const Remembered read = readPortMemory(file());
        QCOMPARE(read.ports, PortMapping());
        QCOMPARE(read.problem, QString());
    }

    void malformedIsIgnoredWhole_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("problem");
        QTest::newRow("no equals sign") << QByteArray("com1=/dev/ttyUSB0\n/dev/ttyUSB1\n")
                                        << "line 2: expected com1=DEVICE or com2=DEVICE";
        QTest::newRow("unknown key") << QByteArray("# mine\ncom3=/dev/ttyUSB0\n")
                                     << "line 2: unknown key \"com3\" (expected com1 or com2)";
        QTest::newRow("twice") << QByteArray("com1=/dev/ttyUSB0\ncom1=/dev/ttyUSB1\n")
                               << "line 2: com1 given twice";
        QTest::newRow("no device") << QByteArray("com1=\n") << "line 1: no device after \"com1=\"";
        QTest::newRow("a bad URL") << QByteArray("com2=tcp://host\ncom1=/dev/ttyUSB0\n")
                                   << "line 1: \"tcp://host\": no port (write HOST:PORT)";
        QTest::newRow("a control character")
            << QByteArray("com1=/dev/tty\x01USB0\n")
            << "line 1: a device name with a control character cannot be remembered";
        QTest::newRow("not UTF-8") << QByteArray("com1=/dev/tty\xff\n") << "not UTF-8 text";
        // 70,000 bytes is over the 65,536 limit, so the text is refused for its size alone.
        QTest::newRow("huge") << QByteArray(70'000, '#') << "larger than 65536 bytes";
    }
    void malformedIsIgnoredWhole()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, problem);
        // init removes only the file; the vx62 folder may not exist yet, so it is made first.
        QVERIFY(QDir().mkpath(QFileInfo(file()).path()));
        QFile out(file());
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Raw bytes written with QFile, so the file holds exactly the row's text, bad bytes
        // included.
        out.write(text);
        out.close();
        const Remembered read = readPortMemory(file());
        QCOMPARE(read.problem, problem);
        // Even lines that parse on their own are not used.
        QCOMPARE(read.ports, PortMapping());
    }

    void handEditedFileReads()
    {
        // Text given straight to the parser: a comment line, a blank line, CRLF endings, blanks
        // around key, equals sign and value, COM2 before COM1, and a last line with no newline all
        // parse.
        const auto parsed = parsePortMemory(
            "# projector in room 12\r\n\r\n  com2 = tcp://10.0.0.7:4001  \r\ncom1=/dev/ttyUSB0");
        // std::get throws if the parser returned a problem instead of a mapping, which fails the
        // test.
        QCOMPARE(
            std::get<PortMapping>(parsed),
            (PortMapping{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("tcp://10.0.0.7:4001")}));
    }

    void unreadableIsNamed()
    {
        // Unlike a missing file, a path that exists but cannot be read as a file gives a non-empty
        // problem and still no ports.
        QVERIFY(QDir().mkpath(file())); // a folder where the file should be
        const Remembered read = readPortMemory(file());
        QVERIFY(!read.problem.isEmpty());
        QCOMPARE(read.ports, PortMapping());
        // Removed so the next test's init finds no folder there.
        QVERIFY(QDir(file()).removeRecursively());
    }

    void forgotten()
    {
        // Forgetting with no file reports NothingThere; after a write it reports Removed and the
        // file is gone.
        QCOMPARE(std::get<Forgotten>(forgetPortMemory(file())), Forgotten::NothingThere);
        write({QStringLiteral("/dev/ttyUSB0"), {}});
        QCOMPARE(std::get<Forgotten>(forgetPortMemory(file())), Forgotten::Removed);
        QVERIFY(!QFileInfo::exists(file()));
        QCOMPARE(readPortMemory(file()).ports, PortMapping());
    }

    void optionsWinOverTheFile_data()
    {
        // "-" means the option was not given; given() turns it into nullopt.
        QTest::addColumn<QStringList>("options"); // com1, com2; "-" for not given
        QTest::addColumn<QStringList>("remembered");
        QTest::addColumn<QStringList>("expected");
        // Only COM1's source is checked, and per port the order is option, then remembered, then
        // default.
        QTest::addColumn<int>("com1Source");
        const QStringList none{"", ""};
        const QStringList defaults{"/dev/ttyS0", "/dev/ttyS1"};
        QTest::newRow("nothing") << QStringList{"-", "-"} << none << defaults
                                 << int(PortSource::Default);
        QTest::newRow("remembered") << QStringList{"-", "-"} << QStringList{"/a", "/b"}
                                    << QStringList{"/a", "/b"} << int(PortSource::Remembered);
        // An empty remembered COM2 counts as not remembered, so COM2 falls back to the default
        // /dev/ttyS1.
        QTest::newRow("COM1 remembered only")
            << QStringList{"-", "-"} << QStringList{"/a", ""} << QStringList{"/a", "/dev/ttyS1"}
            << int(PortSource::Remembered);
        QTest::newRow("both options") << QStringList{"/x", "/y"} << QStringList{"/a", "/b"}
                                      << QStringList{"/x", "/y"} << int(PortSource::Option);
        QTest::newRow("--com1 over the file, COM2 remembered")
            << QStringList{"/x", "-"} << QStringList{"/a", "/b"} << QStringList{"/x", "/b"}
            << int(PortSource::Option);
        // An option for COM2 alone leaves COM1 from the file, so COM1's source stays Remembered.
        QTest::newRow("--com2 over the file, COM1 remembered")
            << QStringList{"-", "/y"} << QStringList{"/a", "/b"} << QStringList{"/a", "/y"}
            << int(PortSource::Remembered);
    }
    void optionsWinOverTheFile()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, remembered);
        QFETCH(QStringList, expected);
        QFETCH(int, com1Source);
        const auto given = [](const QString &v) {
            return v == u"-" ? std::nullopt : std::optional<QString>(v);
        };
        const StartPorts ports =
            choosePorts(given(options[0]), given(options[1]), {remembered[0], remembered[1]},
                        {QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyS1")});
        QCOMPARE(ports.com1, expected[0]);
        QCOMPARE(ports.com2, expected[1]);
        QCOMPARE(int(ports.com1Source), com1Source);
    }

    // ---- the program -------------------------------------------------------------------

    // Remembered once, the device opens at every start without options, as from the menu.
    void rememberedThenOpenedWithoutOptions()
    {
        // An empty device name would mean no far end could be made, and nothing below could run.
        test::FarEnd adapter;
        QVERIFY(!adapter.device.isEmpty());
        // Only the panel holds the device, so an open seen on it is the panel's.
        ::close(std::exchange(adapter.slave, -1));
        {
            // The first run is given the device and --remember; once it holds the device open, the
            // file has been written.
            Program remember(m_config.path(), {QStringLiteral("--com1"), adapter.device,
                                               QStringLiteral("--remember")});
            QTRY_VERIFY_WITH_TIMEOUT(holdsOpen(remember.process.processId(), adapter.device),
                                     Bound);
            remember.process.terminate();
            QVERIFY(remember.finished());
            // A run ended by terminate() is expected to exit with 0.
            QCOMPARE(remember.process.exitCode(), 0);
        }
        const Remembered remembered = readPortMemory(file());
        QCOMPARE(remembered.problem, QString());
        QCOMPARE(remembered.ports.com1, adapter.device);
        // COM2 was not given, so it is remembered empty.
        QCOMPARE(remembered.ports.com2, QString());

        // No arguments, as a start from the menu.
        Program fromMenu(m_config.path(), {});
        (void)QTest::qWaitFor([&] { return fromMenu.holdsOrEnded(adapter.device); }, Bound);
        QVERIFY2(
            holdsOpen(fromMenu.process.processId(), adapter.device),
            qPrintable((fromMenu.process.state() == QProcess::Running
                            ? QStringLiteral("still running; ")
                            : QStringLiteral("ended with %1; ").arg(fromMenu.process.exitCode())) +
                       QString::fromUtf8(fromMenu.process.readAllStandardError())));
        ::kill(pid_t(fromMenu.process.processId()), SIGTERM);
        // Ended with SIGTERM, like the first run, and expected to exit with 0 too.
        QVERIFY(fromMenu.finished());
        QCOMPARE(fromMenu.process.exitCode(), 0);
    }

    void optionOverridesTheRememberedDevice()
    {
        write({missing("remembered1"), missing("remembered2")});
        // Both remembered paths and the given one fail to open; only the given one may appear in
        // the message.
        Program program(m_config.path(), {QStringLiteral("--com1"), missing("given")});
        QVERIFY(program.finished());
        // Exit code 1 is a port that could not be opened; usage errors use 2.
        QCOMPARE(program.process.exitCode(), 1);
        const QStringList own = program.ownLines();
        QCOMPARE(own.size(), 1); // named on the command line: nothing to advise
        QVERIFY2(own[0].startsWith(
                     QStringLiteral("vx62-control: cannot open COM1 (%1): ").arg(missing("given"))),
                 qPrintable(program.err));
    }

    void rememberedButUnplugged()
    {
        write({missing("unplugged"), {}});
        Program program(m_config.path(), {});
        QVERIFY(program.finished());
        // A remembered device that fails to open ends the program with 1, as a given one does.
        QCOMPARE(program.process.exitCode(), 1);
        QVERIFY2(
            program.ownLines().constFirst().startsWith(
                QStringLiteral("vx62-control: cannot open COM1 (%1): No such file or directory")
                    .arg(missing("unplugged"))),
            qPrintable(program.err));
        // The advice follows the one line, naming the file and the way out.
        QVERIFY2(program.err.contains(QStringLiteral("as remembered in %1").arg(file())),
                 qPrintable(program.err));
        QVERIFY2(program.err.contains(QStringLiteral("vx62-control --com1 ")),
                 qPrintable(program.err));
        // A failed open does not forget the remembered device.
        QCOMPARE(readPortMemory(file()).ports.com1, missing("unplugged")); // still remembered
    }

    void malformedFileIsNamedAndIgnored()
    {
        QVERIFY(QDir().mkpath(QFileInfo(file()).path()));
        QFile out(file());
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Two COM1 lines make the file bad as a whole.
        out.write(QStringLiteral("com1=%1\ncom1=%2\n").arg(missing("a"), missing("b")).toUtf8());
        out.close();
        Program program(m_config.path(), {QStringLiteral("--com2"), missing("two")});
        // Polled with ownLines, which keeps what earlier polls read.
        QTRY_VERIFY_WITH_TIMEOUT(!program.ownLines().isEmpty(), Bound);
        QCOMPARE(program.ownLines().constFirst(),
                 QStringLiteral("vx62-control: ignoring %1: line 2: com1 given twice").arg(file()));
        // On the default COM1, which may or may not open here: held, or failed and ended.
        const QString defaultCom1 = QStringLiteral("/dev/ttyS0");
        // COM1 comes from the default, since the bad file counts for nothing and only COM2 was
        // given.
        QTRY_VERIFY_WITH_TIMEOUT(program.holdsOrEnded(defaultCom1), Bound);
        program.process.terminate();
        QVERIFY(program.finished());
        // The first remembered path never shows up, so nothing from the bad file reached the
        // ports.
        QVERIFY2(!program.err.contains(missing("a")), qPrintable(program.err));
        // NormalExit holds whether the default port failed and the program ended itself or
        // terminate() ended it.
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    }

    void forgetRemovesTheFileAndEnds()
    {
        write({missing("x"), {}});
        // --forget removes the file and ends without starting a panel.
        Program program(m_config.path(), {QStringLiteral("--forget")});
        QVERIFY(program.finished());
        QCOMPARE(program.process.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(file()));
        QVERIFY2(program.process.readAllStandardOutput().contains("forgot"), "");

        // A second --forget finds nothing, and still exits with 0.
        Program again(m_config.path(), {QStringLiteral("--forget")});
        QVERIFY(again.finished());
        QCOMPARE(again.process.exitCode(), 0);
        QVERIFY(again.process.readAllStandardOutput().contains("no ports were remembered"));
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("says");
        // Each row is a bad combination of options; the program refuses it before touching the
        // file.
        QTest::newRow("--remember without --com1")
            << QStringList{"--com2", "/dev/ttyUSB1", "--remember"}
            << "vx62-control: --remember needs --com1 DEVICE";
        QTest::newRow("--forget with a port") << QStringList{"--forget", "--com1", "/dev/ttyUSB0"}
                                              << "vx62-control: --forget goes alone";
        QTest::newRow("--forget with --remember")
            << QStringList{"--forget", "--remember", "--com1", "/dev/ttyUSB0"}
            << "vx62-control: --forget goes alone";
        // The reader trims blanks around a value, so a name ending in a blank could not be read
        // back the same.
        QTest::newRow("a device that cannot be written down")
            << QStringList{"--com1", "/dev/ttyUSB0 ", "--remember"}
            << "vx62-control: --com1: a device name with blanks at either end cannot be remembered";
    }
    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        // Written first, so the last check shows a usage error leaves the file alone.
        write({QStringLiteral("/dev/ttyUSB7"), {}});
        Program program(m_config.path(), arguments);
        QVERIFY(program.finished());
        // Exit code 2 is a usage error, apart from the 1 of a port that cannot be opened or
        // remembered.
        QCOMPARE(program.process.exitCode(), 2);
        QCOMPARE(program.ownLines().constFirst(), says);
        QCOMPARE(readPortMemory(file()).ports.com1, QStringLiteral("/dev/ttyUSB7")); // untouched
    }

    void rememberThatCannotWriteIsAnError()
    {
        // A folder where the file should be makes the write fail.
        QVERIFY(QDir().mkpath(file())); // a folder where the file should be
        Program program(m_config.path(),
                        {QStringLiteral("--com1"), missing("x"), QStringLiteral("--remember")});
        QVERIFY(program.finished());
        // A failed --remember ends with 1, and the message names the file it could not write.
        QCOMPARE(program.process.exitCode(), 1);
        QVERIFY2(program.ownLines().constFirst().startsWith(
                     QStringLiteral("vx62-control: cannot remember the ports in %1: ").arg(file())),
                 qPrintable(program.err));
        // Removed so later tests can write the file.
        QVERIFY(QDir(file()).removeRecursively());
    }

    // ---- the start-up box ---------------------------------------------------------------

    void startUpBoxAdvises_data()
    {
        // Needs the metatype declared for SerialPortEntry.
        QTest::addColumn<QList<SerialPortEntry>>("ports");
        QTest::addColumn<QString>("advice");
        // No ports: general advice with the placeholder DEVICE.
        QTest::newRow("no port at all")
            << QList<SerialPortEntry>{}
            << "This machine has no serial port. Plug in the USB serial adapter, find its name "
               "with vx62-control --list-ports, then start on it and remember it for the next "
               "start:\n"
               "    vx62-control --com1 DEVICE --remember";
        // One adapter among other ports is named outright by its by-id path, and the listing puts
        // it first although the list gives it second.
        QTest::newRow("one adapter, named first")
            << QList<SerialPortEntry>{BuiltIn, Ftdi}
            << "A USB serial adapter is plugged in: "
               "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0\n"
               "To start on it and remember it for the next start:\n"
               "    vx62-control --com1 "
               "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0 --remember\n"
               "\n"
               "The serial ports of this machine:\n"
               "/dev/ttyUSB0\tby-id: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"
               "\tdescription: FT232R USB UART\tmaker: FTDI\tserial: A1B2C3\n"
               "/dev/ttyS1\tby-id: -\tdescription: -\tmaker: -\tserial: -";
        // Two adapters give no single choice: the listing comes first, then general advice with
        // the placeholder.
        QTest::newRow("two adapters")
            << QList<SerialPortEntry>{Ftdi, Prolific}
            << "The serial ports of this machine:\n"
               "/dev/ttyUSB0\tby-id: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"
               "\tdescription: FT232R USB UART\tmaker: FTDI\tserial: A1B2C3\n"
               "/dev/ttyUSB1\tby-id: -\tdescription: USB-Serial Controller\t"
               "maker: Prolific Technology Inc.\tserial: -\n"
               "\n"
               "To start on one of them and remember it for the next start, with DEVICE its "
               "by-id name (or its first name where it has none):\n"
               "    vx62-control --com1 DEVICE --remember";
    }
    // The box of a failed start keeps its words and adds the advice after the reason.
    void startUpBoxAdvises()
    {
        QFETCH(QList<SerialPortEntry>, ports);
        QFETCH(QString, advice);
        FakePortList list;
        list.list = ports;
        // COM1 is made unavailable so start() fails and shows its box.
        Panel p(false);
        p.serial.setPortAvailable(1, false);
        // The source is Default, so the advice is given, and it names the path of the remembered
        // file.
        p.form->setStartFailureAdvice([&list] {
            return startFailureAdvice(list,
                                      StartPorts{QStringLiteral("fake1"), {}, PortSource::Default},
                                      portMemoryPath());
        });
        QVERIFY(!p.form->start());
        QVERIFY(!p.form->isVisible());
        QCOMPARE(p.boxes.titles, QStringList{WindowTitle});
        // One box whose text is the reason, a blank line, the open error, a blank line, and then
        // the advice.
        QCOMPARE(p.boxes.texts,
                 QStringList{QStringLiteral("The serial port fake1 could not be opened, so the "
                                            "panel cannot start.\n\nCannot open COM1 (fake1): No "
                                            "such file or directory\n\n") +
                             advice});
    }

    void namedOnTheCommandLineAddsNothing()
    {
        FakePortList list;
        list.list = {Ftdi};
        // COM1 named by an option gives empty advice even with an adapter plugged in.
        QCOMPARE(startFailureAdvice(list, {QStringLiteral("/dev/ttyS0"), {}, PortSource::Option},
                                    file()),
                 QString());
        // Asked only on a failure: a start that works never lists the ports.
        Panel p(false);
        bool asked = false;
        // Records whether the advice was asked for; a start that works must not ask.
        p.form->setStartFailureAdvice([&asked] {
            asked = true;
            return QStringLiteral("advice");
        });
        QVERIFY(p.form->start());
        QVERIFY(!asked);
        QVERIFY(p.boxes.texts.isEmpty());
    }
};

// Expands to the main function that runs every private slot above; Panel and its form are made in
// this process.
QTEST_MAIN(TestPortMemory)
#include "test_port_memory.moc"
