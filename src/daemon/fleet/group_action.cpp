// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/fleet/group_action.h"

#include "daemon/daemon.h"
#include "engine/actions.h"

#include <memory>

namespace vx62::daemon {

namespace {

using Kind = ProjectorOutcome::Kind;
using Report = std::function<void(Kind, const QString &)>;

// Why a projector refused, from its power state (CR0).
QString refusal(const QByteArray &power)
{
    struct Row
    {
        const char *code;
        const char *words;
    };
    static constexpr Row Rows[] = {
        {"80", "standing by"},   {"81", "standing by"},
        {"88", "standing by"},   {"40", "warming up"},
        {"20", "cooling down"},  {"21", "cooling down"},
        {"24", "cooling down"},  {"28", "cooling down"},
        {"10", "power failure"}, {"04", "lamp off by power management"},
    };
    // The first code that the reply starts with wins; a reply that matches none of them, an empty
    // one for example, gives the plain refusal.
    for (const Row &row : Rows)
        if (power.startsWith(row.code))
            return QStringLiteral("refused: %1").arg(QLatin1String(row.words));
    return QStringLiteral("refused by the projector");
}

// The action's code; after a refusal, CR0 for the reason. Cut short (the projector went, or
// its queue had no room), it reports that instead.
class ActionJob final : public pjlink::Job
{
public:
    ActionJob(QString code, Report report) : m_code(std::move(code)), m_report(std::move(report)) {}
    ~ActionJob() override
    {
        // If m_report is still set, nothing was reported. When next() never ran, the command was
        // never sent, as when the queue had no room; otherwise it was cut short midway.
        if (m_report)
            m_report(Kind::Failed, m_started ? QStringLiteral("not carried out")
                                             : QStringLiteral("busy: the line's queue is full"));
    }

    std::optional<QString> next() override
    {
        // Once the result is reported there is nothing more to send.
        if (!m_report)
            return std::nullopt;
        m_started = true;
        // After a Nak, the second exchange asks for the power state instead of repeating the
        // action.
        return m_asking ? QStringLiteral("CR0") : m_code;
    }

    void take(const ExchangeResult &result) override
    {
        // This is the reply to CR0. Only an Answer is read for the reason, and any other result
        // still counts as Refused.
        if (m_asking) {
            finish(Kind::Refused, result.kind == ReplyKind::Answer
                                      ? refusal(result.reply)
                                      : QStringLiteral("refused by the projector"));
            return;
        }
        switch (result.kind) {
        case ReplyKind::Ack:
        case ReplyKind::Answer:
            return finish(Kind::Done, QStringLiteral("done"));
        case ReplyKind::Nak:
            // There is no finish here: the job stays open, so the next call to next() sends CR0.
            m_asking = true;
            return;
        case ReplyKind::LineDown:
            return finish(Kind::LineLost, QStringLiteral("line lost"));
        case ReplyKind::NoReply:
            return finish(Kind::Failed, QStringLiteral("no reply"));
        case ReplyKind::Garbled:
            return finish(Kind::Failed, QStringLiteral("a reply that makes no sense"));
        }
    }

    QByteArray answer() const override { return {}; }

private:
    void finish(Kind kind, const QString &words)
    {
        // Clearing m_report before the call makes each job report exactly once, and both next()
        // and the destructor then see the job as finished.
        const Report report = std::exchange(m_report, nullptr);
        report(kind, words);
    }

    QString m_code;
    Report m_report;
    bool m_started = false;
    bool m_asking = false;
};

} // namespace

GroupActions::GroupActions(Daemon &daemon, ActionLog &log) : m_daemon(daemon), m_log(log) {}

bool GroupActions::isGroupAction(const QString &action)
{
    return action != RawAction && findAction(action) != nullptr;
}

void GroupActions::run(const QStringList &projectors, const QString &action, const QString &who,
                       Done done)
{
    struct Run
    {
        std::vector<ProjectorOutcome> outcomes;
        qsizetype waiting = 0;
        Done done;
    };
    // The Run is shared because reports may come after run() returns, from jobs that the
    // projectors' queues still hold.
    auto shared = std::make_shared<Run>();
    shared->done = std::move(done);
    shared->outcomes.resize(std::size_t(projectors.size()));
    // waiting counts the reports still due. With an empty list it starts at 0 and no report ever
    // runs, so `done` is never called.
    shared->waiting = projectors.size();
    // Reports can outlive this GroupActions. The QPointer then turns null and the log entry is
    // skipped, while the shared Run still collects the outcome.
    QPointer<GroupActions> self(this);
    const auto reporter = [shared, self, action, who](qsizetype at, const QString &name) {
        return [shared, self, action, who, at, name](Kind kind, const QString &words) {
            shared->outcomes[std::size_t(at)] = {name, kind, words};
            if (self)
                self->m_log.record(name, action, who, words);
            // Each report writes only its own index, so `done` gets the outcomes in list order
            // whatever order the replies come in. For example, with [a, b] and b answering first,
            // slot 1 fills first and `done` fires after a's reply.
            if (--shared->waiting == 0 && shared->done)
                shared->done(shared->outcomes);
        };
    };
    const Action *known = isGroupAction(action) ? findAction(action) : nullptr;
    for (qsizetype i = 0; i < projectors.size(); ++i) {
        const QString &name = projectors[i];
        const Report report = reporter(i, name);
        Projector *projector = nullptr;
        for (const auto &running : m_daemon.projectors())
            if (running->config().name == name)
                projector = running.get();
        // An unknown action or name is reported at once, before any projector replies, and still
        // counts down `waiting`.
        if (!known || !projector) {
            report(Kind::Failed,
                   known ? QStringLiteral("no such projector") : QStringLiteral("unknown action"));
            continue;
        }
        // Never a query, so never shared with anyone else's.
        const pjlink::Request request{"VX62", known->code.toLatin1()};
        (void)projector->submit(request, std::make_unique<ActionJob>(known->code, report),
                                [](const QByteArray &) {});
    }
}

} // namespace vx62::daemon
