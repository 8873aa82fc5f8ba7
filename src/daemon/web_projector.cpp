// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web_projector.h"

#include "daemon/daemon.h"
#include "engine/actions.h"
#include "engine/decoder.h"
#include "engine/render.h"

namespace vx62::daemon {

namespace {

// One code of the page's buttons on the line: the exchange's result is the answer.
class CodeJob final : public pjlink::Job
{
public:
    CodeJob(QString code, std::function<void(const ExchangeResult &)> done)
        : m_code(std::move(code)), m_done(std::move(done))
    {
    }
    std::optional<QString> next() override
    {
        if (m_sent)
            return std::nullopt;
        m_sent = true;
        return m_code;
    }
    void take(const ExchangeResult &result) override
    {
        if (m_done)
            m_done(result);
        m_done = nullptr;
    }
    QByteArray answer() const override { return {}; }

private:
    QString m_code;
    std::function<void(const ExchangeResult &)> m_done;
    bool m_sent = false;
};

// What the page's STATUS line shows for one exchange: the decoder's words for a status
// query, nothing for an accepted operation, the trouble in words otherwise.
QString statusWords(const ExchangeResult &result)
{
    switch (result.kind) {
    case ReplyKind::Ack:
        return {};
    case ReplyKind::Answer: {
        const DecodedReply decoded =
            decodeReply(result.sent, QString(), RenderLine(QString::fromLatin1(result.received)));
        return decoded.status.value_or(QString()).trimmed();
    }
    case ReplyKind::Nak:
        return QStringLiteral("refused by the projector");
    case ReplyKind::Garbled:
        return QStringLiteral("a reply that makes no sense");
    case ReplyKind::NoReply:
        return QStringLiteral("no reply");
    case ReplyKind::LineDown:
        return QStringLiteral("line down: %1").arg(result.failure);
    }
    return {};
}

// "%1POWR=1\r" -> "1"; nothing for an error answer.
std::optional<QByteArray> valueOf(const QByteArray &answer)
{
    const qsizetype equals = answer.indexOf('=');
    if (equals < 0)
        return std::nullopt;
    const QByteArray value = answer.mid(equals + 1).trimmed();
    if (value.startsWith("ERR"))
        return std::nullopt;
    return value;
}

QString powerWords(const QByteArray &value)
{
    if (value == "0")
        return QStringLiteral("Stand by");
    if (value == "1")
        return QStringLiteral("Power ON");
    if (value == "2")
        return QStringLiteral("Cooling down");
    if (value == "3")
        return QStringLiteral("Count down");
    return {};
}

QString inputWords(const QByteArray &value)
{
    if (value == "11")
        return QStringLiteral("Computer");
    if (value == "12")
        return QStringLiteral("Computer 2");
    if (value == "13")
        return QStringLiteral("Input mode 4");
    if (value == "21")
        return QStringLiteral("Video");
    return {};
}

QString muteWords(const QByteArray &value)
{
    if (value == "30")
        return QStringLiteral("Video & Audio mute OFF");
    if (value == "11")
        return QStringLiteral("Video mute ON");
    if (value == "21")
        return QStringLiteral("Audio mute ON");
    if (value == "31")
        return QStringLiteral("Video & Audio mute ON");
    return {};
}

// "1234 1" or "1234 1 567 0": the hours of each lamp in use.
QString lampWords(const QByteArray &value)
{
    const QList<QByteArray> fields = value.split(' ');
    QStringList hours;
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2)
        hours << QString::fromLatin1(fields[i]);
    return hours.join(QStringLiteral(", "));
}

} // namespace

WebProjector::WebProjector(Projector &projector, Scheduler &scheduler)
    : m_projector(&projector), m_poll(scheduler, PollInterval, [this] { poll(); })
{
    m_state.line = projector.lineOpen() ? QStringLiteral("connected") : QStringLiteral("not open");
    connect(&projector, &Projector::lineStatus, this, &WebProjector::lineSays);
}

WebProjector::~WebProjector() = default;

QString WebProjector::name() const
{
    return m_projector ? m_projector->config().name : QString();
}

void WebProjector::perform(const QString &action, Done done)
{
    const Action *known = findAction(action);
    const auto later = [this, done](const QString &words) {
        QMetaObject::invokeMethod(
            this, [done, words] { done(words); }, Qt::QueuedConnection);
    };
    if (!m_projector || !known || action == RawAction) {
        later(QStringLiteral("unknown action"));
        return;
    }
    QPointer<WebProjector> self(this);
    auto job = std::make_unique<CodeJob>(known->code, [self, done](const ExchangeResult &r) {
        if (r.kind == ReplyKind::LineDown && self)
            self->lineSays(QStringLiteral("line lost"));
        done(statusWords(r));
    });
    // Never a query: a button's command is its own exchange.
    const pjlink::Request request{"VX62", known->code.toLatin1()};
    if (!m_projector->submit(request, std::move(job), [](const QByteArray &) {}))
        later(QStringLiteral("busy: the line's queue is full"));
}

void WebProjector::setWatched(bool watched)
{
    m_poll.setEnabled(watched);
    if (watched)
        poll();
}

void WebProjector::poll()
{
    if (!m_projector || m_waiting > 0)
        return;
    QPointer<WebProjector> self(this);
    for (const char *command : {"POWR", "INPT", "AVMT", "LAMP"}) {
        const pjlink::Request request{command, "?"};
        auto planned = pjlink::plan(request, m_projector->config().identity);
        auto *job = std::get_if<std::unique_ptr<pjlink::Job>>(&planned);
        if (!job)
            continue;
        const bool queued = m_projector->submit(request, std::move(*job),
                                                [self, command](const QByteArray &answer) {
                                                    if (self)
                                                        self->polled(command, answer);
                                                });
        if (queued)
            ++m_waiting;
    }
}

void WebProjector::polled(const QByteArray &command, const QByteArray &answer)
{
    --m_waiting;
    web::ProjectorState next = m_state;
    const std::optional<QByteArray> value = valueOf(answer);
    if (command == "POWR") {
        if (answer.contains("ERR4")) {
            next.line = QStringLiteral("no reply");
        } else if (value) {
            next.power = powerWords(*value);
            if (next.line == u"no reply" || next.line == u"not open")
                next.line = QStringLiteral("connected");
        }
    } else if (command == "INPT") {
        next.input = value ? inputWords(*value) : QString();
    } else if (command == "AVMT") {
        next.mutes = value ? muteWords(*value) : QString();
    } else if (command == "LAMP") {
        if (value)
            next.lampHours = lampWords(*value);
    }
    update(std::move(next));
}

void WebProjector::lineSays(const QString &text)
{
    web::ProjectorState next = m_state;
    if (text.contains(u" lost"))
        next.line = QStringLiteral("lost");
    else if (text.contains(u" is back"))
        next.line = QStringLiteral("back");
    update(std::move(next));
}

void WebProjector::update(web::ProjectorState next)
{
    if (next == m_state)
        return;
    m_state = std::move(next);
    Q_EMIT changed();
}

// --- WebFront ---------------------------------------------------------------------------

std::variant<web::WebConfig, QString> WebFront::settings(const WebConfig &section)
{
    web::WebConfig settings;
    const auto listen = parseListenAddress(section.listen.value_or(QString()));
    if (const auto *fault = std::get_if<QString>(&listen))
        return QStringLiteral("[web]: listen: %1").arg(*fault);
    settings.address = std::get<ListenAddress>(listen).address;
    settings.port = std::get<ListenAddress>(listen).port;
    settings.password = section.password.value_or(QByteArray());
    if (const auto why = web::refusal(settings))
        return *why;
    return settings;
}

WebFront::WebFront(const web::WebConfig &settings, Daemon &daemon, Scheduler &scheduler)
{
    std::vector<web::ProjectorView *> views;
    for (const std::unique_ptr<Projector> &projector : daemon.projectors()) {
        m_views.push_back(std::make_unique<WebProjector>(*projector, scheduler));
        views.push_back(m_views.back().get());
    }
    m_server = std::make_unique<web::WebServer>(settings, views, scheduler);
}

WebFront::~WebFront()
{
    // The server first: it holds the views.
    m_server.reset();
    m_views.clear();
}

QString WebFront::start()
{
    QString error;
    return m_server->start(&error) ? QString() : error;
}

quint16 WebFront::port() const
{
    return m_server->port();
}

} // namespace vx62::daemon
