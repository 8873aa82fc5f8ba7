// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/core/watcher.h"

#include "daemon/daemon.h"

#include <algorithm>

namespace vx62::daemon {

namespace {

// One query code that no PJLink request asks; what it answers reaches the state through the
// projector's hook, so the job itself keeps nothing.
class CodeQuery final : public pjlink::Job
{
public:
    explicit CodeQuery(QString code) : m_code(std::move(code)) {}
    std::optional<QString> next() override
    {
        if (m_sent)
            return std::nullopt;
        m_sent = true;
        return m_code;
    }
    void take(const ExchangeResult &) override {}
    QByteArray answer() const override { return {}; }

private:
    QString m_code;
    bool m_sent = false;
};

// The power first: it is what a command most often changes and what a page shows first.
struct ReadRow
{
    const char *command;
    const char *parameter;
};
constexpr ReadRow ReadTable[] = {
    {"POWR", "?"}, {"INPT", "?"}, {"AVMT", "?"}, {"LAMP", "?"}, {"VX62", "CR6"},
};

} // namespace

Watcher::Watcher(Projector &projector, ProjectorState &state, Scheduler &scheduler, Millis watch)
    : m_projector(projector), m_state(state), m_watch(watch),
      m_pace(scheduler, watch, [this] { read(); }), m_settle(scheduler, Settle, [this] {
          m_settle.setEnabled(false);
          read();
      })
{
    static_assert(std::size(ReadTable) == Reads);
    connect(&projector, &Projector::exchanged, this, &Watcher::exchanged);
    connect(&state, &ProjectorState::changed, this, &Watcher::stateChanged);
    m_pace.setEnabled(true);
}

Watcher::~Watcher() = default;

void Watcher::setWatched(bool watched)
{
    if (watched) {
        if (m_watchers++ == 0) {
            repace();
            read();
        }
        return;
    }
    if (m_watchers > 0 && --m_watchers == 0)
        repace();
}

// A new pace counts from now; an unchanged one keeps its grid.
void Watcher::repace()
{
    const Power power = m_state.values().power;
    Millis pace = m_watch;
    if (m_watchers > 0)
        pace = WatchedPace;
    else if (power == Power::Warming || power == Power::Cooling)
        pace = std::min(m_watch, ChangingPace);
    if (m_pace.Enabled() && m_pace.Interval() == int(pace.count()))
        return;
    m_pace.setEnabled(false);
    m_pace.setInterval(int(pace.count()));
    m_pace.setEnabled(true);
}

void Watcher::read()
{
    if (m_outstanding || m_pending.any())
        return;
    ++m_rounds;
    m_settle.setEnabled(false);
    m_pending.set();
    submitNext();
}

void Watcher::exchanged(const QString &code, const ExchangeResult &result)
{
    if (result.kind != ReplyKind::Ack || !ProjectorState::changesState(code)) {
        // A read that found the queue full tries again as the queue moves on.
        if (!m_outstanding && m_pending.any())
            submitNext();
        return;
    }
    // A read waiting in the queue now comes after the command, so it reads what the command
    // left; every other read of the state is done again, the power first.
    if (!m_outstanding && m_pending.none()) {
        ++m_rounds;
        m_settle.setEnabled(false);
    }
    m_pending.set();
    if (m_outstanding) {
        m_pending.reset(m_current);
        return;
    }
    submitNext();
}

void Watcher::stateChanged(ProjectorState::Parts parts)
{
    if (parts & ProjectorState::PowerPart)
        repace();
    if (!(parts & ProjectorState::LinePart))
        return;
    const Line was = m_line;
    m_line = m_state.values().line;
    if (m_line != Line::Up) {
        m_settle.setEnabled(false);
        return;
    }
    if (was == Line::Silent)
        read();
    else
        m_settle.setEnabled(true);
}

void Watcher::submitNext()
{
    for (std::size_t i = 0; i < Reads; ++i) {
        if (!m_pending[i])
            continue;
        m_pending.reset(i);
        const pjlink::Request request{ReadTable[i].command, ReadTable[i].parameter};
        std::unique_ptr<pjlink::Job> job;
        if (request.isQuery()) {
            auto planned = pjlink::plan(request, m_projector.config().identity);
            if (auto *planJob = std::get_if<std::unique_ptr<pjlink::Job>>(&planned))
                job = std::move(*planJob);
        } else {
            job = std::make_unique<CodeQuery>(QString::fromLatin1(request.parameter));
        }
        if (!job)
            continue; // answered without the projector: nothing to learn
        m_outstanding = true;
        m_current = i;
        QPointer<Watcher> self(this);
        const bool queued = m_projector.submit(request, std::move(job), [self](const QByteArray &) {
            if (self)
                self->answered();
        });
        if (!queued) {
            // The queue is full: the clients come first; the read waits for room.
            m_outstanding = false;
            m_pending.set(i);
        }
        return;
    }
}

void Watcher::answered()
{
    m_outstanding = false;
    // A projector that cannot be heard is asked no more this round.
    if (m_state.values().line != Line::Up) {
        m_pending.reset();
        return;
    }
    submitNext();
}

} // namespace vx62::daemon
