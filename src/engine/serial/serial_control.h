// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The serial control MSComm1: the operations the panel uses, behind an interface so that
// tests can put an in-memory fake in place of the real line.
//
// Every operation that can fail returns a SerialResult carrying the serial layer's readable
// description of what went wrong. OnComm is always delivered through the event loop, never
// from inside another call on the control.

#include <QObject>
#include <QSerialPort>
#include <QString>

#include <optional>

namespace vx62 {

struct [[nodiscard]] SerialResult
{
    QString failure; // empty when the operation succeeded

    static SerialResult ok() { return {}; }
    static SerialResult failed(QString description) { return {std::move(description)}; }
    bool isOk() const { return failure.isEmpty(); }
};

// Why OnComm was raised.
enum CommEvents : qint16 {
    comEvReceive = 2,
    comEventBreak = 1001,
    comEventFrame = 1004,
    comEventOverrun = 1006,
    comEventRxParity = 1009,
    comEventHangUp = 1010, // the device went away; the control has closed the port
};

struct LineSettings
{
    qint32 baudRate = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;

    friend bool operator==(const LineSettings &, const LineSettings &) = default;
};

// "19200,N,8,1": speed, parity (N, E, O, M, S), data bits (5-8), stop bits (1, 1.5, 2).
std::optional<LineSettings> parseSettings(const QString &settings);

// One byte per character on the line: Latin-1, a character above 255 goes out as "?".
QByteArray toLineBytes(const QString &text);
QString fromLineBytes(QByteArrayView bytes);
void appendLineBytes(QString &text, QByteArrayView bytes);

class SerialControl : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual qint16 CommPort() const = 0;
    // Names the port the next open uses; refused while the port is open.
    virtual SerialResult setCommPort(qint16 port) = 0;
    virtual QString Settings() const = 0;
    // Applies at once to an open port.
    virtual SerialResult setSettings(const QString &settings) = 0;
    virtual bool PortOpen() const = 0;
    virtual SerialResult setPortOpen(bool open) = 0;
    // Opens port CommPort as setPortOpen(true) does, without waiting on a server: the
    // outcome comes as opened() through the event loop, never from inside this call.
    virtual void openPort();
    virtual SerialResult setOutput(const QString &text) = 0;
    // Every character waiting, removed from the receive buffer.
    virtual QString Input() = 0;
    // Drops every character received and not yet read, down to the line's own input queue
    // where there is one (the driver's, a serial server's), so that none of it is taken for
    // the reply to what is sent next.
    virtual void purgeInput();
    virtual qint16 CommEvent() const = 0;
    // The device behind port `port` (for messages).
    virtual QString deviceName(qint16 port) const = 0;

Q_SIGNALS:
    void OnComm();
    // The outcome of openPort(): empty when the port is open, else why not.
    void opened(const QString &failure);
    // What happened to the line, in words for the STATUS line (lost, back, a setting that
    // cannot reach the far line); once per change.
    void lineStatus(const QString &text);
};

} // namespace vx62
