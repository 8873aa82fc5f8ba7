// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The transports behind the serial control: a local device through QSerialPort here, and a
// serial server in network_link.h. The control owns one at a time and decides what a loss
// means; a link only moves bytes and says why it failed, in words without the port's name
// (the control adds that).

#include "device_name.h"
#include "serial_control.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>

#include <functional>

namespace vx62 {

class Link : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Opens; the failure is a bare reason. A server's link is open at once and connects in
    // the background, writes waiting meanwhile; failing to connect, it is lost().
    virtual SerialResult open(const LineSettings &settings) = 0;
    // Starts an open whose outcome comes later as attempted(); by default it is open()'s.
    virtual void attempt(const LineSettings &settings);
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual SerialResult apply(const LineSettings &settings) = 0;
    // Whether settings reach the far line at all.
    virtual bool carriesSettings() const { return true; }
    // Whether, once lost, the same device can appear again under this name.
    virtual bool comesBack() const { return true; }
    // Whether tries to get it back should space out (a server), or keep a steady pace.
    virtual bool backsOff() const { return false; }
    virtual SerialResult write(const QByteArray &bytes) = 0;
    // Takes up to `max` of the bytes received, oldest first; how many it took.
    virtual qsizetype read(char *into, qsizetype max) = 0;
    virtual bool hasInput() const = 0;
    // Calls `onArrival` in `context`'s thread whenever bytes arrive, straight from whatever
    // noticed them: a relayed signal would cost every arrival one more emission.
    virtual void whenReadable(QObject *context, std::function<void()> onArrival) = 0;
    // Drops what was received and not yet read, as far down as the link reaches.
    virtual void purgeInput() = 0;

Q_SIGNALS:
    // The open link failed under us and is closed now.
    void lost(const QString &reason);
    // The outcome of attempt(): empty when open.
    void attempted(const QString &failure);
    // The far end will not take line settings (a Telnet server without RFC 2217).
    void refusedSettings();
};

class DeviceLink final : public Link
{
    Q_OBJECT

public:
    explicit DeviceLink(QString path, QObject *parent = nullptr);
    ~DeviceLink() override;

    SerialResult open(const LineSettings &settings) override;
    void close() override;
    bool isOpen() const override { return m_port.isOpen(); }
    SerialResult apply(const LineSettings &settings) override;
    SerialResult write(const QByteArray &bytes) override;
    qsizetype read(char *into, qsizetype max) override;
    bool hasInput() const override { return m_port.bytesAvailable() > 0; }
    void whenReadable(QObject *context, std::function<void()> onArrival) override;
    // The driver's input queue too.
    void purgeInput() override;
    // A pseudo-terminal named directly: its number goes to the next terminal opened, which
    // is someone else's. Named through a symlink it may be re-pointed, as by-id names are.
    bool comesBack() const override { return !m_path.startsWith(QLatin1String("/dev/pts/")); }

private:
    void onError(QSerialPort::SerialPortError error);
    void releaseLock();

    QString m_path;
    int m_lockFd = -1; // holds an flock on the device for as long as the port is open
    QSerialPort m_port;
};

} // namespace vx62
