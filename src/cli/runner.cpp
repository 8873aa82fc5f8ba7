// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/runner.h"

#include "engine/decoder.h"
#include "engine/render.h"
#include "engine/serial/serial_control.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

#include <algorithm>

namespace vx62::cli {

namespace {

constexpr QChar Nak(0x15);
constexpr QChar Cr(0x0D);
const QString NoReplyLine = QStringLiteral(" X X X X");

} // namespace

QString formatText(const Report &r)
{
    QString status = r.status;
    if (r.result == Result::Refused)
        status = QStringLiteral("refused");
    else if (r.result == Result::NoReply)
        status = QStringLiteral("no reply");
    return r.port + u'\t' + r.action + u'\t' + r.rxd + u'\t' + status + u'\n';
}

QString formatJson(const Report &r)
{
    static constexpr const char *Results[] = {"reply", "refused", "no reply"};
    const QJsonObject object{
        {QStringLiteral("port"), r.port},
        {QStringLiteral("action"), r.action},
        {QStringLiteral("sent"), QString::fromLatin1(toLineBytes(r.sent).toHex())},
        {QStringLiteral("reply"), QString::fromLatin1(r.reply.toHex())},
        {QStringLiteral("rxd"), r.rxd},
        {QStringLiteral("status"), r.status},
        {QStringLiteral("result"), QString::fromLatin1(Results[static_cast<int>(r.result)])},
    };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u'\n';
}

QString formatJsonFailure(const QString &port, const QString &failure)
{
    const QJsonObject object{{QStringLiteral("port"), port}, {QStringLiteral("error"), failure}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u'\n';
}

// ---- one port ------------------------------------------------------------------------------

PortRun::PortRun(QString port, SerialControl &serial, Scheduler &scheduler, const Plan &plan)
    : m_port(std::move(port)), m_serial(serial), m_plan(plan),
      m_watch(scheduler, Millis(500), [this] { endExchange(); })
{
    connect(&m_serial, &SerialControl::OnComm, this, &PortRun::onComm);
}

void PortRun::start()
{
    for (const SerialResult &step :
         {m_serial.setCommPort(1), m_serial.setSettings(m_plan.settings())}) {
        if (!step.isOk())
            return fail(step.failure);
    }
    if (const SerialResult opened = m_serial.setPortOpen(true); !opened.isOk())
        return fail(opened.failure);
    sendNext();
}

void PortRun::fail(QString why)
{
    m_watch.setEnabled(false);
    m_awaiting = false;
    m_failure = std::move(why);
    (void)m_serial.setPortOpen(false);
    m_finished = true;
    Q_EMIT finished();
}

void PortRun::sendNext()
{
    if (m_next == m_plan.steps.size()) {
        (void)m_serial.setPortOpen(false);
        m_finished = true;
        Q_EMIT finished();
        return;
    }
    const Step &step = m_plan.steps[m_next];
    // A late reply to the previous command is not this command's reply.
    (void)m_serial.Input();
    m_rx.clear();
    m_lastCommand = frameCommand(u"", step.text);
    if (const SerialResult sent = m_serial.setOutput(m_lastCommand); !sent.isOk())
        return fail(sent.failure);
    m_awaiting = true;
    m_watch.setInterval(step.replyWatch);
    m_watch.setEnabled(true);
}

void PortRun::onComm()
{
    if (m_finished)
        return;
    switch (m_serial.CommEvent()) {
    case comEvReceive: {
        const QString more = m_serial.Input();
        if (!m_awaiting)
            return;
        m_rx.append(more);
        // Every reply ends in a carriage return; no need to wait out the watch.
        if (more.contains(Cr))
            endExchange();
        return;
    }
    case comEventHangUp:
        return fail(QStringLiteral("%1: the line hung up").arg(m_port));
    default:
        return;
    }
}

void PortRun::endExchange()
{
    m_watch.setEnabled(false);
    m_awaiting = false;
    const Step &step = m_plan.steps[m_next];
    Report r{m_port, step.action, m_lastCommand, toLineBytes(m_rx.text()), {}, {}, Result::Replied};
    if (m_rx.isEmpty()) {
        r.rxd = NoReplyLine;
        r.result = Result::NoReply;
    } else {
        r.rxd = m_rx.rendered();
        r.status = decodeReply(m_lastCommand, u"", r.rxd).status.value_or(QString());
        if (m_rx.text().startsWith(Nak))
            r.result = Result::Refused;
    }
    m_reports.push_back(std::move(r));
    ++m_next;
    Q_EMIT reported();
    sendNext();
}

// ---- every port ----------------------------------------------------------------------------

Run::Run(const Plan &plan, SerialFactory factory, Scheduler &scheduler, Sink out, Sink err)
    : m_plan(plan), m_out(std::move(out)), m_err(std::move(err))
{
    for (const QString &port : plan.ports) {
        m_serials.push_back(factory(port));
        m_runs.push_back(std::make_unique<PortRun>(port, *m_serials.back(), scheduler, plan));
        connect(m_runs.back().get(), &PortRun::reported, this, &Run::flush);
        connect(m_runs.back().get(), &PortRun::finished, this, &Run::flush);
    }
}

Run::~Run()
{
    // The runs hold references to the serial controls.
    m_runs.clear();
}

void Run::start()
{
    startNext();
}

void Run::startNext()
{
    // One port per pass of the event loop: opening a port takes a few milliseconds, and the
    // ports opened so far get their command onto the line while the next one opens.
    if (m_started == m_runs.size())
        return flush();
    m_runs[m_started++]->start();
    QMetaObject::invokeMethod(this, &Run::startNext, Qt::QueuedConnection);
}

bool Run::isFinished() const
{
    return std::ranges::all_of(m_runs, &PortRun::isFinished);
}

int Run::exitStatus() const
{
    int status = ExitOk;
    for (const auto &run : m_runs) {
        if (!run->failure().isEmpty())
            status = std::max<int>(status, ExitPortFailed);
        for (const Report &r : run->reports()) {
            if (r.result == Result::NoReply)
                status = std::max<int>(status, ExitNoReply);
            else if (r.result == Result::Refused)
                status = std::max<int>(status, ExitRefused);
        }
    }
    return status;
}

void Run::flush()
{
    while (m_cursor < m_runs.size()) {
        const PortRun &run = *m_runs[m_cursor];
        const auto &reports = run.reports();
        for (; m_printed < reports.size(); ++m_printed)
            m_out(m_plan.json ? formatJson(reports[m_printed]) : formatText(reports[m_printed]));
        if (!run.isFinished())
            break;
        if (!run.failure().isEmpty()) {
            m_err(QStringLiteral("vx62: %1\n").arg(run.failure()));
            if (m_plan.json)
                m_out(formatJsonFailure(m_plan.ports[m_cursor], run.failure()));
        }
        ++m_cursor;
        m_printed = 0;
    }
    if (m_cursor == m_runs.size() && m_started == m_runs.size() && !m_done) {
        m_done = true;
        Q_EMIT finished(exitStatus());
    }
}

} // namespace vx62::cli
