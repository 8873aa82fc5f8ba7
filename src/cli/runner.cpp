/*
 * Formats per-step reports as tab-separated text or as one compact JSON object per line, and
 * drives a plan across several serial ports. Each PortRun selects comm port 1, applies the plan's
 * settings and opens the port, then sends its steps one at a time through its Exchange, turning
 * each result into a Report before sending the next. Run makes one serial control and PortRun per
 * port, starts one port per event-loop pass, and on every reported or finished signal flushes
 * reports strictly in port order. Once every port is started and printed, it emits finished with
 * the highest exit status that applies.
 */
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

// Shown as the RXD of a step that ended with no byte received.
const QString NoReplyLine = QStringLiteral(" X X X X");

} // namespace

QString formatText(const Report &r)
{
    QString status = r.status;
    // Every result but Replied replaces the decoder's status, so a Nak whose reply decoded to some
    // status still prints "refused".
    if (r.result == Result::Refused)
        status = QStringLiteral("refused");
    else if (r.result == Result::NoReply)
        status = QStringLiteral("no reply");
    else if (r.result == Result::Garbled)
        status = QStringLiteral("garbled reply");
    // One line per step, four tab-separated fields: port, action, RXD, status.
    return r.port + u'\t' + r.action + u'\t' + r.rxd + u'\t' + status + u'\n';
}

QString formatJson(const Report &r)
{
    // Indexed by the Result value, so the order must stay Replied, Refused, NoReply, Garbled.
    static constexpr const char *Results[] = {"reply", "refused", "no reply", "garbled"};
    // The command and the reply go out as hex so control bytes survive in JSON; status keeps the
    // decoder's text even when result says refused.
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
    // A port that could not be used gets an object with error in place of result.
    const QJsonObject object{{QStringLiteral("port"), port}, {QStringLiteral("error"), failure}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u'\n';
}

// ---- one port ------------------------------------------------------------------------------

PortRun::PortRun(QString port, SerialControl &serial, Scheduler &scheduler, const Plan &plan)
    : m_port(std::move(port)), m_serial(serial), m_plan(plan), m_exchange(serial, scheduler)
{
}

void PortRun::start()
{
    // The first failing setup step ends the run through fail, which emits finished before start
    // returns.
    for (const SerialResult &step :
         {m_serial.setCommPort(1), m_serial.setSettings(m_plan.settings())}) {
        if (!step.isOk())
            return fail(step.failure);
    }
    if (const SerialResult opened = m_serial.setPortOpen(true); !opened.isOk())
        return fail(opened.failure);
    // Only the first exchange is sent here; each later one is chained from onDone.
    sendNext();
}

void PortRun::fail(QString why)
{
    // The close result is ignored so the first failure stays the one reported; m_finished is set
    // before the signal so slots already see isFinished() true.
    m_failure = std::move(why);
    (void)m_serial.setPortOpen(false);
    m_finished = true;
    Q_EMIT finished();
}

void PortRun::sendNext()
{
    // All steps done, or a plan with no steps: close the port and finish with no failure.
    if (m_next == m_plan.steps.size()) {
        (void)m_serial.setPortOpen(false);
        m_finished = true;
        Q_EMIT finished();
        return;
    }
    const Step &step = m_plan.steps[m_next];
    m_exchange.send(step.text, Millis(step.replyWatch),
                    [this](const ExchangeResult &result) { onDone(result); });
}

void PortRun::onDone(const ExchangeResult &result)
{
    // A result arriving after a failure is dropped, so it cannot add a report or send another
    // step.
    if (m_finished)
        return;
    // A lost line adds no report for the step; its failure becomes the port's failure.
    if (result.kind == ReplyKind::LineDown)
        return fail(result.failure);
    const Step &step = m_plan.steps[m_next];
    const QString received = fromLineBytes(result.received);
    Report r{m_port, step.action,    result.sent, result.received, RenderLine(received),
             {},     Result::Replied};
    switch (result.kind) {
    case ReplyKind::Ack:
    case ReplyKind::Nak:
    case ReplyKind::Answer:
        // The status is decoded from the command and the rendered RXD; nothing decoded gives an
        // empty status.
        r.status = decodeReply(result.sent, u"", r.rxd).status.value_or(QString());
        if (result.kind == ReplyKind::Nak)
            r.result = Result::Refused;
        break;
    case ReplyKind::Garbled:
        r.result = Result::Garbled;
        break;
    case ReplyKind::NoReply:
    case ReplyKind::LineDown:
        // A partial reply shows as far as it came.
        if (received.isEmpty())
            r.rxd = NoReplyLine;
        // A timeout counts as NoReply whether part of a reply came or none did.
        r.result = Result::NoReply;
        break;
    }
    // The report is stored before reported() so flush can print it, and m_next moves on before
    // sendNext picks the next step.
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
        // Each PortRun holds a reference to its serial control, so the controls live in m_serials
        // for as long as the runs do.
        m_serials.push_back(factory(port));
        m_runs.push_back(std::make_unique<PortRun>(port, *m_serials.back(), scheduler, plan));
        // Both signals go to flush, which prints whatever has become printable.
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
    // Counted before start, since start may emit finished at once and flush compares m_started.
    m_runs[m_started++]->start();
    // Queued so the next port opens on a later pass of the event loop.
    QMetaObject::invokeMethod(this, &Run::startNext, Qt::QueuedConnection);
}

bool Run::isFinished() const
{
    return std::ranges::all_of(m_runs, &PortRun::isFinished);
}

int Run::exitStatus() const
{
    // The highest applicable status wins: one failed port (1) and one refused step (4) give 4.
    int status = ExitOk;
    for (const auto &run : m_runs) {
        if (!run->failure().isEmpty())
            status = std::max<int>(status, ExitPortFailed);
        for (const Report &r : run->reports()) {
            if (r.result == Result::NoReply)
                status = std::max<int>(status, ExitNoReply);
            else if (r.result == Result::Refused)
                status = std::max<int>(status, ExitRefused);
            else if (r.result == Result::Garbled)
                status = std::max<int>(status, ExitGarbled);
        }
    }
    return status;
}

void Run::flush()
{
    // Prints only the port at the cursor and stops at the first unfinished one; if port B finishes
    // before A, B's reports wait and print in the same flush that finishes A.
    while (m_cursor < m_runs.size()) {
        const PortRun &run = *m_runs[m_cursor];
        const auto &reports = run.reports();
        for (; m_printed < reports.size(); ++m_printed)
            m_out(m_plan.json ? formatJson(reports[m_printed]) : formatText(reports[m_printed]));
        if (!run.isFinished())
            break;
        // A failure always goes to the error sink, and in JSON mode also to the output, after that
        // port's reports.
        if (!run.failure().isEmpty()) {
            m_err(QStringLiteral("vx62: %1\n").arg(run.failure()));
            if (m_plan.json)
                m_out(formatJsonFailure(m_plan.ports[m_cursor], run.failure()));
        }
        ++m_cursor;
        // m_printed counts within the current port, so it restarts for the next.
        m_printed = 0;
    }
    // flush runs on every signal and again from startNext, so m_done keeps finished from being
    // emitted twice.
    if (m_cursor == m_runs.size() && m_started == m_runs.size() && !m_done) {
        m_done = true;
        Q_EMIT finished(exitStatus());
    }
}

} // namespace vx62::cli
