// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// vx62's command line read into a plan, before any port is touched: a usage error is found
// here, so nothing is sent when there is one.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vx62::cli {

struct Step
{
    QString action; // as printed: the action's name, or "raw"
    QString text;   // framed and sent
    int replyWatch; // ms
};

struct Plan
{
    QStringList ports;
    int speed = 19200;
    bool json = false;
    std::vector<Step> steps;

    QString settings() const { return QStringLiteral("%1,N,8,1").arg(speed); }
};

struct Parsed
{
    enum class Kind { Run, Help, Version, List, Usage };
    Kind kind = Kind::Run;
    Plan plan;
    QString error; // Usage: what is wrong
};

inline constexpr int MaxTimeout = 3'600'000; // ms

// The port used when none is given.
QString defaultPort();

// `arguments` without the program name.
Parsed parseCommandLine(const QStringList &arguments);

QString helpText();
// Every action with its code, one a line.
QString listText();

} // namespace vx62::cli
