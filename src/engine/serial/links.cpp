// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "links.h"

#include <QFile>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

namespace vx62 {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// ---- Link ----------------------------------------------------------------------------------

void Link::attempt(const LineSettings &settings)
{
    const SerialResult result = open(settings);
    QMetaObject::invokeMethod(
        this, [this, failure = result.failure] { Q_EMIT attempted(failure); },
        Qt::QueuedConnection);
}

// ---- a local device ------------------------------------------------------------------------

DeviceLink::DeviceLink(QString path, QObject *parent) : Link(parent), m_path(std::move(path))
{
    connect(&m_port, &QSerialPort::errorOccurred, this, &DeviceLink::onError);
}

DeviceLink::~DeviceLink()
{
    close();
}

void DeviceLink::releaseLock()
{
    if (m_lockFd >= 0)
        ::close(std::exchange(m_lockFd, -1));
}

SerialResult DeviceLink::open(const LineSettings &settings)
{
    // An flock on a descriptor of our own: it holds for root too (the exclusive flag does
    // not), and it is one lock whatever name (symlink, by-id) the device is opened under.
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return SerialResult::failed(error == EBUSY
                                        ? QStringLiteral("Port in use (%1)").arg(errnoText(error))
                                        : errnoText(error));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return SerialResult::failed(error == EWOULDBLOCK
                                        ? QStringLiteral("Port in use by another program")
                                        : errnoText(error));
    }
    m_lockFd = fd;

    m_port.setPortName(m_path);
    if (!m_port.open(QIODevice::ReadWrite)) {
        // Qt's own lock file: held by a program that uses lock files but not flock.
        const QString why =
            m_port.error() == QSerialPort::PermissionError &&
                    m_port.errorString().contains(QStringLiteral("locking"))
                ? QStringLiteral("Port in use by another program (%1)").arg(m_port.errorString())
                : m_port.errorString();
        m_port.clearError();
        releaseLock();
        return SerialResult::failed(why);
    }
    if (SerialResult applied = apply(settings); !applied.isOk()) {
        close();
        return applied;
    }
    return SerialResult::ok();
}

void DeviceLink::close()
{
    if (m_port.isOpen())
        m_port.close();
    releaseLock();
}

SerialResult DeviceLink::apply(const LineSettings &s)
{
    if (!m_port.setBaudRate(s.baudRate) || !m_port.setParity(s.parity) ||
        !m_port.setDataBits(s.dataBits) || !m_port.setStopBits(s.stopBits))
        return SerialResult::failed(m_port.errorString());
    return SerialResult::ok();
}

SerialResult DeviceLink::write(const QByteArray &bytes)
{
    // Straight to the driver when nothing waits before it: a command of a few bytes always
    // fits its queue, and QSerialPort's own write would cost the loop two more wake-ups (its
    // write notifier, on and off) for every command of a held button.
    qsizetype done = 0;
    if (m_port.isOpen() && m_port.bytesToWrite() == 0) {
        const ssize_t n = ::write(int(m_port.handle()), bytes.constData(), size_t(bytes.size()));
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return SerialResult::failed(errnoText(errno));
        done = std::max<qsizetype>(n, 0);
    }
    if (done == bytes.size())
        return SerialResult::ok();
    const QByteArray rest = bytes.mid(done);
    if (m_port.write(rest) != rest.size())
        return SerialResult::failed(m_port.errorString());
    return SerialResult::ok();
}

qsizetype DeviceLink::read(char *into, qsizetype max)
{
    // No more than the port holds: asked for more, QIODevice tries the device as well, which
    // grows and shrinks its buffer for nothing. The port's buffer has no limit, so its read
    // notifier has already taken whatever the driver had.
    const qint64 held = m_port.isOpen() ? std::min<qint64>(max, m_port.bytesAvailable()) : 0;
    return held > 0 ? std::max<qint64>(m_port.read(into, held), 0) : 0;
}

void DeviceLink::whenReadable(QObject *context, std::function<void()> onArrival)
{
    // Direct: QSerialPort announces arrivals only from its read notifier, an event of the
    // loop, never from inside a call we make on it (we never wait on it). A queued hop would
    // cost each arrival a second wake-up of the loop, and a second read() of its event fd.
    connect(&m_port, &QSerialPort::readyRead, context, std::move(onArrival), Qt::DirectConnection);
}

void DeviceLink::purgeInput()
{
    if (m_port.isOpen())
        (void)m_port.clear(QSerialPort::Input);
}

void DeviceLink::onError(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError: {
        // The device has gone (unplugged adapter, hung-up line). Qt keeps polling a vanished
        // device and repeats the error at full speed unless the port is closed.
        if (!m_port.isOpen())
            break;
        // Qt's description is whatever errno last held; the descriptor knows better.
        pollfd line{m_lockFd, POLLIN, 0};
        const bool polled = ::poll(&line, 1, 0) == 1;
        const bool hungUp = polled && (line.revents & POLLHUP) != 0;
        const bool gone = !QFile::exists(m_path);
        const bool failing = polled && (line.revents & POLLERR) != 0;
        if (error == QSerialPort::ReadError && !hungUp && !gone && !failing) {
            // A read that found nothing: a purge emptied the driver's queue between an
            // arrival's notice and Qt's read. The line itself is fine.
            m_port.clearError();
            break;
        }
        QString why;
        if (hungUp)
            why = gone ? QStringLiteral("hang-up, the device is gone") : QStringLiteral("hang-up");
        else
            why = gone ? QStringLiteral("the device is gone (%1)").arg(m_port.errorString())
                       : m_port.errorString();
        m_port.clearError();
        close();
        Q_EMIT lost(why);
        break;
    }
    case QSerialPort::NoError:
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError:
    case QSerialPort::WriteError:
    case QSerialPort::UnsupportedOperationError:
    case QSerialPort::UnknownError:
    case QSerialPort::TimeoutError:
    case QSerialPort::NotOpenError:
        // Reported to the caller through the failing operation's result.
        break;
    }
}

} // namespace vx62
