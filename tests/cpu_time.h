// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// CPU time (user and system) this process has used so far.

#include <QtGlobal>

#include <sys/resource.h>

namespace vx62::test {

inline qint64 cpuMicros()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1'000'000 +
           usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

inline qint64 cpuMillis()
{
    return cpuMicros() / 1000;
}
inline double cpuSeconds()
{
    return double(cpuMicros()) / 1e6;
}

} // namespace vx62::test
