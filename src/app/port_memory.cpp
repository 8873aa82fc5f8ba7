// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "port_memory.h"

#include "engine/serial/device_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <cstdio>

namespace vx62 {

namespace {

// Two lines and a comment; anything larger was not written by us.
constexpr qint64 MaxFileSize = 64 * 1024;

// Keys are matched exactly and case-sensitively when parsing, so a line such as "COM1=/dev/ttyS0"
// is reported as an unknown key.
const QString Com1Key = QStringLiteral("com1");
const QString Com2Key = QStringLiteral("com2");

} // namespace

QString portMemoryPath()
{
    // Honours XDG_CONFIG_HOME, ~/.config without it.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/vx62/vx62-control.conf");
}

// Each check is chosen so the device survives a write and a read: a control character such as a
// newline would split its line in two, and blanks at either end would be lost to trimmed() when
// parsing, so the name would not read back the same.
std::optional<QString> rememberError(const QString &device)
{
    if (device.isEmpty())
        return QStringLiteral("an empty device name cannot be remembered");
    for (QChar c : device)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("a device name with a control character cannot be remembered");
    // front() and back() are reached only after the empty check above, so a string of at least one
    // character is guaranteed.
    if (device.front().isSpace() || device.back().isSpace())
        return QStringLiteral("a device name with blanks at either end cannot be remembered");
    return std::nullopt;
}

// An empty port gets no line, so an all-empty mapping writes only the two comment lines, which
// parse back to an all-empty mapping.
QByteArray formatPortMemory(const PortMapping &ports)
{
    QByteArray text = "# The devices vx62-control opens as COM1 and COM2 when no --com1 or --com2\n"
                      "# is given. Written by --remember; --forget removes this file.\n";
    if (!ports.com1.isEmpty())
        text += QStringLiteral("%1=%2\n").arg(Com1Key, ports.com1).toUtf8();
    if (!ports.com2.isEmpty())
        text += QStringLiteral("%1=%2\n").arg(Com2Key, ports.com2).toUtf8();
    return text;
}

// Returns at the first bad line, so one mistake discards the whole file, including any good lines
// before it.
std::variant<PortMapping, QString> parsePortMemory(const QByteArray &text)
{
    // readPortMemory reads up to MaxFileSize + 1 bytes, so a file of 65537 bytes or more lands
    // here instead of being cut short silently.
    if (text.size() > MaxFileSize)
        return QStringLiteral("larger than %1 bytes").arg(MaxFileSize);
    // The decoder is stateless and is given the whole buffer, so hasError() covers every byte,
    // including a truncated sequence at the end.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(text);
    if (utf8.hasError())
        return QStringLiteral("not UTF-8 text");

    PortMapping ports;
    // Lines split on '\n' only; trimmed() then drops a trailing '\r', so a file with CRLF endings
    // parses the same.
    const QStringList lines = decoded.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const auto at = [i](const QString &what) {
            return QStringLiteral("line %1: %2").arg(i + 1).arg(what);
        };
        // Only the first '=' separates key from device; any later '=' stays part of the device.
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            return at(QStringLiteral("expected com1=DEVICE or com2=DEVICE"));
        const QString key = line.left(equals).trimmed();
        const QString device = line.mid(equals + 1).trimmed();
        // The key is trimmed, so "com1 = /dev/ttyUSB0" is accepted.
        QString *port = key == Com1Key ? &ports.com1 : key == Com2Key ? &ports.com2 : nullptr;
        if (!port)
            return at(QStringLiteral("unknown key \"%1\" (expected com1 or com2)").arg(key));
        // A port already set cannot be empty, because an empty device is refused below, so
        // emptiness reliably marks a port as not yet seen.
        if (!port->isEmpty())
            return at(QStringLiteral("%1 given twice").arg(key));
        if (device.isEmpty())
            return at(QStringLiteral("no device after \"%1=\"").arg(key));
        // The device must pass the same check used when writing, plus the engine's
        // deviceNameError.
        if (const auto error = rememberError(device))
            return at(*error);
        if (const auto error = deviceNameError(device))
            return at(*error);
        *port = device;
    }
    return ports;
}

// A missing file is not a problem: both ports come back empty and the problem is empty.
Remembered readPortMemory(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {{}, file.errorString()};
    const QByteArray text = file.read(MaxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return {{}, file.errorString()};
    auto parsed = parsePortMemory(text);
    if (const QString *problem = std::get_if<QString>(&parsed))
        return {{}, *problem};
    return {std::get<PortMapping>(parsed), {}};
}

// mkpath creates every missing parent folder. QSaveFile writes to a temporary file and replaces
// the target only on commit(), so on any early return the old file stays as it was.
std::optional<QString> writePortMemory(const QString &path, const PortMapping &ports)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot make the folder %1").arg(folder);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray text = formatPortMemory(ports);
    if (file.write(text) != text.size())
        return file.errorString();
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

std::variant<Forgotten, QString> forgetPortMemory(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows symbolic links, so a link to nothing reports false; the isSymLink() check
    // makes sure such a link is still removed.
    if (!info.exists() && !info.isSymLink())
        return Forgotten::NothingThere;
    QFile file(path);
    if (!file.remove())
        return file.errorString();
    // rmdir fails on a non-empty folder and its result is ignored, so other files beside the
    // memory file keep the folder in place.
    QDir().rmdir(info.absolutePath()); // only when nothing else lives there
    return Forgotten::Removed;
}

// An option wins even when it holds an empty string, because only its presence is tested. For
// example, with no --com1 and a remembered com1 of "/dev/ttyUSB0", COM1 is "/dev/ttyUSB0" with
// source Remembered.
StartPorts choosePorts(const std::optional<QString> &com1Option,
                       const std::optional<QString> &com2Option, const PortMapping &remembered,
                       const PortMapping &defaults)
{
    StartPorts ports;
    if (com1Option) {
        ports.com1 = *com1Option;
        ports.com1Source = PortSource::Option;
    } else if (!remembered.com1.isEmpty()) {
        ports.com1 = remembered.com1;
        ports.com1Source = PortSource::Remembered;
    } else {
        ports.com1 = defaults.com1;
    }
    // COM2 uses the same order, but its source is not recorded.
    ports.com2 = com2Option                  ? *com2Option
                 : remembered.com2.isEmpty() ? defaults.com2
                                             : remembered.com2;
    return ports;
}

std::variant<StartPorts, int> portsForStart(const PortOptions &options, const PortMapping &defaults,
                                            const QString &path)
{
    // Forgetting returns an exit status in every case: 1 if the removal failed, 0 otherwise.
    // Nothing is read or written after it.
    if (options.forget) {
        const auto forgotten = forgetPortMemory(path);
        if (const QString *error = std::get_if<QString>(&forgotten)) {
            std::fprintf(stderr, "vx62-control: cannot forget the ports in %s: %s\n",
                         qPrintable(path), qPrintable(*error));
            return 1;
        }
        std::printf(std::get<Forgotten>(forgotten) == Forgotten::Removed
                        ? "vx62-control: forgot the ports (removed %s)\n"
                        : "vx62-control: no ports were remembered (%s is not there)\n",
                    qPrintable(path));
        return 0;
    }
    PortMapping remembered;
    if (options.remember) {
        // A missing option becomes an empty string, and the file is replaced as a whole. So
        // --remember with only --com1 drops any com2 line that was remembered before.
        remembered = {options.com1.value_or(QString()), options.com2.value_or(QString())};
        if (const auto error = writePortMemory(path, remembered)) {
            std::fprintf(stderr, "vx62-control: cannot remember the ports in %s: %s\n",
                         qPrintable(path), qPrintable(*error));
            return 1;
        }
    } else if (!options.com1 || !options.com2) {
        const Remembered read = readPortMemory(path);
        // A bad file is only a warning: read.ports is then empty, so the defaults apply.
        if (!read.problem.isEmpty())
            std::fprintf(stderr, "vx62-control: ignoring %s: %s\n", qPrintable(path),
                         qPrintable(read.problem));
        remembered = read.ports;
    }
    return choosePorts(options.com1, options.com2, remembered, defaults);
}

} // namespace vx62
