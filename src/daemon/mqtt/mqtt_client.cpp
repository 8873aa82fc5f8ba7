// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/mqtt/mqtt_client.h"

#include <mosquitto.h>

#include <algorithm>
#include <mutex>

namespace vx62::daemon::mqtt {

namespace {

// mosquitto_lib_init must run before any mosquitto_new in the process; call_once runs it a single
// time however many Clients are made.
void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// Read until the socket would block (TLS may hold several packets), but bounded per turn.
constexpr int PacketsPerTurn = 64;

// Turns a libmosquitto error code into its text, for the log and for lost().
QString words(int rc)
{
    return QString::fromUtf8(mosquitto_strerror(rc));
}

} // namespace

// Both timers run on the shared Scheduler. m_retry starts a new try. m_misc runs
// mosquitto_loop_misc every second while a socket is open: this drives keepalive pings and
// timeouts, and its result goes through afterIo like socket input and output.
Client::Client(Settings settings, Scheduler &scheduler, Log log)
    : m_settings(std::move(settings)), m_log(std::move(log)),
      m_retry(scheduler, FirstRetry, [this] { tryNow(); }),
      m_misc(scheduler, Millis(1'000), [this] {
          if (m_trying)
              afterIo(mosquitto_loop_misc(m_mosq));
      })
{
    initialiseOnce();
    // The clean-session flag is true. `this` is the userdata that each static callback casts back
    // to its Client.
    m_mosq = mosquitto_new(m_settings.clientId.toUtf8().constData(), true, this);
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Small messages that someone waits for: a state change, a command's result.
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    // We reconnect ourselves, on our own pace.
    mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
    if (!m_settings.username.isEmpty())
        mosquitto_username_pw_set(m_mosq, m_settings.username.toUtf8().constData(),
                                  m_settings.password ? m_settings.password->constData() : nullptr);
    if (m_settings.tls)
        mosquitto_tls_set(m_mosq, m_settings.ca.toUtf8().constData(), nullptr, nullptr, nullptr,
                          nullptr);
    if (!m_settings.willTopic.isEmpty())
        mosquitto_will_set(m_mosq, m_settings.willTopic.toUtf8().constData(),
                           int(m_settings.willPayload.size()), m_settings.willPayload.constData(),
                           1, true);
    mosquitto_connect_callback_set(m_mosq, &Client::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &Client::onDisconnect);
    mosquitto_message_callback_set(m_mosq, &Client::onMessage);
    mosquitto_subscribe_callback_set(m_mosq, &Client::onSubscribe);
    // This records the message id of each publish the broker acknowledged; stop() polls it to wait
    // for its last word.
    mosquitto_publish_callback_set(m_mosq, [](mosquitto *, void *self, int mid) {
        static_cast<Client *>(self)->m_lastAcknowledged = mid;
    });
}

Client::~Client()
{
    // m_stopped is set first so that callbacks run during teardown take no action. The notifiers
    // are destroyed before mosquitto_destroy releases the socket they watch.
    m_stopped = true;
    m_read.reset();
    m_write.reset();
    mosquitto_destroy(m_mosq);
}

void Client::start()
{
    // Clearing m_stopped lets a stopped Client be started again.
    m_stopped = false;
    tryNow();
}

void Client::stop(const QString &topic, const QByteArray &payload)
{
    // Each wait loop runs at most 10 turns of 100 ms, which gives the roughly 2 s upper bound.
    const bool wasConnected = m_connected;
    m_stopped = true;
    m_retry.setEnabled(false);
    m_misc.setEnabled(false);
    dropNotifiers();
    if (m_trying) {
        // A last word, then a DISCONNECT so that the broker drops the will; each waited for a
        // moment, since closing with the broker's answer unread would reset the connection
        // and the broker could lose both.
        if (wasConnected && !topic.isEmpty()) {
            int mid = 0;
            mosquitto_publish(m_mosq, &mid, topic.toUtf8().constData(), int(payload.size()),
                              payload.constData(), 1, true);
            for (int i = 0; i < 10 && m_lastAcknowledged != mid; ++i)
                mosquitto_loop(m_mosq, 100, 1);
        }
        mosquitto_disconnect(m_mosq);
        // A negative mosquitto_socket means the connection has closed, so the wait ends early once
        // the broker has taken the DISCONNECT.
        for (int i = 0; i < 10 && mosquitto_socket(m_mosq) >= 0; ++i)
            mosquitto_loop(m_mosq, 100, 1);
    }
    m_trying = false;
    if (m_connected) {
        m_connected = false;
        Q_EMIT connectedChanged(false);
    }
}

void Client::tryNow()
{
    // The retry is disarmed first because tryNow is reached both from its tick and from start().
    m_retry.setEnabled(false);
    if (m_stopped)
        return;
    ++m_tries;
    // This only begins the connection, apart from the host lookup. Completion arrives later
    // through onConnect or onDisconnect.
    const int rc = mosquitto_connect_async(m_mosq, m_settings.host.toUtf8().constData(),
                                           m_settings.port, KeepaliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        // For MOSQ_ERR_ERRNO the reason is in errno, read here before anything else can change it.
        lost(rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(strerror(errno)) : words(rc));
        return;
    }
    // m_trying is set before watchSocket, because updateWrite enables the write notifier only
    // while trying.
    m_trying = true;
    watchSocket();
    m_misc.setEnabled(true);
}

void Client::dropNotifiers()
{
    // Only stilled: they may be what called us. The next try replaces them.
    for (QSocketNotifier *notifier : {m_read.get(), m_write.get()})
        if (notifier)
            notifier->setEnabled(false);
}

void Client::watchSocket()
{
    const int fd = mosquitto_socket(m_mosq);
    // The same descriptor as last time means the existing notifiers are reused and just woken
    // again.
    if (m_read && m_read->socket() == fd) {
        m_read->setEnabled(true);
        updateWrite();
        return;
    }
    // Called from a try, never from a notifier's own signal.
    m_read.reset();
    m_write.reset();
    // With no socket, no notifiers are made; a failing loop_misc then leads to lost().
    if (fd < 0)
        return;
    m_read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_read.get(), &QSocketNotifier::activated, this,
            [this] { afterIo(mosquitto_loop_read(m_mosq, PacketsPerTurn)); });
    m_write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connect(m_write.get(), &QSocketNotifier::activated, this,
            [this] { afterIo(mosquitto_loop_write(m_mosq, PacketsPerTurn)); });
    updateWrite();
}

// The write notifier is enabled only while libmosquitto has bytes queued. A socket that is
// writable but idle would otherwise fire on every turn of the loop.
void Client::updateWrite()
{
    if (m_write)
        m_write->setEnabled(m_trying && mosquitto_want_write(m_mosq));
}

void Client::afterIo(int rc)
{
    // A callback inside the loop call, onDisconnect for example, may already have run lost(); this
    // check keeps lost() from being reported twice.
    if (!m_trying)
        return;
    if (rc != MOSQ_ERR_SUCCESS) {
        lost(rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(strerror(errno)) : words(rc));
        return;
    }
    updateWrite();
}

void Client::lost(const QString &why)
{
    dropNotifiers();
    m_misc.setEnabled(false);
    if (m_trying) {
        m_trying = false;
        // The socket is closed now so that the next try starts from a fresh connection.
        mosquitto_disconnect(m_mosq);
    }
    if (m_connected) {
        m_connected = false;
        m_log(QStringLiteral("MQTT: connection to %1:%2 lost: %3")
                  .arg(m_settings.host)
                  .arg(m_settings.port)
                  .arg(why));
        Q_EMIT connectedChanged(false);
    } else if (why != m_lastFailure) {
        m_log(QStringLiteral("MQTT: cannot connect to %1:%2: %3; trying again, at most every "
                             "%4 s")
                  .arg(m_settings.host)
                  .arg(m_settings.port)
                  .arg(why)
                  .arg(LastRetry.count() / 1000));
    }
    m_lastFailure = why;
    retryLater();
}

void Client::retryLater()
{
    // A retry already armed is left alone, so two reports of one loss neither reset the timer nor
    // double the wait twice.
    if (m_stopped || m_retry.Enabled())
        return;
    // The wait doubles after each arming up to LastRetry. For example, after a wait of 32 s the
    // next is min(64, 60) = 60 s.
    m_retry.setInterval(int(m_wait.count()));
    m_retry.setEnabled(true);
    m_wait = std::min(m_wait * 2, LastRetry);
}

void Client::publish(const QString &topic, const QByteArray &payload, bool retain)
{
    // Nothing is sent while away; callers republish state when connectedChanged(true) arrives.
    if (!m_connected)
        return;
    mosquitto_publish(m_mosq, nullptr, topic.toUtf8().constData(), int(payload.size()),
                      payload.constData(), 1, retain);
    // Waking the write notifier sends the newly queued packet on the next turn of the loop.
    updateWrite();
}

void Client::subscribe(const QString &pattern)
{
    // A duplicate pattern is ignored. While away the pattern is only remembered, and onConnect
    // subscribes to it.
    if (m_subscriptions.contains(pattern))
        return;
    m_subscriptions << pattern;
    if (m_connected) {
        mosquitto_subscribe(m_mosq, nullptr, pattern.toUtf8().constData(), 1);
        updateWrite();
    }
}

void Client::onConnect(mosquitto *, void *self, int rc)
{
    auto *client = static_cast<Client *>(self);
    // A nonzero rc means the broker answered and refused. lost() keeps the backoff growing, since
    // only an accepted connection resets it.
    if (rc != 0) {
        // The broker answered and refused: bad credentials, a client id it will not take.
        client->lost(QString::fromUtf8(mosquitto_connack_string(rc)));
        return;
    }
    client->m_connected = true;
    // Only here does the backoff start over at FirstRetry.
    client->m_wait = FirstRetry;
    client->m_lastFailure.clear();
    client->m_log(QStringLiteral("MQTT: connected to %1:%2")
                      .arg(client->m_settings.host)
                      .arg(client->m_settings.port));
    // Subscriptions are sent again on each connection because the session is clean and the broker
    // kept none.
    for (const QString &pattern : client->m_subscriptions)
        mosquitto_subscribe(client->m_mosq, nullptr, pattern.toUtf8().constData(), 1);
    Q_EMIT client->connectedChanged(true);
    client->updateWrite();
}

void Client::onDisconnect(mosquitto *, void *self, int rc)
{
    auto *client = static_cast<Client *>(self);
    // When stopped, or after lost() has already cleared m_trying, the disconnect was expected and
    // is not reported again.
    if (client->m_stopped || !client->m_trying)
        return;
    client->lost(rc == 0 ? QStringLiteral("closed") : words(rc));
}

void Client::onSubscribe(mosquitto *, void *self, int, int, const int *)
{
    Q_EMIT static_cast<Client *>(self)->subscribed();
}

void Client::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *client = static_cast<Client *>(self);
    // The QByteArray constructor copies the payload, so receivers may keep it after the callback
    // returns.
    Q_EMIT client->message(
        QString::fromUtf8(message->topic),
        QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
        message->retain);
}

} // namespace vx62::daemon::mqtt
