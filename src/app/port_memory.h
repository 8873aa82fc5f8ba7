// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// Which devices COM1 and COM2 stand for, remembered between runs by --remember, so that the
// menu entry opens the adapter the user chose once.
//
// The file, $XDG_CONFIG_HOME/vx62/vx62-control.conf, holds one "comN=DEVICE" line a port,
// blank lines and "#" comments. A file that is not exactly that is ignored as a whole.

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace vx62 {

struct PortMapping
{
    QString com1; // empty: not remembered
    QString com2;
    friend bool operator==(const PortMapping &, const PortMapping &) = default;
};

QString portMemoryPath();

// The reason a device cannot be written into the file, or nothing when it can.
std::optional<QString> rememberError(const QString &device);

QByteArray formatPortMemory(const PortMapping &ports);
// The mapping, or why the text is not one.
std::variant<PortMapping, QString> parsePortMemory(const QByteArray &text);

struct Remembered
{
    PortMapping ports;
    QString problem; // why the file was ignored; empty when it was read or is not there
};
Remembered readPortMemory(const QString &path);
// Replaces the file at once or not at all; returns why it failed.
std::optional<QString> writePortMemory(const QString &path, const PortMapping &ports);

enum class Forgotten { Removed, NothingThere };
std::variant<Forgotten, QString> forgetPortMemory(const QString &path);

// Where a port's device came from.
enum class PortSource { Option, Remembered, Default };

struct StartPorts
{
    QString com1;
    QString com2;
    PortSource com1Source = PortSource::Default;
};

// Options win over the file, the file over the defaults, port by port.
StartPorts choosePorts(const std::optional<QString> &com1Option,
                       const std::optional<QString> &com2Option, const PortMapping &remembered,
                       const PortMapping &defaults);

struct PortOptions
{
    std::optional<QString> com1;
    std::optional<QString> com2;
    bool remember = false; // with com1 given
    bool forget = false;   // alone
};

// Carries out --remember or --forget, or reads the file, and says what happened on standard
// error (--forget on standard output). Returns the ports to start on, or the exit status
// when the program is to end here.
std::variant<StartPorts, int> portsForStart(const PortOptions &options, const PortMapping &defaults,
                                            const QString &path);

} // namespace vx62
