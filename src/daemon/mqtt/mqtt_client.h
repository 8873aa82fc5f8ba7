// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// One connection to an MQTT broker through libmosquitto, driven from Qt's event loop: its
// socket in QSocketNotifiers, its keepalive on a Timer, no thread of its own.
//
// A broker that cannot be reached, or that refuses us, is tried again after 1 s, then after
// twice as long each time up to 60 s; only a connection the broker accepted starts the pace
// anew. Nothing is queued while away: whoever publishes state publishes it again on
// connected(). The last will (retained) is what the broker publishes when the connection ends
// without a word from us.
//
// The host name is looked up by libmosquitto itself, once per try, before the non-blocking
// connect; use an address where a slow resolver must not hold the loop.

#include "engine/timer.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

struct mosquitto;
struct mosquitto_message;

namespace vx62::daemon::mqtt {

struct Settings
{
    QString host;
    quint16 port = 1883;
    bool tls = false;
    QString ca; // a file of CA certificates, for tls
    QString username;
    std::optional<QByteArray> password;
    QString clientId;
    QString willTopic; // none when empty
    QByteArray willPayload;
};

class Client final : public QObject
{
    Q_OBJECT

public:
    static constexpr Millis FirstRetry{1'000};
    static constexpr Millis LastRetry{60'000};
    static constexpr int KeepaliveSeconds = 30;
    using Log = std::function<void(const QString &line)>;

    Client(Settings settings, Scheduler &scheduler, Log log);
    ~Client() override;

    void start();
    // Publishes our own last word and leaves cleanly; waits for the broker up to about 2 s,
    // for a daemon that is ending.
    void stop(const QString &topic = {}, const QByteArray &payload = {});
    bool isConnected() const { return m_connected; }
    // The wait before the next try while away.
    Millis retryWait() const { return m_wait; }
    // Tries made since start() (for tests and metrics).
    int tries() const { return m_tries; }
    // Away, with the next try armed.
    bool waitingToRetry() const { return m_retry.Enabled(); }

    // QoS 1; nothing happens while away.
    void publish(const QString &topic, const QByteArray &payload, bool retain);
    // Kept, and made again on every connection.
    void subscribe(const QString &pattern);

Q_SIGNALS:
    void connectedChanged(bool connected);
    // `retained`: kept by the broker from before, delivered because we subscribed.
    void message(const QString &topic, const QByteArray &payload, bool retained);
    // The broker took a subscription.
    void subscribed();

private:
    static void onConnect(mosquitto *, void *self, int rc);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);
    static void onSubscribe(mosquitto *, void *self, int mid, int count, const int *granted);

    void tryNow();
    void watchSocket();
    void dropNotifiers();
    void afterIo(int rc);
    void lost(const QString &why);
    void retryLater();
    void updateWrite();

    Settings m_settings;
    Log m_log;
    mosquitto *m_mosq = nullptr;
    std::unique_ptr<QSocketNotifier> m_read;
    std::unique_ptr<QSocketNotifier> m_write;
    Timer m_retry;
    Timer m_misc;
    QStringList m_subscriptions;
    Millis m_wait = FirstRetry;
    QString m_lastFailure; // logged once until it changes
    int m_tries = 0;
    int m_lastAcknowledged = 0; // the message id of the last publish the broker took
    bool m_connected = false;
    bool m_trying = false; // a socket is open (connecting or connected)
    bool m_stopped = false;
};

} // namespace vx62::daemon::mqtt
