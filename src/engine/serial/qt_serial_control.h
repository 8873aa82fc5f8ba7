// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// MSComm1 on a real line: a local serial device through QSerialPort, or a serial server on
// the network ("rfc2217://HOST:PORT", "tcp://HOST:PORT").
//
// Nothing waits on a server. openPort() reports whether it could be reached; setPortOpen(true)
// on a server is open at once and connects in the background, writes waiting meanwhile, and
// a server it cannot reach is a lost line.
//
// An open line that is lost (adapter pulled, hang-up, server gone) is closed as before and
// then tried again with the settings in force until it is back, another port is selected or
// the port is closed: a local device every 500 ms, a server after 0.5 s, doubling up to 5 s.
// lineStatus() says so once per change.

#include "device_name.h"
#include "serial_control.h"

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <memory>

namespace vx62 {

class Link;

class QtSerialControl final : public SerialControl
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds LocalRetry{500};
    static constexpr std::chrono::milliseconds NetworkFirstRetry{500};
    static constexpr std::chrono::milliseconds NetworkLongestRetry{5000};
    // A server line lost again within this time of coming back does not restart the pace.
    static constexpr std::chrono::milliseconds ShortStay{10'000};

    // The devices (paths or URLs) behind port numbers 1 and 2.
    QtSerialControl(QString com1Device, QString com2Device, QObject *parent = nullptr);
    ~QtSerialControl() override;

    qint16 CommPort() const override { return m_commPort; }
    SerialResult setCommPort(qint16 port) override;
    QString Settings() const override { return m_settings; }
    SerialResult setSettings(const QString &settings) override;
    bool PortOpen() const override;
    SerialResult setPortOpen(bool open) override;
    // A server is connected to in the background, within NetworkLink::ConnectWait.
    void openPort() override;
    SerialResult setOutput(const QString &text) override;
    QString Input() override;
    void purgeInput() override;
    qint16 CommEvent() const override { return m_commEvent; }
    QString deviceName(qint16 port) const override;

    // Whether a lost line is being tried again.
    bool reattaching() const { return m_waiting; }

private:
    QString portLabel() const;
    std::unique_ptr<Link> makeLink(QString &failure) const;
    void adopt(std::unique_ptr<Link> link);
    void openedSoon(const QString &failure);
    void onReadyRead();
    void onLost(const QString &reason);
    void retry();
    void onAttempted(const QString &failure);
    void stopWaiting();
    void raise(qint16 event);

    QString m_devices[2];
    qint16 m_commPort = 1;
    QString m_settings = QStringLiteral("9600,N,8,1");
    qint16 m_commEvent = 0;
    std::unique_ptr<Link> m_link; // the open line, or the one being tried again
    // What Input() returned last; its room is used again unless a burst made it large.
    static constexpr qsizetype InputKept = 4096;
    QString m_input;
    bool m_waiting = false;
    bool m_opening = false; // openPort() waits for the link's attempt
    QString m_lost;         // the loss, while waiting
    std::chrono::milliseconds m_nextRetry{0};
    QTimer m_retry;
    QElapsedTimer m_upSince; // since the line was last opened or came back
    bool m_speedNoteGiven[2] = {false, false};
    bool m_refusalGiven[2] = {false, false};
};

} // namespace vx62
