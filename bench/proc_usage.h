// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// What /proc says of a process the benchmarks started: its memory, CPU time and wake-ups.

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>

namespace bench {

// What /proc says about a process.
struct Usage
{
    long rssKiB = -1;
    long ticks = 0;   // user and system, in clock ticks
    long wakeUps = 0; // voluntary context switches, of all its threads
};

// The value of `key` in a /proc status file, or -1.
inline long statusField(const QString &file, QByteArrayView key)
{
    QFile status(file);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words[0] == key)
            return words[1].toLong();
    }
    return -1;
}

inline Usage usage(qint64 pid)
{
    Usage u;
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    u.rssKiB = statusField(proc + QStringLiteral("/status"), "VmRSS:");
    const QStringList threads =
        QDir(proc + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads)
        u.wakeUps += std::max(
            0L, statusField(proc + QStringLiteral("/task/") + thread + QStringLiteral("/status"),
                            "voluntary_ctxt_switches:"));
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray all = stat.readAll();
        // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
        const QList<QByteArray> fields = all.mid(all.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            u.ticks = fields[11].toLong() + fields[12].toLong();
    }
    return u;
}

} // namespace bench
