// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// vx62d's log lines, written to standard error (which the journal takes) without ever
// waiting for it: a reader that falls behind costs lines, never the daemon's time. Lines wait
// in a bounded buffer; those that find it full are counted, and the count is written once
// lines go out again.

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>

#include <optional>

#include <unistd.h>

namespace vx62::daemon {

class LogWriter
{
public:
    static constexpr qsizetype DefaultBound = 64 * 1024;

    // Makes `descriptor` non-blocking for as long as the writer lives.
    explicit LogWriter(int descriptor = STDERR_FILENO, qsizetype bound = DefaultBound);
    ~LogWriter();
    LogWriter(const LogWriter &) = delete;
    LogWriter &operator=(const LogWriter &) = delete;

    void line(const QString &text);

private:
    void flush();
    void wait();

    int m_fd;
    qsizetype m_bound;
    int m_flags;
    QByteArray m_pending;
    qint64 m_dropped = 0;
    bool m_waiting = false;
    std::optional<QSocketNotifier> m_notifier;
};

} // namespace vx62::daemon
