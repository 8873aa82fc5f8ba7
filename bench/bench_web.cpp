// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The web page's costs, through vx62d on a pseudo-terminal whose far end this program plays:
// from a click sent over the page's WebSocket to the command's last byte on the line (median
// and 99th percentile, beside the panel's click-to-wire of bench_line); a page's load, from
// its GET to the first state on its WebSocket; a click on ON to the "warming" state on the
// page; the user's click to wire while 400 hostile clients attack the web listener (this
// program plays them and the far end in one thread, so on a busy machine its own load counts
// too); then the daemon's resident memory with 50 pages open and its CPU while they sit idle.
// Prints figures; passes or fails on nothing.

#include "far_end.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <poll.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Rounds is the number of clicks timed to the wire, Pages the number of pages open together for
// the memory and CPU figures (the user's page included), Loads the number of page loads timed and
// PowerOns the number of ON/OFF cycles.
constexpr int Rounds = 300;
constexpr int Pages = 50;
constexpr int Loads = 100;
constexpr int PowerOns = 50;

// The far end's power, as CR0 reports it: C00 starts a count-down that lasts until C02.
QByteArray power = "80";

// The system picks the probe's port, and the port is released when probe is destroyed on return,
// so vx62d can bind it afterwards.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Answers every command that has come whole: ACK to an operation, a plausible reply to a
// query (the daemon polls while a page is open). The commands, in order.
QList<QByteArray> answer(vx62::test::FarEnd &far, QByteArray &pending)
{
    // Polls with a zero timeout, so the call never holds up the loop that drives the daemon's
    // sockets. A command cut off midway stays in pending until its carriage return arrives on a
    // later call.
    pollfd fd{far.master, POLLIN, 0};
    if (::poll(&fd, 1, 0) == 1)
        pending += far.read();
    QList<QByteArray> done;
    for (qsizetype cr = pending.indexOf('\r'); cr >= 0; cr = pending.indexOf('\r')) {
        const QByteArray code = pending.left(cr);
        pending.remove(0, cr + 1);
        // Moves the reported power so that a later CR0 reads the changed state.
        if (code == "C00")
            power = "40";
        else if (code == "C02")
            power = "80";
        // Each known query gets a fixed reply and any other command an ACK, so no command of the
        // daemon goes unanswered.
        const QByteArray reply = code == "CR0"   ? QByteArray(power + '\r')
                                 : code == "CR1" ? QByteArray("1\r")
                                 : code == "CRA" ? QByteArray("00\r")
                                 : code == "CR3" ? QByteArray("01234\r")
                                 : code == "CR7" ? QByteArray("01\r")
                                 : code == "CR6" ? QByteArray(" 30.5  33.0\r")
                                                 : QByteArray("\x06\r");
        [[maybe_unused]] const auto n = ::write(far.master, reply.constData(), reply.size());
        // The codes come back in arrival order, so callers can pick out C1E among the daemon's own
        // polls.
        done << code;
    }
    return done;
}

// Reads a field of /proc/<pid>/status such as "VmRSS:", whose value is in kB; returns -1 if the
// file cannot be read or the field is absent.
long pageKb(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may hold spaces, so parsing starts two characters past the
    // last ')', at the state field. Indices 11 and 12 of the rest are then the user and system
    // time in clock ticks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLong() + fields.value(12).toLong()) /
           double(::sysconf(_SC_CLK_TCK));
}

// One hostile client of the web listener, from an address of its own; it comes back as soon
// as it is dropped.
class Hostile final : public QObject
{
public:
    // Flood connects and drops at once. Slowloris sends one byte a second of a request whose
    // headers never end. Stream sends bursts of pipelined requests. Filler is a WebSocket page
    // that keeps clicking.
    enum Kind { Flood, Slowloris, Stream, Filler };

    Hostile(Kind kind, quint16 port, const QString &origin, int index)
        : m_kind(kind), m_port(port), m_origin(origin), m_index(index),
          m_from(QStringLiteral("127.0.%1.%2").arg(1 + index / 200).arg(2 + index % 200))
    {
        // Slowloris ticks every second, Stream every 10 ms, and Flood and Filler every 50 ms.
        m_tick.setInterval(kind == Slowloris ? 1000 : kind == Stream ? 10 : 50);
        connect(&m_tick, &QTimer::timeout, this, [this] { tick(); });
        // Starts are staggered by index % 500 ms, so the 400 clients open over their first 0.4 s.
        // The tick timer runs only after the first open.
        QTimer::singleShot(index % 500, this, [this] {
            open();
            m_tick.start();
        });
    }

private:
    void open()
    {
        if (m_kind == Filler) {
            m_ws = std::make_unique<QWebSocket>(m_origin);
            // QWebSocket picks its own source address: a filler is one more loopback page.
            m_ws->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?projector=room-12").arg(m_port)));
            return;
        }
        m_socket = std::make_unique<QTcpSocket>();
        // Binding before connecting gives the TCP socket its own source address.
        m_socket->bind(QHostAddress(m_from));
        // Whatever the daemon sends back is read and dropped, so it does not pile up in the
        // socket's buffer.
        connect(m_socket.get(), &QTcpSocket::readyRead, m_socket.get(),
                [s = m_socket.get()] { s->readAll(); });
        m_socket->connectToHost(QHostAddress::LocalHost, m_port);
        // The Slowloris position restarts with each new connection, so every connection sends its
        // request from the first byte.
        m_sent = 0;
    }
    void tick()
    {
        // A filler reopens when closed and clicks only once connected; while it is still
        // connecting, the tick does nothing.
        if (m_kind == Filler) {
            if (!m_ws || m_ws->state() == QAbstractSocket::UnconnectedState)
                open();
            else if (m_ws->state() == QAbstractSocket::ConnectedState)
                m_ws->sendTextMessage(
                    QStringLiteral(R"({"type":"click","action":"query-status"})"));
            return;
        }
        // A missing or closed socket is reopened and gets no other work until a later tick finds
        // it connected.
        if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState) {
            open();
            return;
        }
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        switch (m_kind) {
        case Flood:
            // The connection just made is dropped; the next tick finds no socket and connects
            // again, so a new connection is made every 50 ms.
            m_socket->abort();
            m_socket.reset();
            break;
        case Slowloris: {
            static const QByteArray text = "GET /projector/room-12 HTTP/1.1\r\nX-A: b\r\n";
            // One byte per tick, cycling through the text; it never reaches a blank line, so the
            // request's headers never end.
            m_socket->write(text.mid(m_sent++ % text.size(), 1));
            break;
        }
        case Stream: {
            // Eight complete requests plus 4096 bytes of filler, written every 10 ms whether or
            // not the daemon keeps up.
            static const QByteArray burst =
                QByteArray("GET /static/style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                    .repeated(8) +
                QByteArray(4096, 'x');
            m_socket->write(burst);
            break;
        }
        case Filler:
            break;
        }
    }

    Kind m_kind;
    quint16 m_port;
    QString m_origin;
    int m_index;
    QString m_from;
    QTimer m_tick;
    std::unique_ptr<QTcpSocket> m_socket;
    std::unique_ptr<QWebSocket> m_ws;
    int m_sent = 0;
};

// The real user's click to the wire: display-clear, whose C1E nothing else sends.
std::vector<double> clicksToWire(QWebSocket &page, vx62::test::FarEnd &far, QByteArray &pending,
                                 int rounds, int gapMs)
{
    // Each round sends a click, then runs the loop and answers the line until C1E appears or 5 s
    // pass. A round that times out adds no sample, so the vector's size is the number of clicks
    // that reached the wire.
    std::vector<double> micros;
    QElapsedTimer clock;
    for (int i = 0; i < rounds; ++i) {
        clock.start();
        page.sendTextMessage(QStringLiteral(R"({"type":"click","action":"display-clear"})"));
        page.flush();
        bool seen = false;
        while (!seen && clock.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            for (const QByteArray &code : answer(far, pending)) {
                if (code == "C1E" && !seen) {
                    micros.push_back(double(clock.nsecsElapsed()) / 1000.0);
                    seen = true;
                }
            }
        }
        // The clock is not restarted, so this pads each round to gapMs from its click; with 100 ms
        // the user clicks ten times a second, and the line keeps being answered meanwhile.
        while (clock.elapsed() < gapMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            answer(far, pending);
        }
    }
    return micros;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    vx62::test::FarEnd far;
    QTemporaryDir dir;
    // The web port is chosen first because the origin and URL below are built from it; the other
    // free port goes to the projector's listen entry.
    const quint16 web = freePort();
    QFile config(dir.filePath(QStringLiteral("vx62d.conf")));
    config.open(QIODevice::WriteOnly);
    config.write(QStringLiteral("[room-12]\ndevice = %1\nlisten = 127.0.0.1:%2\n\n[web]\n"
                                "listen = 127.0.0.1:%3\n")
                     .arg(far.device)
                     .arg(freePort())
                     .arg(web)
                     .toUtf8());
    config.close();
    QProcess daemon;
    // The daemon's stderr is discarded, so its logging does not mix with the printed figures.
    daemon.setStandardErrorFile(QProcess::nullDevice());
    daemon.start(QStringLiteral(VX62D_PATH), {QStringLiteral("--config"), config.fileName()});
    if (!daemon.waitForStarted(5000))
        return 1;
    QByteArray pending;
    // Runs the event loop in slices of up to 5 ms for ms milliseconds, answering the line in
    // between, so the sockets and the far end are both serviced while the program waits.
    const auto pump = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            answer(far, pending);
        }
    };
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(web);
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws?projector=room-12").arg(web));
    // Up to 50 tries of 100 ms each, about 5 s, to get a connected page. The socket is reopened
    // only after it has fallen back to unconnected, not while it is still connecting.
    const auto open = [&] {
        auto ws = std::make_unique<QWebSocket>(origin);
        for (int tries = 0; tries < 50 && ws->state() != QAbstractSocket::ConnectedState; ++tries) {
            if (ws->state() == QAbstractSocket::UnconnectedState)
                ws->open(url);
            pump(100);
        }
        return ws;
    };
    auto page = open();
    if (page->state() != QAbstractSocket::ConnectedState) {
        std::printf("bench_web: the page did not connect\n");
        return 1;
    }
    int results = 0;
    // Counts every message that carries a result, so each round can wait until its click's result
    // has come back.
    QObject::connect(page.get(), &QWebSocket::textMessageReceived,
                     [&](const QString &m) { results += m.contains(u"\"result\""); });
    // Lets the daemon's first exchanges after the page opened finish before timing starts.
    pump(300);

    std::vector<double> micros;
    QElapsedTimer clock;
    for (int i = 0; i < Rounds; ++i) {
        const int before = results;
        clock.start();
        page->sendTextMessage(QStringLiteral(R"({"type":"click","action":"display-clear"})"));
        page->flush();
        bool seen = false;
        while (!seen && clock.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            for (const QByteArray &code : answer(far, pending)) {
                if (code == "C1E" && !seen) {
                    micros.push_back(double(clock.nsecsElapsed()) / 1000.0);
                    seen = true;
                }
            }
        }
        // The next click is sent only after the daemon has reported a result for this one, or
        // after 3 s from the click.
        while (results == before && clock.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            answer(far, pending);
        }
    }
    std::sort(micros.begin(), micros.end());
    // With 300 samples, the median is index 150 and the p99 index 297 after sorting.
    if (!micros.empty())
        std::printf("click (WebSocket) to wire   median %8.1f us   p99 %8.1f us   (%zu clicks)\n",
                    micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.size());

    // Indexes as above, and gives 0 for a series that is empty because every round timed out.
    const auto percentiles = [](std::vector<double> &v) {
        std::sort(v.begin(), v.end());
        return std::pair(v.empty() ? 0.0 : v[v.size() / 2],
                         v.empty() ? 0.0 : v[v.size() * 99 / 100]);
    };

    // A page's load: its HTML, then its WebSocket, to the first state it shows.
    std::vector<double> loads;
    for (int i = 0; i < Loads; ++i) {
        QElapsedTimer t;
        t.start();
        QTcpSocket http;
        http.connectToHost(QHostAddress::LocalHost, web);
        QByteArray body;
        // waitForReadyRead blocks without running the event loop, so the far end is answered by
        // hand between the 5 ms waits.
        if (http.waitForConnected(3000)) {
            http.write("GET /projector/room-12 HTTP/1.1\r\nHost: 127.0.0.1:" +
                       QByteArray::number(web) + "\r\nConnection: close\r\n\r\n");
            while (!body.contains("</html>") && t.elapsed() < 3000) {
                http.waitForReadyRead(5);
                body += http.readAll();
                answer(far, pending);
            }
        }
        QWebSocket ws(origin);
        bool shown = false;
        QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString &m) {
            shown = shown || m.contains(u"\"type\":\"state\"");
        });
        ws.open(url);
        while (!shown && t.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            answer(far, pending);
        }
        // A load counts only when both the full HTML and a state message arrived within 3 s; it is
        // timed from the start of the connect to the first state.
        if (shown && body.contains("</html>"))
            loads.push_back(double(t.nsecsElapsed()) / 1e6);
        ws.close();
        pump(20);
    }
    const auto [loadMedian, loadP99] = percentiles(loads);
    std::printf("page load to first state    median %8.2f ms   p99 %8.2f ms   (%zu loads)\n",
                loadMedian, loadP99, loads.size());

    // ON to "warming" on the page: the daemon reads the power right after the ACK.
    QString lastPower;
    QObject::connect(page.get(), &QWebSocket::textMessageReceived, [&](const QString &m) {
        // 14 is the length of "powerState":", so the value runs from there to the next quote.
        // Messages without the key leave lastPower as it was.
        const qsizetype at = m.indexOf(u"\"powerState\":\"");
        if (at >= 0)
            lastPower = m.mid(at + 14, m.indexOf(u'"', at + 14) - at - 14);
    });
    // Waits up to 5 s from t's start; t is restarted for each click, so each leg gets its own 5 s.
    const auto waitPower = [&](const QString &want, QElapsedTimer &t) {
        while (lastPower != want && t.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            answer(far, pending);
        }
        return lastPower == want;
    };
    std::vector<double> powerOns;
    for (int i = 0; i < PowerOns; ++i) {
        QElapsedTimer t;
        t.start();
        page->sendTextMessage(QStringLiteral(R"({"type":"click","action":"power-on"})"));
        page->flush();
        // A timeout ends the series early; the printed count shows how many power-ons were timed.
        if (!waitPower(u"warming"_qs, t))
            break;
        powerOns.push_back(double(t.nsecsElapsed()) / 1e6);
        t.start();
        page->sendTextMessage(QStringLiteral(R"({"type":"click","action":"power-off"})"));
        // Each round goes back to off, so the next power-on can be seen reaching warming again.
        if (!waitPower(u"off"_qs, t))
            break;
        pump(50);
    }
    const auto [onMedian, onP99] = percentiles(powerOns);
    std::printf("click ON to 'warming' shown median %8.2f ms   p99 %8.2f ms   (%zu power-ons; "
                "the far end answers at once)\n",
                onMedian, onP99, powerOns.size());

    // The attack: floods of connections, slowloris, streams of requests and pages that click
    // without end, while the real user's page clicks once every 100 ms.
    {
        constexpr int Hostiles = 400;
        // Kind(i % 4) gives 100 clients of each kind.
        std::vector<std::unique_ptr<Hostile>> hostiles;
        for (int i = 0; i < Hostiles; ++i)
            hostiles.push_back(std::make_unique<Hostile>(Hostile::Kind(i % 4), web, origin, i));
        // Two seconds let every client make its first connection (the last one starts after 399
        // ms) before the user's clicks are timed.
        pump(2000);
        std::vector<double> attacked = clicksToWire(*page, far, pending, 150, 100);
        const std::size_t sent = attacked.size();
        // Read before the hostile clients are destroyed, so it tells whether the page stayed open
        // while they ran.
        const bool userStillConnected = page->state() == QAbstractSocket::ConnectedState;
        // Destroying the clients closes their sockets; the pump after the printout gives the
        // daemon 3 s before the pages for the memory figures are opened.
        hostiles.clear();
        const auto [median, p99] = percentiles(attacked);
        std::printf("under attack (%d hostile clients: floods, slowloris, streams, clicking "
                    "pages): the user's click to wire median %8.1f us   p99 %8.1f us   (%zu of "
                    "150 clicks reached the wire; page %s)\n",
                    Hostiles, median * 1.0, p99 * 1.0, sent,
                    userStillConnected ? "still open" : "dropped");
        pump(3000);
    }

    std::vector<std::unique_ptr<QWebSocket>> pages;
    // Starts at 1 because the user's page is already open; the 49 more make Pages, hence open_ + 1
    // in the printout.
    for (int i = 1; i < Pages; ++i)
        pages.push_back(open());
    const auto open_ = std::ranges::count_if(
        pages, [](const auto &p) { return p->state() == QAbstractSocket::ConnectedState; });
    // Two seconds let the new pages receive their first states before the CPU baseline is taken.
    pump(2000);
    const qint64 pid = daemon.processId();
    const double cpu0 = cpuSeconds(pid);
    QElapsedTimer idle;
    idle.start();
    pump(10000);
    // CPU seconds over wall seconds as a percentage: for example, 0.05 s over 10 s prints 0.50 %.
    const double cpu = (cpuSeconds(pid) - cpu0) / (double(idle.elapsed()) / 1000.0) * 100.0;
    std::printf("vx62d with %lld pages open: RSS %ld kB (peak %ld kB); CPU while idle %.2f %% "
                "(the once-a-second poll included)\n",
                static_cast<long long>(open_ + 1), pageKb(pid, "VmRSS:"), pageKb(pid, "VmHWM:"),
                cpu);
    // The pages are closed before the daemon is asked to terminate.
    pages.clear();
    page.reset();
    daemon.terminate();
    daemon.waitForFinished(5000);
    return 0;
}
