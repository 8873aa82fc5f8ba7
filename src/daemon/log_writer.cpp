// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/log_writer.h"

#include <QCoreApplication>

#include <cerrno>
#include <utility>

#include <fcntl.h>

namespace vx62::daemon {

// Flags are read once; when that works O_NONBLOCK is added so write returns EAGAIN rather than
// blocking. A negative m_flags leaves the descriptor as it was.
LogWriter::LogWriter(int descriptor, qsizetype bound)
    : m_fd(descriptor), m_bound(bound), m_flags(::fcntl(descriptor, F_GETFL))
{
    if (m_flags >= 0)
        ::fcntl(m_fd, F_SETFL, m_flags | O_NONBLOCK);
}

// Without the notifier and with m_waiting cleared, the last flush writes what it can now, and then
// the original flags come back.
LogWriter::~LogWriter()
{
    m_notifier.reset();
    m_waiting = false;
    flush();
    if (m_flags >= 0)
        ::fcntl(m_fd, F_SETFL, m_flags);
}

void LogWriter::line(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    // A line that would pass the bound is dropped whole and only counted: with 65,000 bytes
    // pending under 65,536, a 600-byte line is lost.
    if (m_pending.size() + bytes.size() > m_bound) {
        ++m_dropped;
        return;
    }
    m_pending += bytes;
    // While waiting for the notifier, lines only queue; the notifier's flush sends them.
    if (!m_waiting)
        flush();
}

void LogWriter::flush()
{
    for (;;) {
        while (!m_pending.isEmpty()) {
            const ssize_t n = ::write(m_fd, m_pending.constData(), std::size_t(m_pending.size()));
            if (n > 0) {
                // Partial writes remove just the written prefix and the loop writes the rest.
                m_pending.remove(0, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                wait();
                return;
            }
            // The reader is gone: nothing can be written, nor said about it.
            m_pending.clear();
            m_dropped = 0;
            return;
        }
        if (m_notifier)
            m_notifier->setEnabled(false);
        m_waiting = false;
        if (m_dropped == 0)
            return;
        // Once the buffer is empty, the count goes out as a line of its own on the next pass;
        // exchange resets it so it is told once.
        m_pending = QStringLiteral("%1 log lines dropped: standard error did not take them\n")
                        .arg(std::exchange(m_dropped, 0))
                        .toUtf8();
    }
}

void LogWriter::wait()
{
    m_waiting = true;
    // With no QCoreApplication no notifier is made, and m_waiting stays set.
    if (!QCoreApplication::instance())
        return;
    if (!m_notifier) {
        m_notifier.emplace(m_fd, QSocketNotifier::Write);
        QObject::connect(&*m_notifier, &QSocketNotifier::activated, [this] { flush(); });
    }
    m_notifier->setEnabled(true);
}

} // namespace vx62::daemon
