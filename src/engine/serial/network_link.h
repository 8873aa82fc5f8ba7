// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// A serial server reached over TCP, raw or with Telnet and the RFC 2217 COM-PORT-OPTION.

#include "links.h"

#include <QByteArray>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

struct telnet_t;
union telnet_event_t;

namespace vx62 {

// The COM-PORT-OPTION subnegotiation payloads that set the far line to `settings`, unframed.
QList<QByteArray> comPortSettings(const LineSettings &settings);

class NetworkLink final : public Link
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds ConnectWait{3000};
    // How long a Telnet server has to take the COM-PORT-OPTION before we call it a refusal.
    static constexpr std::chrono::milliseconds AgreeWait{2000};

    explicit NetworkLink(NetworkDevice device, QObject *parent = nullptr);
    ~NetworkLink() override;

    SerialResult open(const LineSettings &settings) override;
    void attempt(const LineSettings &settings) override;
    void close() override;
    bool isOpen() const override { return m_connected; }
    SerialResult apply(const LineSettings &settings) override;
    bool carriesSettings() const override;
    bool backsOff() const override { return true; }
    SerialResult write(const QByteArray &bytes) override;
    QByteArray readAll() override { return std::exchange(m_in, {}); }
    bool hasInput() const override { return !m_in.isEmpty(); }

private:
    void begin(const LineSettings &settings);
    void onConnected();
    void onReadyRead();
    void onError();
    void finishAttempt(const QString &failure);
    QString reason() const;
    void sendSettings();
    static void onTelnetEvent(telnet_t *telnet, telnet_event_t *event, void *self);

    NetworkDevice m_device;
    LineSettings m_settings;
    QTcpSocket m_socket;
    QTimer m_connectTimer;
    QTimer m_agreeTimer;
    telnet_t *m_telnet = nullptr;
    bool m_connected = false;
    bool m_attempting = false;
    bool m_comPortAgreed = false;
    QByteArray m_in;
};

} // namespace vx62
