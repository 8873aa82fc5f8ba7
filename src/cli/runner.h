#pragma once
// Runs a plan: one PortRun per port, all side by side on the one event loop; each sends its
// steps in order, one exchange at a time. Run prints the reports in the order the ports were
// given, whatever order they come in, and works out the exit status.

#include "cli/plan.h"
#include "engine/exchange.h"
#include "engine/timer.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace vx62 {
class SerialControl;
}

namespace vx62::cli {

enum class Result { Replied, Refused, NoReply, Garbled };

struct Report
{
    QString port;
    QString action;
    QString sent;     // the command string, framed
    QByteArray reply; // every byte credited to the exchange
    QString rxd;      // as the RXD line shows it
    QString status;   // as the STATUS line shows it; empty when the decoder has nothing, and
                      // for a reply that is none (missing, partial, garbled)
    Result result;
};

QString formatText(const Report &report);
QString formatJson(const Report &report);
QString formatJsonFailure(const QString &port, const QString &failure);

// Exit statuses; the highest that applies wins.
enum ExitStatus : int {
    ExitOk = 0,
    ExitPortFailed = 1,
    ExitUsage = 2,
    ExitNoReply = 3,
    ExitRefused = 4,
    ExitGarbled = 5, // some reply was not of the form its command expects
};

class PortRun : public QObject
{
    Q_OBJECT

public:
    PortRun(QString port, SerialControl &serial, Scheduler &scheduler, const Plan &plan);

    // Opens the port and sends the first step; finished() may come before it returns.
    void start();
    bool isFinished() const { return m_finished; }
    // Why the port could not be used; empty when it could.
    const QString &failure() const { return m_failure; }
    const std::vector<Report> &reports() const { return m_reports; }

Q_SIGNALS:
    void reported();
    void finished();

private:
    void sendNext();
    void onDone(const ExchangeResult &result);
    void fail(QString why);

    QString m_port;
    SerialControl &m_serial;
    const Plan &m_plan;
    Exchange m_exchange;
    std::size_t m_next = 0;
    bool m_finished = false;
    QString m_failure;
    std::vector<Report> m_reports;
};

class Run : public QObject
{
    Q_OBJECT

public:
    using SerialFactory = std::function<std::unique_ptr<SerialControl>(const QString &port)>;
    using Sink = std::function<void(const QString &)>;

    Run(const Plan &plan, SerialFactory factory, Scheduler &scheduler, Sink out, Sink err);
    ~Run() override;

    // Opens the ports one after another, each starting its first exchange at once.
    void start();
    bool allStarted() const { return m_started == m_runs.size(); }
    bool isFinished() const;
    int exitStatus() const;

Q_SIGNALS:
    void finished(int exitStatus);

private:
    void startNext();
    void flush();

    const Plan &m_plan;
    std::vector<std::unique_ptr<SerialControl>> m_serials;
    std::vector<std::unique_ptr<PortRun>> m_runs;
    Sink m_out, m_err;
    std::size_t m_started = 0;
    std::size_t m_cursor = 0;  // the port whose reports print next
    std::size_t m_printed = 0; // of that port's reports
    bool m_done = false;
};

} // namespace vx62::cli
