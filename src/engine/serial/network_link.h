// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// A serial server reached over TCP, raw or with Telnet and the RFC 2217 COM-PORT-OPTION.

#include "links.h"

#include <QByteArray>
#include <QHostAddress>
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
    // Input nobody has taken yet: beyond this the oldest is dropped, and counted.
    static constexpr qsizetype InputCap = 64 * 1024;
    // Writes wait until the far line has its settings; this much and no more.
    static constexpr qsizetype HoldCap = 4096;

    explicit NetworkLink(NetworkDevice device, QObject *parent = nullptr);
    ~NetworkLink() override;

    SerialResult open(const LineSettings &settings) override;
    void attempt(const LineSettings &settings) override;
    void close() override;
    // From open() on, while it connects too.
    bool isOpen() const override { return m_connected || m_pendingOpen; }
    SerialResult apply(const LineSettings &settings) override;
    bool carriesSettings() const override;
    bool backsOff() const override { return true; }
    SerialResult write(const QByteArray &bytes) override;
    // Everything received and not yet read, at once.
    QByteArray readAll() { return std::exchange(m_in, {}); }
    qsizetype read(char *into, qsizetype max) override;
    void whenReadable(QObject *context, std::function<void()> onArrival) override;
    bool hasInput() const override { return !m_in.isEmpty(); }
    // Over RFC 2217 the server drops what it holds from the far line too.
    void purgeInput() override;
    // Bytes dropped since the link was made because nobody took them in time.
    qint64 droppedInput() const { return m_droppedInput; }

Q_SIGNALS:
    // Bytes arrived; whenReadable() listens to it.
    void readyRead();

private:
    void connectTo(const LineSettings &settings);
    void tryNextAddress();
    void tryNextAddressSoon();
    void abortConnecting();
    void begin(const LineSettings &settings);
    void onConnected();
    void onReadyRead();
    void onError();
    void finishAttempt(const QString &failure);
    QString reason() const;
    void sendSettings();
    void appendInput(const char *data, qsizetype size);
    SerialResult send(const QByteArray &bytes);
    void releaseHeld();
    static void onTelnetEvent(telnet_t *telnet, telnet_event_t *event, void *self);

    NetworkDevice m_device;
    LineSettings m_settings;
    QTcpSocket m_socket;
    QTimer m_connectTimer;
    QTimer m_addressTimer; // the share of ConnectWait of the address being tried
    QTimer m_agreeTimer;
    QList<QHostAddress> m_addresses; // still to try
    int m_lookupId = -1;
    int m_generation = 0; // of connects: a queued step of an abandoned one is dropped
    QString m_lastFailure;
    telnet_t *m_telnet = nullptr;
    bool m_connected = false;
    bool m_attempting = false;
    bool m_pendingOpen = false; // opened with open(), still connecting
    bool m_comPortAgreed = false;
    // Whether writes go out at once: over RFC 2217 only once the settings have gone out
    // first, or the server has had its time to agree and let it pass.
    bool m_lineReady = false;
    QByteArray m_held;
    QByteArray m_in;
    qint64 m_droppedInput = 0;
    // Why the Telnet stream is beyond use, found inside the protocol library's callback and
    // acted on once it has returned.
    QString m_fault;
};

} // namespace vx62
