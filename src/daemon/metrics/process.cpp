// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/metrics/process.h"

#include "daemon/metrics/exposition.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <sys/resource.h>
#include <unistd.h>

namespace vx62::daemon::metrics {

namespace {

QByteArray readSmall(const char *path)
{
    // A file that cannot be opened yields an empty array, and every reading below then comes out
    // as 0. At most 64 KiB is read.
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024);
}

// The fields of /proc/self/stat after the command's name (which may hold blanks), from
// field 3 on: index 0 is the state.
QList<QByteArray> statFields()
{
    const QByteArray stat = readSmall("/proc/self/stat");
    // The last ')' is used because the command name in parentheses may itself hold ')' or spaces.
    // The +2 skips the ") " before the state field.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    return stat.mid(close + 2).trimmed().split(' ');
}

double bootTime()
{
    // btime is the boot time in seconds since the epoch. With no such line the result is 0, and
    // the start time becomes seconds since boot.
    for (const QByteArray &line : readSmall("/proc/stat").split('\n'))
        if (line.startsWith("btime "))
            return line.mid(6).trimmed().toDouble();
    return 0;
}

} // namespace

void processMetrics(Exposition &out)
{
    // utime, stime and starttime are counted in clock ticks; dividing by this rate gives seconds.
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    const QList<QByteArray> stat = statFields();
    // Fields 14 and 15 (utime, stime), 22 (starttime), 23 (vsize), 24 (rss in pages).
    const auto field = [&stat](int number) {
        // Field n sits at index n-3. For example, utime (field 14) is stat[11], and a field past
        // the end reads as 0.
        const qsizetype at = number - 3;
        return at < stat.size() ? stat[at].toDouble() : 0.0;
    };
    out.family("process_cpu_seconds_total", "counter",
               "User and system CPU time spent in seconds.");
    out.sample("process_cpu_seconds_total", {}, (field(14) + field(15)) / ticks);
    out.family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    // RSS is given in pages, so it is scaled by the page size; vsize is already in bytes.
    out.sample("process_resident_memory_bytes", {}, field(24) * double(::sysconf(_SC_PAGESIZE)));
    out.family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
    out.sample("process_virtual_memory_bytes", {}, field(23));
    out.family("process_start_time_seconds", "gauge",
               "Start time of the process since unix epoch in seconds.");
    // For example, with btime 1000000000, 100 ticks per second and starttime 5000, the start is
    // 1000000050.
    out.sample("process_start_time_seconds", {}, bootTime() + field(22) / ticks);
    // Each entry of /proc/self/fd is a link to an open descriptor. QDir::System also keeps links
    // to sockets and pipes, which Files alone would drop.
    const qsizetype fds =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
    out.family("process_open_fds", "gauge", "Number of open file descriptors.");
    out.sample("process_open_fds", {}, double(fds));
    rlimit limit{};
    // The soft limit is reported. If getrlimit fails, the whole process_max_fds family is left
    // out.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        out.family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
        out.sample("process_max_fds", {}, double(limit.rlim_cur));
    }
}

} // namespace vx62::daemon::metrics
