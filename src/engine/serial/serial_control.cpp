// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "serial_control.h"

#include <QMetaObject>
#include <QStringList>

namespace vx62 {

// Opens at once through setPortOpen(true), then queues the emission of opened() so that it reaches
// receivers from the event loop after this call has returned. This holds even when setPortOpen
// finished the whole open itself.
void SerialControl::openPort()
{
    const SerialResult result = setPortOpen(true);
    // The failure text is captured by value because `result` no longer exists when the queued
    // lambda runs.
    QMetaObject::invokeMethod(
        this, [this, failure = result.failure] { Q_EMIT opened(failure); }, Qt::QueuedConnection);
}

std::optional<LineSettings> parseSettings(const QString &settings)
{
    // There must be exactly four comma-separated fields: "9600,N,8" (three) and "9600,N,8,1,"
    // (five) are both refused.
    const QStringList parts = settings.split(u',');
    if (parts.size() != 4)
        return std::nullopt;

    LineSettings s;
    bool ok = false;
    s.baudRate = parts[0].trimmed().toInt(&ok);
    // Refuses a speed that is not a number, or is zero or negative.
    if (!ok || s.baudRate <= 0)
        return std::nullopt;

    // The parity letter ignores case, so " e " means even parity, while the data and stop bit
    // fields must match their text exactly.
    const QString parity = parts[1].trimmed().toUpper();
    if (parity == u"N")
        s.parity = QSerialPort::NoParity;
    else if (parity == u"E")
        s.parity = QSerialPort::EvenParity;
    else if (parity == u"O")
        s.parity = QSerialPort::OddParity;
    else if (parity == u"M")
        s.parity = QSerialPort::MarkParity;
    else if (parity == u"S")
        s.parity = QSerialPort::SpaceParity;
    else
        return std::nullopt;

    const QString data = parts[2].trimmed();
    if (data == u"5")
        s.dataBits = QSerialPort::Data5;
    else if (data == u"6")
        s.dataBits = QSerialPort::Data6;
    else if (data == u"7")
        s.dataBits = QSerialPort::Data7;
    else if (data == u"8")
        s.dataBits = QSerialPort::Data8;
    else
        return std::nullopt;

    const QString stop = parts[3].trimmed();
    if (stop == u"1")
        s.stopBits = QSerialPort::OneStop;
    else if (stop == u"1.5")
        s.stopBits = QSerialPort::OneAndHalfStop;
    else if (stop == u"2")
        s.stopBits = QSerialPort::TwoStop;
    else
        return std::nullopt;

    return s;
}

QByteArray toLineBytes(const QString &text)
{
    // toLatin1() already turns every character above 255 into '?'.
    return text.toLatin1();
}

QString fromLineBytes(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes);
}

void appendLineBytes(QString &text, QByteArrayView bytes)
{
    text.append(QLatin1StringView(bytes));
}

// Reads every waiting character through Input() and throws them away.
void SerialControl::purgeInput()
{
    (void)Input();
}

} // namespace vx62
