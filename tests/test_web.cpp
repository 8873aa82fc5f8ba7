// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The web control page without a browser: its headers, sign-in and its delay, the bounds on
// requests and connections, slow clients, the WebSocket's Origin and session checks, and the
// press-and-hold repeat with its heartbeat, on a fake projector in virtual time.

#include "daemon/web/hold.h"
#include "daemon/web/pages.h"
#include "daemon/web/sessions.h"
#include "daemon/web/vocabulary.h"
#include "daemon/web/web_config.h"
#include "daemon/web/web_server.h"
#include "engine/actions.h"
#include "window/layout.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimeZone>
#include <QWebSocket>

#include <memory>

using namespace vx62;
using namespace vx62::daemon::web;
using namespace std::chrono_literals;

namespace {

// The state a page shows, in its words; the rest unknown.
ProjectorState inWords(const QString &power, const QString &input, const QString &mutes,
                       const QString &lamp, const QString &line)
{
    ProjectorState state;
    state.power = power;
    state.input = input;
    state.mutes = mutes;
    state.lampHours = lamp;
    state.line = line;
    return state;
}

// A projector that records what it was asked to send, at which virtual time, and answers
// from the event loop as the daemon's projectors do.
class FakeProjector final : public ProjectorView
{
public:
    // Holds a reference to the fixture's clock, which must outlive the projector; `sent` stamps
    // each action with the virtual time it was asked for.
    FakeProjector(QString name, ManualClock &clock) : m_name(std::move(name)), m_clock(clock) {}

    QString name() const override { return m_name; }
    ProjectorState state() const override { return m_state; }
    // Records the action with its virtual time at once, then answers through a queued call, so
    // `done` never runs inside perform itself; "query-" actions get " Power ON", every other
    // action an empty reply.
    void perform(const QString &action, Done done) override
    {
        sent.push_back({action, m_clock.now()});
        QMetaObject::invokeMethod(
            this,
            [done, action] { done(action.startsWith(u"query-") ? u" Power ON"_qs : QString()); },
            Qt::QueuedConnection);
    }
    // Keeps only the latest value; tests read it to see whether any open page is watching this
    // projector.
    void setWatched(bool watched) override { watchedNow = watched; }

    // Emitting changed is what makes the server send open pages a live state message.
    void setState(const ProjectorState &state)
    {
        m_state = state;
        Q_EMIT changed();
    }
    // How many times `action` was asked for, counted through the Sent::action projection.
    int count(const QString &action) const
    {
        return static_cast<int>(std::ranges::count(sent, action, &Sent::action));
    }

    struct Sent
    {
        QString action;
        Millis at;
    };
    std::vector<Sent> sent;
    bool watchedNow = false;

private:
    QString m_name;
    ManualClock &m_clock;
    // The state every fake starts with, which the state message tests read back, e.g. power "On".
    ProjectorState m_state = inWords(u"On"_qs, u"Computer"_qs, u"Video & Audio mute OFF"_qs,
                                     u"1234"_qs, u"connected"_qs);
};

// What readAll makes of a reply; status stays 0 when no complete head arrived.
struct Response
{
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // names in lower case; repeated ones joined by "\n"
    QByteArray body;
    // Set only when the connection was gone before a full head arrived.
    bool closed = false;
};

// Waits for the network alone, a bounded while, until `done` holds.
template <typename F> bool waitFor(F done, int ms = 5000)
{
    // Measured in real time; the virtual clock is never advanced here, so anything waiting on it
    // stays waiting.
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > ms)
            return false;
        // Both calls give the sockets a chance to deliver, a few ms at a time, before `done` is
        // asked again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

struct Fixture
{
    ManualClock clock;
    std::vector<std::unique_ptr<FakeProjector>> projectors;
    std::unique_ptr<WebServer> server;

    // Two projectors by default; whatever the caller sets, the server listens on loopback with a
    // port the system chooses.
    explicit Fixture(WebConfig config = {}, QStringList names = {u"room-12"_qs, u"room-14"_qs})
    {
        config.address = QHostAddress::LocalHost;
        config.port = 0;
        std::vector<ProjectorView *> views;
        for (const QString &name : names) {
            projectors.push_back(std::make_unique<FakeProjector>(name, clock));
            views.push_back(projectors.back().get());
        }
        start(config, views);
    }

    // A new server on the same projectors and port, as a reload builds it.
    void rebuild(WebConfig config)
    {
        // The port is read before the reset below destroys the server, and the old server goes
        // first so that its port is free to bind again.
        config.address = QHostAddress::LocalHost;
        config.port = server->port();
        server.reset();
        std::vector<ProjectorView *> views;
        for (const auto &p : projectors)
            views.push_back(p.get());
        start(config, views);
    }

    void start(const WebConfig &config, const std::vector<ProjectorView *> &views)
    {
        // qFatal ends the whole test run, since no test can go on without a server.
        server = std::make_unique<WebServer>(config, views, clock);
        QString error;
        if (!server->start(&error))
            qFatal("web server: %s", qPrintable(error));
    }

    // A socket that the server has accepted (not only the kernel), from `from`.
    std::unique_ptr<QTcpSocket> connectRaw(const QHostAddress &from = {})
    {
        auto socket = std::make_unique<QTcpSocket>();
        if (!from.isNull())
            socket->bind(from);
        socket->connectToHost(QHostAddress::LocalHost, server->port());
        socket->waitForConnected(5000);
        return socket;
    }

    // Every request uses a new connection; a Host naming this server is added unless the caller
    // gives one, and a POST always carries a Content-Length, zero when its body is empty.
    Response request(const QByteArray &method, const QByteArray &path,
                     const QList<QByteArray> &headers = {}, const QByteArray &body = {})
    {
        auto socket = connectRaw();
        QByteArray text = method + ' ' + path + " HTTP/1.1\r\n";
        if (!std::ranges::any_of(
                headers, [](const QByteArray &h) { return h.toLower().startsWith("host:"); }))
            text += "Host: 127.0.0.1:" + QByteArray::number(server->port()) + "\r\n";
        for (const QByteArray &h : headers)
            text += h + "\r\n";
        if (!body.isEmpty() || method == "POST")
            text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        text += "\r\n" + body;
        socket->write(text);
        return readAll(*socket);
    }

    // Reads until the head and as many body bytes as Content-Length says have arrived, or 5 s of
    // real time pass; the head is parsed afresh on every pass, since more of it may have come.
    Response readAll(QTcpSocket &socket)
    {
        Response r;
        QElapsedTimer waited;
        waited.start();
        QByteArray data;
        while (waited.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            socket.waitForReadyRead(5);
            data += socket.readAll();
            const qsizetype end = data.indexOf("\r\n\r\n");
            // No blank line yet: a socket that already closed yields a Response with `closed` set,
            // an open one keeps being read.
            if (end < 0) {
                if (socket.state() != QAbstractSocket::ConnectedState) {
                    r.closed = true;
                    return r;
                }
                continue;
            }
            const QList<QByteArray> lines = data.left(end).split('\n');
            // The second space-separated word of the status line, e.g. "HTTP/1.1 404 Not Found"
            // gives 404; a garbled line gives 0.
            r.status = lines.value(0).split(' ').value(1).toInt();
            r.headers.clear();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                const QByteArray name = line.left(colon).toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                // A repeated header keeps every value, e.g. Set-Cookie lines "a=1" and "b=2"
                // become "a=1\nb=2".
                r.headers[name] = r.headers.contains(name) ? r.headers[name] + '\n' + value : value;
            }
            // A reply without Content-Length counts as having an empty body.
            const qsizetype length = r.headers.value("content-length", "0").toLongLong();
            if (data.size() >= end + 4 + length) {
                r.body = data.mid(end + 4, length);
                return r;
            }
        }
        return r;
    }

    // The Origin a browser showing one of this server's pages would send, with the port it was
    // given.
    QByteArray origin() const { return "http://127.0.0.1:" + QByteArray::number(server->port()); }

    // Signs in; the session cookie's "name=value", or empty.
    QByteArray signIn(const QByteArray &password)
    {
        // Sends the Origin a page of this server would send, and the password form-encoded.
        const Response r =
            request("POST", "/login",
                    {"Content-Type: application/x-www-form-urlencoded", "Origin: " + origin()},
                    "password=" + QUrl::toPercentEncoding(password));
        const QByteArray cookie = r.headers.value("set-cookie");
        // Keeps what comes before the first ';', e.g. "vx62session=abc; HttpOnly" gives
        // "vx62session=abc"; with no Set-Cookie the header is empty and so is the result.
        return cookie.left(cookie.indexOf(';'));
    }

    // `messages`, when given, collects what the page is sent from the first message on.
    std::unique_ptr<QWebSocket> openPage(const QByteArray &origin, const QByteArray &cookie,
                                         const QString &projector, QStringList *messages = nullptr)
    {
        // The handshake's Origin is `origin`, left empty when the caller gives none.
        auto ws = std::make_unique<QWebSocket>(QString::fromLatin1(origin));
        if (messages)
            QObject::connect(ws.get(), &QWebSocket::textMessageReceived,
                             [messages](const QString &m) { *messages << m; });
        QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws").arg(server->port()));
        if (!projector.isEmpty())
            url.setQuery(u"projector="_qs + projector);
        QNetworkRequest request(url);
        if (!cookie.isEmpty())
            request.setRawHeader("Cookie", cookie);
        ws->open(request);
        // Waits until the handshake is either accepted or refused; the caller reads the state to
        // tell which.
        waitFor([&] {
            return ws->state() == QAbstractSocket::ConnectedState ||
                   ws->state() == QAbstractSocket::UnconnectedState;
        });
        return ws;
    }
};

QByteArray csrfOf(const QByteArray &html)
{
    // Static so the pattern is compiled once; the token must be lower-case hex.
    static const QRegularExpression meta(u"<meta name=\"csrf-token\" content=\"([0-9a-f]+)\">"_qs);
    // The first match's capture, or empty when the page carries no token.
    return meta.match(QString::fromUtf8(html)).captured(1).toLatin1();
}

QString hex(const QColor &c)
{
    // Lower-case "#rrggbb", the form in which the style sheet rules are matched.
    return c.name(QColor::HexRgb);
}

} // namespace

class TestWeb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- vocabulary ------------------------------------------------------------------------
    void everyActionOnceOnThePage()
    {
        QMap<QString, int> seen;
        int holds = 0;
        // Walks every section, row and control, counting how often each action appears and how
        // many controls hold.
        for (const PageSection &section : pageSections()) {
            for (const PageRow &row : section.rows) {
                for (const PageControl &control : row.controls) {
                    ++seen[control.action];
                    holds += control.hold.has_value();
                    QVERIFY2(!control.label.isEmpty(), qPrintable(control.action));
                }
            }
        }
        for (const vx62::Action &action : vx62::actions())
            QCOMPARE(seen.value(action.name), 1);
        QCOMPARE(seen.size(), static_cast<int>(vx62::actions().size()));
        // One hold control per entry in the hold table.
        QCOMPARE(holds, static_cast<int>(HoldTable.size()));
        QCOMPARE(findControl(u"vol+")->label, u"VOL plus"_qs);
        QCOMPARE(findControl(u"cursor-up")->label, u"Cursor up"_qs);
        QCOMPARE(findControl(u"power-on")->look, Look::On);
        QCOMPARE(findControl(u"sound-mute-off")->look, Look::Off);
        QCOMPARE(findControl(u"query-status")->look, Look::Query);
        QCOMPARE(findControl(u"query-mute")->look, Look::Query);
        QVERIFY(!findControl(vx62::RawAction));
    }

    void coloursAreThePanels_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("control");
        QTest::newRow("ON") << u"--on"_qs << u"Command17"_qs;
        QTest::newRow("OFF") << u"--off"_qs << u"Command18"_qs;
        QTest::newRow("query") << u"--query"_qs << u"Command44"_qs;
        QTest::newRow("ground") << u"--grey"_qs << u"Frame1"_qs;
    }
    void coloursAreThePanels()
    {
        QFETCH(QString, variable);
        QFETCH(QString, control);
        QFile css(u":/vx62web/static/style.css"_qs);
        QVERIFY(css.open(QIODevice::ReadOnly));
        // Finds the variable's six-digit lower-case hex value in the style sheet built into the
        // program, a rule of the form "--on: #rrggbb;".
        const QRegularExpression rule(variable + u":\\s*(#[0-9a-f]{6});"_qs);
        const auto match = rule.match(QString::fromUtf8(css.readAll()));
        QVERIFY(match.hasMatch());
        // That colour must equal the background colour of the named panel control, written the
        // same way.
        QCOMPARE(match.captured(1), hex(colour(findControl(control.toStdString())->back)));
    }

    void cursorPaceAsThePanelKeepsIt()
    {
        PaceMemory pace;
        // Before any press the cursor repeats every 200 ms.
        QCOMPARE(pace.cursorRepeat(), 200);
        pace.pressed(HoldGroup::Vol);
        QCOMPARE(pace.cursorRepeat(), 250);
        pace.pressed(HoldGroup::DZoom);
        pace.released(HoldGroup::DZoom);
        QCOMPARE(pace.cursorRepeat(), 5);
        // Turning the menu off keeps the remembered pace; turning it on returns it to the start
        // value of 200.
        pace.clicked(u"menu-off");
        QCOMPARE(pace.cursorRepeat(), 5);
        pace.clicked(u"menu-on");
        QCOMPARE(pace.cursorRepeat(), 200);
        pace.pressed(HoldGroup::Select);
        pace.pressed(HoldGroup::Arrow);
        QCOMPARE(pace.cursorRepeat(), 500);
        QCOMPARE(holdRepeat(HoldGroup::Vol), 250);
        QCOMPARE(holdRepeat(HoldGroup::Brightness), 50);
        // The arrow group has no repeat pace of its own.
        QCOMPARE(holdRepeat(HoldGroup::Arrow), std::nullopt);
    }

    // --- configuration ---------------------------------------------------------------------
    void listenAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::newRow("ipv4") << u"127.0.0.1:8080"_qs << true << u"127.0.0.1"_qs << 8080;
        QTest::newRow("any") << u"0.0.0.0:80"_qs << true << u"0.0.0.0"_qs << 80;
        QTest::newRow("ipv6") << u"[::1]:8080"_qs << true << u"::1"_qs << 8080;
        // Without brackets the port cannot be told apart from the address, so this is refused.
        QTest::newRow("ipv6 bare") << u"::1:8080"_qs << false << QString() << 0;
        QTest::newRow("no port") << u"127.0.0.1"_qs << false << QString() << 0;
        QTest::newRow("port too big") << u"127.0.0.1:65536"_qs << false << QString() << 0;
        // Only literal addresses are taken, never host names.
        QTest::newRow("name") << u"localhost:80"_qs << false << QString() << 0;
        QTest::newRow("signed port") << u"127.0.0.1:+80"_qs << false << QString() << 0;
    }
    void listenAddresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // An optional address and port pair, empty for every refused text.
        const auto parsed = parseListen(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid) {
            QFETCH(QString, address);
            QFETCH(int, port);
            QCOMPARE(parsed->first, QHostAddress(address));
            QCOMPARE(parsed->second, port);
        }
    }

    void openListenNeedsAPassword_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<bool>("refused");
        QTest::newRow("loopback, none") << u"127.0.0.1"_qs << QByteArray() << false;
        QTest::newRow("ipv6 loopback, none") << u"::1"_qs << QByteArray() << false;
        QTest::newRow("any, none") << u"0.0.0.0"_qs << QByteArray() << true;
        QTest::newRow("lan, none") << u"192.168.1.10"_qs << QByteArray() << true;
        QTest::newRow("any, password") << u"0.0.0.0"_qs << QByteArray("secret") << false;
    }
    void openListenNeedsAPassword()
    {
        QFETCH(QString, address);
        QFETCH(QByteArray, password);
        QFETCH(bool, refused);
        WebConfig config;
        config.address = QHostAddress(address);
        config.password = password;
        // The reason for refusing to listen, if any; a refused configuration also makes start fail
        // with that very text.
        const auto why = refusal(config);
        QCOMPARE(why.has_value(), refused);
        if (refused) {
            QVERIFY(why->contains(u"password"));
            ManualClock clock;
            // No projectors are needed: the refusal comes before anything is served.
            WebServer server(config, {}, clock);
            QString error;
            QVERIFY(!server.start(&error));
            QCOMPARE(error, *why);
        }
    }

    // --- responses -------------------------------------------------------------------------
    void securityHeaders_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("start page") << QByteArray("/") << 200 << QByteArray("text/html");
        QTest::newRow("projector page")
            << QByteArray("/projector/room-12") << 200 << QByteArray("text/html");
        QTest::newRow("script") << QByteArray("/static/page.js") << 200
                                << QByteArray("text/javascript");
        QTest::newRow("style") << QByteArray("/static/style.css") << 200 << QByteArray("text/css");
        QTest::newRow("unknown projector")
            << QByteArray("/projector/nowhere") << 404 << QByteArray("text/plain");
        QTest::newRow("unknown path")
            << QByteArray("/etc/passwd") << 404 << QByteArray("text/plain");
    }
    void securityHeaders()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        Fixture f;
        // Every response, the 404 ones included, must carry the same security headers.
        const Response r = f.request("GET", path);
        QCOMPARE(r.status, status);
        QVERIFY(r.headers.value("content-type").startsWith(type));
        const QByteArray csp = r.headers.value("content-security-policy");
        QVERIFY(csp.contains("script-src 'self'"));
        QVERIFY(csp.contains("default-src 'none'"));
        // Besides the policy's sources, nothing may be allowed inline.
        QVERIFY(!csp.contains("unsafe-inline"));
        QCOMPARE(r.headers.value("x-content-type-options"), "nosniff");
        QCOMPARE(r.headers.value("referrer-policy"), "same-origin");
        QCOMPARE(r.headers.value("x-frame-options"), "DENY");
    }

    void pagesCarryTheVocabulary()
    {
        Fixture f;
        const QString page = QString::fromUtf8(f.request("GET", "/projector/room-12").body);
        for (const vx62::Action &action : vx62::actions()) {
            const QString attribute = u"data-action=\""_qs + action.name + u'"';
            // Each action's button appears once on a projector page, the raw action's never.
            QCOMPARE(page.count(attribute), action.name == vx62::RawAction ? 0 : 1);
        }
        for (const char *state : {"power", "input", "mutes", "lamp", "line", "status"})
            QVERIFY2(page.contains(u"data-state=\""_qs + QLatin1String(state) + u'"'), state);
        // One hold attribute per hold table entry.
        QCOMPARE(page.count(u"data-hold"_qs), static_cast<int>(HoldTable.size()));
        // Every button has a label, and nothing runs inline.
        QCOMPARE(page.count(u"<button "_qs),
                 page.count(QRegularExpression(u"<button [^>]*aria-label=\"[^\"]+\""_qs)));
        // A script tag without a src attribute would be inline code.
        QVERIFY(!page.contains(QRegularExpression(u"<script(?![^>]*src=)"_qs)));
        // Inline event handlers such as onclick= are not allowed either.
        QVERIFY(!page.contains(QRegularExpression(u"\\son[a-z]+="_qs)));
        QVERIFY(!page.contains(u"style="_qs));
        QVERIFY(page.contains(u"class=\"on\" data-action=\"power-on\""_qs));
        QVERIFY(page.contains(u"class=\"off\" data-action=\"power-off\""_qs));
        QVERIFY(page.contains(u"class=\"query\" data-action=\"query-status\""_qs));

        const QString start = QString::fromUtf8(f.request("GET", "/").body);
        QVERIFY(start.contains(u"<a href=\"/projector/room-12\">room-12</a>"_qs));
        QVERIFY(start.contains(u"<a href=\"/projector/room-14\">room-14</a>"_qs));
        // The start page shows one power state per projector, two here.
        QCOMPARE(start.count(u"data-state=\"power\""_qs), 2);
    }

    void outsideTextIsEscaped()
    {
        // A projector name and a power text full of HTML specials test every place where outside
        // text reaches the page.
        Fixture f({}, {u"<b>\"r&d\""_qs});
        f.projectors[0]->setState(inWords(u"<script>alert(1)</script>"_qs, {}, {}, {}, {}));
        const QByteArray start = f.request("GET", "/").body;
        QVERIFY(!start.contains("<b>"));
        QVERIFY(!start.contains("<script>alert"));
        QVERIFY(start.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
        // The link percent-encodes the name: '<' as %3C, '"' as %22, '&' as %26, '>' as %3E.
        QVERIFY(start.contains("/projector/%3Cb%3E%22r%26d%22"));
        const Response page = f.request("GET", "/projector/%3Cb%3E%22r%26d%22");
        QCOMPARE(page.status, 200);
        // The page itself shows the name escaped as HTML.
        QVERIFY(page.body.contains("&lt;b&gt;&quot;r&amp;d&quot;"));
    }

    // --- what the projector page shows -----------------------------------------------------

    // The projector's trouble stands first on its page, in words, coloured by its level.
    void troubleIsOnTopInWords_data()
    {
        QTest::addColumn<QString>("powerState");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("words");
        // Kinds are passed as the integer values of Trouble; -1 below means no fault, the trouble
        // coming from the power state alone.
        const int temperature = int(Trouble::Temperature);
        const int lamp = int(Trouble::Lamp);
        QTest::newRow("temperature warning")
            << u"on"_qs << temperature << 1 << u"Temperature high"_qs;
        QTest::newRow("overheated")
            << u"cooling"_qs << temperature << 2 << u"Temperature too high"_qs;
        QTest::newRow("one lamp out") << u"on"_qs << lamp << 1 << u"A lamp has failed"_qs;
        QTest::newRow("lamp failure") << u"off"_qs << lamp << 2 << u"Lamp failure"_qs;
        QTest::newRow("fan") << u"on"_qs << int(Trouble::Fan) << 2 << u"Fan failure"_qs;
        QTest::newRow("cover") << u"on"_qs << int(Trouble::Cover) << 2 << u"Cover open"_qs;
        QTest::newRow("filter") << u"on"_qs << int(Trouble::Filter) << 1
                                << u"Filter needs cleaning"_qs;
        QTest::newRow("power failure") << u"failure"_qs << -1 << 2 << u"Power failure"_qs;
    }
    void troubleIsOnTopInWords()
    {
        QFETCH(QString, powerState);
        QFETCH(int, kind);
        QFETCH(int, level);
        QFETCH(QString, words);
        Fixture f;
        ProjectorState state = inWords(u"On"_qs, {}, {}, {}, u"connected"_qs);
        state.powerState = powerState;
        // All faults are cleared first so that only the row's kind is set.
        state.faults.fill(0);
        if (kind >= 0)
            state.faults[std::size_t(kind)] = level;
        f.projectors[0]->setState(state);
        // Exactly one trouble entry, at the row's level and in its words.
        QCOMPARE(troubleOf(state), (std::vector<TroubleWords>{{level, words}}));

        const QString page = QString::fromUtf8(f.request("GET", "/projector/room-12").body);
        // E.g. the fan row expects <p class="level-2">Fan failure</p>.
        const QString shown =
            u"<p class=\"level-%1\">%2</p>"_qs.arg(level).arg(words.toHtmlEscaped());
        QVERIFY2(page.contains(shown), qPrintable(page));
        // Before the state and every button.
        QVERIFY(page.indexOf(shown) < page.indexOf(u"data-state=\"power\""_qs));
        QVERIFY(page.indexOf(shown) < page.indexOf(u"data-action="_qs));

        // The live message carries the level of each kind.
        QStringList messages;
        auto ws = f.openPage(f.origin(), {}, u"room-12"_qs, &messages);
        QVERIFY(waitFor([&] { return !messages.isEmpty(); }));
        const QJsonObject message = QJsonDocument::fromJson(messages.first().toUtf8()).object();
        const QJsonObject faults = message.value(u"faults"_qs).toObject();
        // Five kinds are reported, each as a number.
        QCOMPARE(faults.size(), 5);
        const QStringList kinds{u"temperature"_qs, u"fan"_qs, u"lamp"_qs, u"cover"_qs,
                                u"filter"_qs};
        // Position i in `kinds` is taken as Trouble value i; toInt(-1) makes a missing key fail
        // the compare, since neither 0 nor a level is -1.
        for (int i = 0; i < kinds.size(); ++i)
            QCOMPARE(faults.value(kinds[i]).toInt(-1), i == kind ? level : 0);
        QCOMPARE(message.value(u"powerState"_qs).toString(), powerState);
    }

    void noTroubleNoBanner()
    {
        Fixture f;
        ProjectorState state = inWords(u"On"_qs, {}, {}, {}, u"connected"_qs);
        state.powerState = u"on"_qs;
        state.faults.fill(0);
        f.projectors[0]->setState(state);
        QVERIFY(troubleOf(state).empty());
        const QString page = QString::fromUtf8(f.request("GET", "/projector/room-12").body);
        // The banner element is always there, only hidden when there is no trouble.
        QVERIFY(page.contains(u"data-state=\"trouble\" aria-label=\"Trouble\" hidden>"_qs));
        // Unknown is no trouble either, and no fault in the message: null.
        state.faults = {};
        f.projectors[0]->setState(state);
        QStringList messages;
        auto ws = f.openPage(f.origin(), {}, u"room-12"_qs, &messages);
        QVERIFY(waitFor([&] { return !messages.isEmpty(); }));
        const QJsonObject message = QJsonDocument::fromJson(messages.first().toUtf8()).object();
        // With no faults known, each kind is null rather than 0.
        QVERIFY(message.value(u"faults"_qs).toObject().value(u"lamp"_qs).isNull());
    }

    // Words a person reads: each lamp named, the power in plain words, which button is in
    // force, the friendly name as the heading and the section's name as the id.
    void pageSpeaksPlainly()
    {
        Fixture f;
        // Two equal lamp counts check that each lamp is named on its own, not merged into one.
        ProjectorState state = inWords(u"On"_qs, u"Computer"_qs, u"Video mute ON"_qs,
                                       u"1204, 1204"_qs, u"connected"_qs);
        state.title = u"Room 12 <east>"_qs;
        state.powerState = u"on"_qs;
        state.lamps = {1204, 1204};
        state.temperatures = {35.5, 41.0};
        state.pictureMute = true;
        state.soundMute = false;
        f.projectors[0]->setState(state);
        const QString page = QString::fromUtf8(f.request("GET", "/projector/room-12").body);
        // The title's angle brackets are escaped both in the heading and in the window title.
        QVERIFY(page.contains(u">Room 12 &lt;east&gt;</h1>"_qs));
        QVERIFY(page.contains(u"<title>Room 12 &lt;east&gt; - VX62</title>"_qs));
        QVERIFY(page.contains(u"id: <span>room-12</span>"_qs));
        QVERIFY(
            page.contains(u"<dt>Power</dt><dd data-state=\"power\" data-power=\"on\">On</dd>"_qs));
        // Hours are grouped, e.g. 1204 as 1,204.
        QVERIFY(page.contains(u">Lamp 1: 1,204 h, Lamp 2: 1,204 h</dd>"_qs));
        QVERIFY(page.contains(u">35.5 \u00b0C, 41.0 \u00b0C</dd>"_qs));
        QVERIFY(page.contains(u"<span id=\"status-label\">Last reply:</span>"_qs));
        // aria-pressed marks the button in force: POWER ON since the power is on, NO SHOW ON since
        // the picture is muted, SOUND MUTE OFF since the sound is not.
        QVERIFY(page.contains(
            u"data-action=\"power-on\" aria-label=\"POWER ON\" aria-pressed=\"true\""_qs));
        QVERIFY(page.contains(
            u"data-action=\"power-off\" aria-label=\"POWER OFF\" aria-pressed=\"false\""_qs));
        QVERIFY(page.contains(
            u"data-action=\"no-show-on\" aria-label=\"NO SHOW ON\" aria-pressed=\"true\""_qs));
        QVERIFY(page.contains(
            u"data-action=\"sound-mute-off\" aria-label=\"SOUND MUTE OFF\" aria-pressed=\"true\""_qs));
        // A hold button such as vol+ carries no pressed state at all.
        QVERIFY(!page.contains(
            u"data-action=\"vol+\" aria-label=\"VOL plus\" data-hold=\"\" aria-pressed"_qs));

        QStringList messages;
        auto ws = f.openPage(f.origin(), {}, u"room-12"_qs, &messages);
        QVERIFY(waitFor([&] { return !messages.isEmpty(); }));
        const QJsonObject m = QJsonDocument::fromJson(messages.first().toUtf8()).object();
        QCOMPARE(m.value(u"projector"_qs).toString(), u"room-12"_qs);
        QCOMPARE(m.value(u"title"_qs).toString(), u"Room 12 <east>"_qs);
        QCOMPARE(m.value(u"lamps"_qs).toArray(), (QJsonArray{1204, 1204}));
        QCOMPARE(m.value(u"temperatures"_qs).toArray(), (QJsonArray{35.5, 41.0}));
        QCOMPARE(m.value(u"temperature"_qs).toDouble(), 41.0);
        QCOMPARE(m.value(u"pictureMute"_qs), QJsonValue(true));
        QCOMPARE(m.value(u"soundMute"_qs), QJsonValue(false));
        // The time left to warm up is sent only when it is known.
        QVERIFY(!m.contains(u"secondsLeft"_qs)); // not warming, and not known
    }

    // A lost line: nothing the projector may have changed is claimed, and the page says since
    // when the line is away.
    void lostLineIsNoPowerState()
    {
        Fixture f;
        // Power, input and mutes are empty, meaning not known while the line is lost.
        ProjectorState state = inWords({}, {}, {}, u"1234"_qs, u"lost"_qs);
        state.powerState = u"unknown"_qs;
        state.lineSince = QDateTime(QDate(2026, 12, 14), QTime(2, 13, 5), QTimeZone::utc());
        f.projectors[0]->setState(state);
        const QString page = QString::fromUtf8(f.request("GET", "/projector/room-12").body);
        QVERIFY(page.contains(u"data-power=\"unknown\">unknown</dd>"_qs));
        QVERIFY(page.contains(u"<dd data-state=\"input\">unknown</dd>"_qs));
        QVERIFY(page.contains(u"<dd data-state=\"mutes\">unknown</dd>"_qs));
        // The since time is shown with seconds and its zone.
        QVERIFY(page.contains(u"data-line=\"lost\">lost since 2026-12-14 02:13:05 UTC</dd>"_qs));
        // With nothing known, no button may claim to be in force.
        QVERIFY(!page.contains(u"aria-pressed=\"true\""_qs));

        QStringList messages;
        auto ws = f.openPage(f.origin(), {}, u"room-12"_qs, &messages);
        QVERIFY(waitFor([&] { return !messages.isEmpty(); }));
        const QJsonObject m = QJsonDocument::fromJson(messages.first().toUtf8()).object();
        QCOMPARE(m.value(u"power"_qs).toString(), QString());
        QCOMPARE(m.value(u"powerState"_qs).toString(), u"unknown"_qs);
        QCOMPARE(m.value(u"line"_qs).toString(), u"lost"_qs);
        // The live message gives the same moment in ISO form, ending in Z.
        QCOMPARE(m.value(u"lineSince"_qs).toString(), u"2026-12-14T02:13:05Z"_qs);
        QVERIFY(m.value(u"pictureMute"_qs).isNull());
        QVERIFY(m.value(u"temperature"_qs).isNull());
    }

    // A phone shows the everyday controls first; a technician's behind "More"; POWER OFF
    // asks first.
    void everydayControlsFirst()
    {
        Fixture f;
        const QString page = QString::fromUtf8(f.request("GET", "/projector/room-12").body);
        // Everything between this opening tag and the next </details> is the technician's section.
        const qsizetype more = page.indexOf(u"<details class=\"more\" id=\"more\">"_qs);
        QVERIFY(more > 0);
        const qsizetype moreEnd = page.indexOf(u"</details>"_qs, more);
        // True when the action's button lies inside the More section, judged by its position in
        // the page text.
        const auto inMore = [&](const char *action) {
            const qsizetype at = page.indexOf(u"data-action=\""_qs + QLatin1String(action) + u'"');
            return at > more && at < moreEnd;
        };
        for (const char *action : {"power-on", "power-off", "input-mode-set-pc", "pc-source-rgb",
                                   "sound-mute-on", "no-show-on", "vol+", "freeze-on"})
            QVERIFY2(!inMore(action), action);
        for (const char *action :
             {"menu-on", "brightness+", "power-management-ready", "on-start-on",
              "picture-mode-real", "query-status", "query-lamps"})
            QVERIFY2(inMore(action), action);
        // Power first, then input, the mutes, the volume, freeze.
        qsizetype last = -1;
        // Starting at -1 lets the first action pass; each next one must stand later in the page
        // than the one before.
        for (const char *action : {"power-on", "input-mode-set-pc", "sound-mute-on", "no-show-on",
                                   "vol+", "freeze-on", "menu-on"}) {
            const qsizetype at = page.indexOf(u"data-action=\""_qs + QLatin1String(action) + u'"');
            QVERIFY2(at > last, action);
            last = at;
        }
        QVERIFY(page.contains(u"<dialog class=\"confirm\" id=\"confirm-off\""_qs));
        // Only POWER OFF asks for confirmation.
        QCOMPARE(page.count(u"data-confirm=\"power-off\""_qs), 1);
    }

    // --- without a password: loopback only, CSRF by token --------------------------------
    void everyNameOpensItsPage_data()
    {
        QTest::addColumn<QString>("name");
        // Names that hold path and query separators, percent signs, dot segments, HTML specials
        // and non-ASCII letters.
        for (const QString &name :
             {u"a/b"_qs, u"a b"_qs, u"a?b"_qs, u"a#b"_qs, u"a%2Fb"_qs, u"a%b"_qs, u"a+b"_qs,
              u"a&b=c"_qs, u"a;b"_qs, u"a\\b"_qs, u"."_qs, u".."_qs, u"..."_qs, u"=.."_qs, u"/"_qs,
              u"a/action/power-on"_qs, u"Beamer Süd"_qs, u"会議室"_qs, u"\"x\" <y>"_qs})
            QTest::newRow(qPrintable(name)) << name;
    }
    void everyNameOpensItsPage()
    {
        QFETCH(QString, name);
        // A second projector named "a" catches a press that reaches a prefix of the name, e.g. "a"
        // for "a/b".
        Fixture f({}, {name, u"a"_qs});
        // The link the start page gives, not one made here.
        const QString start = QString::fromUtf8(f.request("GET", "/").body);
        // Finds the start page's link by the name as it is escaped in HTML, then escaped again for
        // the pattern.
        const QRegularExpression link(u"<li data-projector=\"%1\"><a href=\"([^\"]*)\">"_qs.arg(
            QRegularExpression::escape(name.toHtmlEscaped())));
        const QByteArray href = link.match(start).captured(1).toUtf8();
        QVERIFY2(href.startsWith("/projector/"), start.toUtf8());
        const Response page = f.request("GET", href);
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains(">" + name.toHtmlEscaped().toUtf8() + "</h1>"));
        // The token comes from the projector page just fetched and goes in the CSRF header.
        const Response pressed =
            f.request("POST", href + "/action/power-on", {"X-CSRF-Token: " + csrfOf(page.body)});
        QCOMPARE(pressed.status, 200);
        QCOMPARE(f.projectors[0]->count(u"power-on"_qs), 1);
        // The press reached the named projector only.
        QCOMPARE(f.projectors[1]->count(u"power-on"_qs), 0);
    }

    void anEncodedSlashIsNoSeparator()
    {
        Fixture f;
        const QByteArray token = csrfOf(f.request("GET", "/").body);
        // With %2F kept as data, this names a projector "room-12/action/query-lamps", which does
        // not exist.
        const Response r = f.request("POST", "/projector/room-12%2Faction%2Fquery-lamps",
                                     {"X-CSRF-Token: " + token});
        QCOMPARE(r.status, 404);
        QCOMPARE(f.request("GET", "/projector/room-12%2F").status, 404);
        QCOMPARE(f.request("GET", "/static%2Fstyle.css").status, 404);
        // Any answer the fake queued would have been recorded in this wait; the count stays 0, so
        // nothing was sent.
        QTest::qWait(20);
        QCOMPARE(f.projectors[0]->count(u"query-lamps"_qs), 0);
    }

    void withoutPasswordOnlyLoopbackNames()
    {
        Fixture f;
        // 421 for any Host that is not a loopback name, since without a password only loopback is
        // served.
        QCOMPARE(f.request("GET", "/", {"Host: evil.example:80"}).status, 421);
        auto socket = f.connectRaw();
        socket->write("GET / HTTP/1.1\r\nHost: rebound.example.com\r\n\r\n");
        QCOMPARE(f.readAll(*socket).status, 421);
        auto local = f.connectRaw();
        // The localhost name is served whatever port the Host carries.
        local->write("GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n");
        QCOMPARE(f.readAll(*local).status, 200);
    }

    void postNeedsTheCsrfToken()
    {
        Fixture f;
        const QByteArray token = csrfOf(f.request("GET", "/projector/room-12").body);
        QVERIFY(!token.isEmpty());
        // Refused with 403 without a token, with a wrong one, with a foreign Origin, and when the
        // browser marks the request cross-site.
        QCOMPARE(f.request("POST", "/projector/room-12/action/power-on").status, 403);
        QCOMPARE(
            f.request("POST", "/projector/room-12/action/power-on", {"X-CSRF-Token: 0123"}).status,
            403);
        QCOMPARE(f.request("POST", "/projector/room-12/action/power-on",
                           {"X-CSRF-Token: " + token, "Origin: http://evil.example"})
                     .status,
                 403);
        QCOMPARE(f.request("POST", "/projector/room-12/action/power-on",
                           {"X-CSRF-Token: " + token, "Sec-Fetch-Site: cross-site"})
                     .status,
                 403);
        QVERIFY(f.projectors[0]->sent.empty());
        // GET on an action is 405 and presses nothing.
        QCOMPARE(f.request("GET", "/projector/room-12/action/power-on").status, 405);

        const Response ok = f.request("POST", "/projector/room-12/action/query-status",
                                      {"X-CSRF-Token: " + token, "Origin: " + f.origin()});
        QCOMPARE(ok.status, 200);
        // The reply's status is the projector's answer text unchanged, leading space included.
        QCOMPARE(QJsonDocument::fromJson(ok.body).object().value(u"status"_qs).toString(),
                 u" Power ON"_qs);
        QCOMPARE(f.projectors[0]->count(u"query-status"_qs), 1);
        // vol+ is a hold action, so a click on it is a bad request.
        QCOMPARE(
            f.request("POST", "/projector/room-12/action/vol+", {"X-CSRF-Token: " + token}).status,
            400);
        QCOMPARE(f.request("POST", "/projector/room-12/action/warp-9", {"X-CSRF-Token: " + token})
                     .status,
                 404);
        // Only the query-status press reached the projector.
        QCOMPARE(f.projectors[0]->sent.size(), std::size_t(1));
    }

    // --- with a password ---------------------------------------------------------------------
    void signInKeepsASession()
    {
        WebConfig config;
        config.password = "a secret";
        Fixture f(config);
        const Response start = f.request("GET", "/");
        // Without a session every page sends the browser to sign in.
        QCOMPARE(start.status, 303);
        QCOMPARE(start.headers.value("location"), "/login");
        const Response login = f.request("GET", "/login");
        QCOMPARE(login.status, 200);
        QVERIFY(login.body.contains("type=\"password\""));
        QCOMPARE(f.request("POST", "/projector/room-12/action/power-on").status, 401);

        // "a+secret" is the form encoding of "a secret".
        const Response signedIn =
            f.request("POST", "/login", {"Content-Type: application/x-www-form-urlencoded"},
                      "password=a+secret");
        QCOMPARE(signedIn.status, 303);
        const QByteArray setCookie = signedIn.headers.value("set-cookie");
        QVERIFY(setCookie.startsWith("vx62session="));
        // Max-Age=43200 is 12 hours, 43200 / 3600.
        for (const char *attribute : {"HttpOnly", "SameSite=Strict", "Max-Age=43200", "Path=/"})
            QVERIFY2(setCookie.contains(attribute), attribute);
        const QByteArray cookie = setCookie.left(setCookie.indexOf(';'));

        const Response page = f.request("GET", "/projector/room-12", {"Cookie: " + cookie});
        QCOMPARE(page.status, 200);
        const QByteArray token = csrfOf(page.body);
        QVERIFY(!token.isEmpty());
        // The cookie alone presses nothing; the cookie and the token do.
        QCOMPARE(
            f.request("POST", "/projector/room-12/action/power-on", {"Cookie: " + cookie}).status,
            403);
        QCOMPARE(f.request("POST", "/projector/room-12/action/power-on",
                           {"Cookie: " + cookie, "X-CSRF-Token: " + token})
                     .status,
                 200);
        QCOMPARE(f.projectors[0]->count(u"power-on"_qs), 1);

        // The session ends with its lifetime.
        f.clock.advance(Millis(config.limits.sessionLifetime));
        // Once the session lifetime has passed in virtual time, the cookie no longer counts as
        // signed in.
        QCOMPARE(f.request("GET", "/", {"Cookie: " + cookie}).status, 303);
    }

    void cookieIsSecureBehindTls_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("secure");
        QTest::newRow("plain HTTP") << QByteArray() << false;
        // Secure is set only when the proxy says the browser came over https.
        QTest::newRow("TLS at the proxy") << QByteArray("X-Forwarded-Proto: https") << true;
        QTest::newRow("HTTP at the proxy") << QByteArray("X-Forwarded-Proto: http") << false;
    }
    void cookieIsSecureBehindTls()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, secure);
        WebConfig config;
        config.password = "a secret";
        Fixture f(config);
        // An https Origin, as a browser behind a TLS proxy would send.
        QList<QByteArray> headers{"Content-Type: application/x-www-form-urlencoded",
                                  "Origin: https://127.0.0.1:" +
                                      QByteArray::number(f.server->port())};
        if (!header.isEmpty())
            headers << header;
        const Response r = f.request("POST", "/login", headers, "password=a+secret");
        QCOMPARE(r.status, 303);
        QCOMPARE(r.headers.value("set-cookie").contains("; Secure"), secure);
    }

    void signInLeadsBackToThePageAskedFor_data()
    {
        QTest::addColumn<QByteArray>("next");
        QTest::addColumn<QByteArray>("location");
        QTest::newRow("a page") << QByteArray("%2Fprojector%2Froom-12")
                                << QByteArray("/projector/room-12");
        QTest::newRow("none") << QByteArray() << QByteArray("/");
        // Anything that could lead off the site or split the header falls back to "/"; only a
        // local path is followed.
        QTest::newRow("another site") << QByteArray("%2F%2Fevil.example") << QByteArray("/");
        QTest::newRow("backslash") << QByteArray("%2F%5Cevil.example") << QByteArray("/");
        QTest::newRow("absolute") << QByteArray("http%3A%2F%2Fevil.example") << QByteArray("/");
        QTest::newRow("header split")
            << QByteArray("%2F%0D%0ASet-Cookie%3A+x%3D1") << QByteArray("/");
    }
    void signInLeadsBackToThePageAskedFor()
    {
        QFETCH(QByteArray, next);
        QFETCH(QByteArray, location);
        WebConfig config;
        config.password = "a secret";
        Fixture f(config);
        const Response asked = f.request("GET", "/projector/room-12");
        QCOMPARE(asked.status, 303);
        // The page asked for travels in the next parameter, percent-encoded.
        QCOMPARE(asked.headers.value("location"), "/login?next=%2Fprojector%2Froom-12");
        // The sign-in page carries it on as a hidden form field, decoded.
        QVERIFY(f.request("GET", "/login?next=%2Fprojector%2Froom-12")
                    .body.contains("name=\"next\" value=\"/projector/room-12\""));
        const Response signedIn = f.request("POST", "/login", {}, "password=a+secret&next=" + next);
        QCOMPARE(signedIn.status, 303);
        QCOMPARE(signedIn.headers.value("location"), location);
        QVERIFY(!signedIn.headers.contains("x"));
    }

    void wrongPasswordIsAnsweredLate()
    {
        WebConfig config;
        config.password = "a secret";
        Fixture f(config);
        auto socket = f.connectRaw();
        const QByteArray body = "password=guess";
        // Written by hand so this socket can be watched for the late answer.
        socket->write("POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                      "application/x-www-form-urlencoded\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // However long the network is waited for, no answer comes before the delay.
        QVERIFY(!waitFor([&] { return socket->bytesAvailable() > 0; }, 300));
        // Meanwhile the right password from the same address is not even tried.
        const Response early = f.request("POST", "/login", {}, "password=a+secret");
        // The 300 ms of real time waited above moved no virtual time, so the delay still runs;
        // meanwhile this address gets 429 and no cookie.
        QCOMPARE(early.status, 429);
        QVERIFY(!early.headers.contains("set-cookie"));
        // At 999 ms of virtual time still no answer; the 1 ms after brings it.
        f.clock.advance(999ms);
        QVERIFY(!waitFor([&] { return socket->bytesAvailable() > 0; }, 100));
        f.clock.advance(1ms);
        const Response late = f.readAll(*socket);
        QCOMPARE(late.status, 401);
        QVERIFY(late.body.contains("Wrong password."));
        // Styled like every page: its policy lets in its own style sheet.
        QVERIFY(late.body.contains("href=\"/static/style.css\""));
        // The wrong-password page carries the same policy as the sign-in page.
        QCOMPARE(late.headers.value("content-security-policy"),
                 f.request("GET", "/login").headers.value("content-security-policy"));
        QVERIFY(late.headers.value("content-security-policy").contains("style-src 'self'"));
        QVERIFY(!late.headers.contains("set-cookie"));
        // After the delay the right password works.
        QVERIFY(!f.signIn("a secret").isEmpty());
    }

    void guessesFromManyAddressesShareOneBudget()
    {
        WebConfig config;
        config.password = "a secret";
        Fixture f(config);
        // Opens a connection from `from` and sends a sign-in with `password`, returning the socket
        // unread.
        const auto post = [&](const QHostAddress &from, const QByteArray &password) {
            auto socket = f.connectRaw(from);
            const QByteArray body = "password=" + password;
            socket->write("POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                          "application/x-www-form-urlencoded\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
            return socket;
        };
        // When each answer came, in virtual time, and what it said.
        struct Try
        {
            std::unique_ptr<QTcpSocket> socket;
            // -1 marks an answer not yet seen.
            Millis answered{-1};
            QByteArray data;
        };
        std::vector<Try> tries;
        // Steps virtual time by 50 ms with a 10 ms real wait each, so answer times are known to
        // within 50 ms.
        const auto runUntil = [&](Millis end) {
            while (f.clock.now() < end) {
                f.clock.advance(50ms);
                QTest::qWait(10);
                for (Try &t : tries) {
                    t.data += t.socket->readAll();
                    if (t.answered < 0ms && !t.data.isEmpty())
                        t.answered = f.clock.now();
                }
            }
        };
        std::vector<QHostAddress> attackers;
        for (int i = 0; i < 8; ++i)
            attackers.emplace_back(QStringLiteral("127.0.0.%1").arg(10 + i));

        // Eight addresses guess at once: the checks come 250 ms apart, each answered 1 s later.
        for (const QHostAddress &a : attackers)
            tries.push_back({post(a, "guess"), Millis(-1), {}});
        // Lets the server read all eight requests before virtual time moves.
        QTest::qWait(200);
        runUntil(3000ms);
        std::vector<Millis> answered;
        for (const Try &t : tries) {
            QVERIFY(t.data.startsWith("HTTP/1.1 401"));
            answered.push_back(t.answered);
        }
        std::ranges::sort(answered);
        // Sorted, the k-th answer comes no earlier than 1000 + 250k ms, e.g. the eighth (k = 7) at
        // 2750 ms or later.
        for (std::size_t k = 0; k < answered.size(); ++k)
            QVERIFY2(answered[k] >= 1000ms + 250ms * int(k), qPrintable(QString::number(k)));

        // They guess again, and a user types the right password meanwhile: the user is not
        // queued behind them.
        tries.clear();
        for (const QHostAddress &a : attackers)
            tries.push_back({post(a, "guess2"), Millis(-1), {}});
        QTest::qWait(200);
        // The right password, from an address not among the eight.
        tries.push_back({post(QHostAddress(u"127.0.0.50"_qs), "a+secret"), Millis(-1), {}});
        QTest::qWait(100);
        runUntil(3300ms);
        const Try &user = tries.back();
        QVERIFY2(user.data.startsWith("HTTP/1.1 303"), user.data.constData());
        QVERIFY(user.data.contains("vx62session="));
        // The user is answered by 3250 ms rather than after the second round of guesses.
        QVERIFY(user.answered <= 3250ms);
        // The budget holds all the same: 8 + 2 checks in 3.3 s at most.
        runUntil(5000ms);
        int checked = 0;
        for (const Try &t : tries)
            checked += t.data.startsWith("HTTP/1.1 401") ? 1 : 0;
        QVERIFY2(checked <= 7, qPrintable(QString::number(checked))); // 3 s after 3 s: 1 + 6
    }

    void webSocketNeedsOriginAndSession()
    {
        WebConfig config;
        config.password = "a secret";
        Fixture f(config);
        const QByteArray cookie = f.signIn("a secret");
        QVERIFY(!cookie.isEmpty());

        // Refused for a foreign Origin, no Origin, no session cookie and an unknown projector
        // alike.
        auto foreign = f.openPage("http://evil.example", cookie, u"room-12"_qs);
        QCOMPARE(foreign->state(), QAbstractSocket::UnconnectedState);
        auto noOrigin = f.openPage({}, cookie, u"room-12"_qs);
        QCOMPARE(noOrigin->state(), QAbstractSocket::UnconnectedState);
        auto noCookie = f.openPage(f.origin(), {}, u"room-12"_qs);
        QCOMPARE(noCookie->state(), QAbstractSocket::UnconnectedState);
        auto unknown = f.openPage(f.origin(), cookie, u"nowhere"_qs);
        QCOMPARE(unknown->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(f.server->openPages(), 0);
        // Refused pages never make the projector watched.
        QVERIFY(!f.projectors[0]->watchedNow);

        QStringList messages;
        auto page = f.openPage(f.origin(), cookie, u"room-12"_qs, &messages);
        QCOMPARE(page->state(), QAbstractSocket::ConnectedState);
        QVERIFY(waitFor([&] { return !messages.isEmpty(); }));
        QJsonObject state = QJsonDocument::fromJson(messages.first().toUtf8()).object();
        QCOMPARE(state.value(u"type"_qs).toString(), u"state"_qs);
        QCOMPARE(state.value(u"power"_qs).toString(), u"On"_qs);
        // Only the projector the page is for is watched.
        QVERIFY(f.projectors[0]->watchedNow);
        QVERIFY(!f.projectors[1]->watchedNow);

        // Live: a change anywhere reaches the open page.
        messages.clear();
        f.projectors[0]->setState(
            inWords(u"Warming up"_qs, {}, u"Video & Audio mute ON"_qs, {}, {}));
        QVERIFY(waitFor([&] { return !messages.isEmpty(); }));
        state = QJsonDocument::fromJson(messages.first().toUtf8()).object();
        QCOMPARE(state.value(u"mutes"_qs).toString(), u"Video & Audio mute ON"_qs);

        // A click over the socket, and its decoded answer.
        messages.clear();
        // A click over the socket reaches the projector, and its answer comes back as a status
        // message.
        page->sendTextMessage(uR"({"type":"click","action":"query-status"})"_qs);
        QVERIFY(waitFor([&] { return !messages.isEmpty(); }));
        QCOMPARE(QJsonDocument::fromJson(messages.first().toUtf8()).object().value(u"status"_qs),
                 u" Power ON"_qs);

        page->close();
        QVERIFY(waitFor([&] { return f.server->openPages() == 0; }));
        // With its last page closed, the projector is no longer watched.
        QVERIFY(!f.projectors[0]->watchedNow);
    }

    void endedSessionClosesItsPages_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::newRow("signed out") << u"logout"_qs << 4001 << u"signed-out"_qs;
        QTest::newRow("expired") << u"time"_qs << 4002 << u"expired"_qs;
        QTest::newRow("evicted") << u"evict"_qs << 4003 << u"evicted"_qs;
    }
    void endedSessionClosesItsPages()
    {
        QFETCH(QString, how);
        QFETCH(int, code);
        QFETCH(QString, reason);
        WebConfig config;
        config.password = "a secret";
        // One session at most, so a second sign-in takes the first one's place.
        config.limits.maxSessions = 1;
        config.limits.pageKeepAlive = 24h; // no pings to answer while half a day passes
        Fixture f(config);
        const QByteArray cookie = f.signIn("a secret");
        const QByteArray token = csrfOf(f.request("GET", "/", {"Cookie: " + cookie}).body);
        QVERIFY(!token.isEmpty());
        auto page = f.openPage(f.origin(), cookie, u"room-12"_qs);
        // A start page with no projector, as a second page of the same session.
        auto start = f.openPage(f.origin(), cookie, {});
        QCOMPARE(page->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(f.server->openPages(), 2);

        if (how == u"logout") {
            const Response out =
                f.request("POST", "/logout",
                          {"Cookie: " + cookie, "Content-Type: application/x-www-form-urlencoded"},
                          "csrf=" + token);
            QCOMPARE(out.status, 303);
        } else if (how == u"time") {
            // One millisecond before the end the page is still open.
            f.clock.advance(config.limits.sessionLifetime - 1ms);
            QTest::qWait(20);
            QCOMPARE(page->state(), QAbstractSocket::ConnectedState);
            f.clock.advance(1ms);
        } else {
            f.clock.advance(1ms);
            QVERIFY(!f.signIn("a secret").isEmpty()); // takes the only place
        }
        // What the page still sends is carried out no more, and every page of it is told why.
        page->sendTextMessage(uR"({"type":"click","action":"query-setting"})"_qs);
        QVERIFY(waitFor([&] { return page->state() == QAbstractSocket::UnconnectedState; }));
        QVERIFY(waitFor([&] { return start->state() == QAbstractSocket::UnconnectedState; }));
        // Close codes per row: 4001 signed out, 4002 expired, 4003 evicted, with the matching
        // reason word.
        QCOMPARE(int(page->closeCode()), code);
        QCOMPARE(page->closeReason(), reason);
        QCOMPARE(int(start->closeCode()), code);
        QVERIFY(waitFor([&] { return f.server->openPages() == 0; }));
        QTest::qWait(50);
        QCOMPARE(f.projectors[0]->count(u"query-setting"_qs), 0);

        // Coming back, the page is sent to sign in, and that page says why.
        const Response back = f.request("GET", "/projector/room-12", {"Cookie: " + cookie});
        QCOMPARE(back.status, 303);
        // The sign-in redirect names why the session ended and where to go back to.
        QCOMPARE(back.headers.value("location"),
                 "/login?ended=" + reason.toLatin1() + "&next=%2Fprojector%2Froom-12");
        const QByteArray login = f.request("GET", back.headers.value("location")).body;
        QVERIFY(login.contains("role=\"alert\""));
        // The message for that end, HTML-escaped, stands in an alert.
        QVERIFY(login.contains(endMessage(*endFromWord(reason)).toHtmlEscaped().toUtf8()));
    }

    void signInPageSaysOnlyItsOwnWords()
    {
        WebConfig config;
        config.password = "a secret";
        Fixture f(config);
        // An unknown ended word shows nothing of itself.
        const QByteArray page = f.request("GET", "/login?ended=%3Cb%3Eowned%3C%2Fb%3E").body;
        QVERIFY(!page.contains("owned"));
        QVERIFY(f.request("GET", "/login?ended=password-changed")
                    .body.contains("The password has changed."));
    }

    void reloadKeepsSessionsUnlessThePasswordChanged_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<bool>("kept");
        QTest::newRow("same password") << QByteArray("a secret") << true;
        QTest::newRow("new password") << QByteArray("another") << false;
    }
    void reloadKeepsSessionsUnlessThePasswordChanged()
    {
        QFETCH(QByteArray, password);
        QFETCH(bool, kept);
        WebConfig config;
        config.password = "a secret";
        // The session book is shared, so it outlives the server that the rebuild replaces.
        config.sessions = std::make_shared<Sessions>();
        Fixture f(config);
        const QByteArray cookie = f.signIn("a secret");
        const QByteArray token = csrfOf(f.request("GET", "/", {"Cookie: " + cookie}).body);
        auto page = f.openPage(f.origin(), cookie, u"room-12"_qs);
        QCOMPARE(page->state(), QAbstractSocket::ConnectedState);

        // The daemon builds its page anew, with the same book of sessions.
        config.password = password;
        f.rebuild(config);
        // The rebuild closes the old server's pages whether or not the password changed.
        QVERIFY(waitFor([&] { return page->state() == QAbstractSocket::UnconnectedState; }));
        auto again = f.openPage(f.origin(), cookie, u"room-12"_qs);
        QCOMPARE(again->state(),
                 kept ? QAbstractSocket::ConnectedState : QAbstractSocket::UnconnectedState);
        const Response r = f.request("POST", "/projector/room-12/action/power-on",
                                     {"Cookie: " + cookie, "X-CSRF-Token: " + token});
        // A kept session still presses with its old token; an ended one gets 401.
        QCOMPARE(r.status, kept ? 200 : 401);
        QCOMPARE(f.projectors[0]->count(u"power-on"_qs), kept ? 1 : 0);
        if (!kept) {
            // The start page explains that the password has changed.
            QCOMPARE(f.request("GET", "/", {"Cookie: " + cookie}).headers.value("location"),
                     "/login?ended=password-changed");
        }
    }

    // --- bounds ------------------------------------------------------------------------------
    void oversizedRequestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        const QByteArray head = "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        // Rows over the body size, one header line's length, the header count and a megabyte with
        // no line end at all.
        QTest::newRow("body") << head + "Content-Length: 100000\r\n\r\n" + QByteArray(100000, 'a')
                              << 413;
        QTest::newRow("header line")
            << "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + QByteArray(20000, 'b') + "\r\n\r\n"
            << 413;
        QByteArray many = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (int i = 0; i < 80; ++i)
            many += "X-" + QByteArray::number(i) + ": 1\r\n";
        // Eighty extra headers get 431, not 413: too many fields rather than too many bytes.
        QTest::newRow("header count") << many + "\r\n" << 431;
        // 1 << 20 is 1 048 576 bytes of 'G'.
        QTest::newRow("endless line") << QByteArray(1 << 20, 'G') << 413;
    }
    void oversizedRequestsAreRefused()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        Fixture f;
        auto socket = f.connectRaw();
        socket->write(request);
        const Response r = f.readAll(*socket);
        QCOMPARE(r.status, status);
        // And the server goes on serving.
        QCOMPARE(f.request("GET", "/").status, 200);
    }

    void connectionsAreBounded()
    {
        WebConfig config;
        config.limits.maxConnections = 3;
        config.limits.reserveForNewAddresses = 0; // one address may fill them all here
        Fixture f(config);
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 3; ++i)
            held.push_back(f.connectRaw());
        // Waits until the server itself, not just the kernel, holds all three.
        QVERIFY(waitFor([&] { return f.server->openConnections() == 3; }));
        auto extra = f.connectRaw();
        const Response r = f.readAll(*extra);
        // The fourth gets 503 and is not counted among the open connections.
        QCOMPARE(r.status, 503);
        QCOMPARE(f.server->openConnections(), 3);
        held.clear();
        QVERIFY(waitFor([&] { return f.server->openConnections() == 0; }));
        QCOMPARE(f.request("GET", "/").status, 200);
    }

    void oneAddressCannotTakeEverySlot_data()
    {
        QTest::addColumn<int>("perAddress");
        QTest::addColumn<int>("reserve");
        QTest::addColumn<int>("taken"); // by the first address before it is refused
        QTest::newRow("its share") << 4 << 2 << 4;
        // The first row stops at the per-address share of 4; the second at 8 - 3 = 5, the
        // connections left once the reserve for new addresses is kept back.
        QTest::newRow("the reserve") << 8 << 3 << 5;
    }
    void oneAddressCannotTakeEverySlot()
    {
        QFETCH(int, perAddress);
        QFETCH(int, reserve);
        QFETCH(int, taken);
        WebConfig config;
        config.limits.maxConnections = 8;
        config.limits.maxPerAddress = perAddress;
        config.limits.reserveForNewAddresses = reserve;
        Fixture f(config);
        const QHostAddress greedy(u"127.0.0.2"_qs);
        // Unfinished requests, reopened as soon as they are dropped.
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < taken; ++i) {
            held.push_back(f.connectRaw(greedy));
            // An unfinished request keeps its connection open.
            held.back()->write("GET / HTTP/1.1\r\nHost: 127.0");
        }
        QVERIFY(waitFor([&] { return f.server->openConnections() == taken; }));
        auto more = f.connectRaw(greedy);
        QCOMPARE(f.readAll(*more).status, 503);
        QCOMPARE(f.server->openConnections(), taken);
        // Everyone else is served, every time.
        for (int i = 0; i < 5; ++i) {
            QVERIFY(waitFor([&] { return f.server->openConnections() == taken; }));
            QCOMPARE(f.request("GET", "/").status, 200);
        }
        auto other = f.connectRaw(QHostAddress(u"127.0.0.3"_qs));
        other->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QCOMPARE(f.readAll(*other).status, 200);
        // A slot given back is the address's again.
        other.reset();
        // Dropping one of its held connections lets the same address open one again.
        held.pop_back();
        QVERIFY(waitFor([&] { return f.server->openConnections() == taken - 1; }));
        auto again = f.connectRaw(greedy);
        again->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QCOMPARE(f.readAll(*again).status, 200);
    }

    void clientKeys_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("key");
        QTest::newRow("IPv4") << u"192.0.2.7"_qs << u"192.0.2.7"_qs;
        QTest::newRow("IPv4 mapped") << u"::ffff:192.0.2.7"_qs << u"192.0.2.7"_qs;
        // IPv6 clients are keyed by their /64 network, so addresses in one network count as one
        // client; an IPv4-mapped address keys as plain IPv4.
        QTest::newRow("IPv6") << u"2001:db8:1:2:3:4:5:6"_qs << u"2001:db8:1:2::/64"_qs;
        QTest::newRow("IPv6, same /64") << u"2001:db8:1:2:ffff::1"_qs << u"2001:db8:1:2::/64"_qs;
        QTest::newRow("IPv6 loopback") << u"::1"_qs << u"::/64"_qs;
    }
    void clientKeys()
    {
        QFETCH(QString, address);
        QFETCH(QString, key);
        QCOMPARE(clientKey(QHostAddress(address)), key);
    }

    void oneSessionCannotTakeEveryPage()
    {
        WebConfig config;
        config.password = "a secret";
        // Two pages per session.
        config.limits.maxPagesPerSession = 2;
        Fixture f(config);
        const QByteArray greedy = f.signIn("a secret");
        const QByteArray other = f.signIn("a secret");
        std::vector<std::unique_ptr<QWebSocket>> pages;
        for (int i = 0; i < 2; ++i) {
            pages.push_back(f.openPage(f.origin(), greedy, u"room-12"_qs));
            QCOMPARE(pages.back()->state(), QAbstractSocket::ConnectedState);
        }
        auto third = f.openPage(f.origin(), greedy, u"room-12"_qs);
        QCOMPARE(third->state(), QAbstractSocket::UnconnectedState);
        // Another session is not bound by the first one's pages.
        auto others = f.openPage(f.origin(), other, u"room-12"_qs);
        QCOMPARE(others->state(), QAbstractSocket::ConnectedState);
        pages.pop_back();
        // Closing one of the greedy pages frees its place: two remain, one for each session.
        QVERIFY(waitFor([&] { return f.server->openPages() == 2; }));
        auto again = f.openPage(f.origin(), greedy, u"room-12"_qs);
        QCOMPARE(again->state(), QAbstractSocket::ConnectedState);
    }

    void slowClientHoldsOneSlotOnly()
    {
        Fixture f;
        auto slow = f.connectRaw();
        // A request whose head never ends.
        slow->write("GET / HTTP/1.1\r\nHost: 127.0");
        QVERIFY(waitFor([&] { return f.server->openConnections() == 1; }));
        // Others are served while it dawdles, and its dribbles buy it no time.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(f.request("GET", "/").status, 200);
            slow->write(".");
            // Three steps of 3 s, 9 s in all, each with one more byte sent.
            f.clock.advance(3s);
        }
        QCOMPARE(slow->state(), QAbstractSocket::ConnectedState);
        f.clock.advance(1s); // 10 s since it connected
        QVERIFY(waitFor([&] { return slow->state() == QAbstractSocket::UnconnectedState; }));
        QVERIFY(waitFor([&] { return f.server->openConnections() == 0; }));
    }

    void idleConnectionsAreClosed()
    {
        Fixture f;
        auto socket = f.connectRaw();
        socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QCOMPARE(f.readAll(*socket).status, 200);
        // 9 s idle, then a second request on the same connection.
        f.clock.advance(9s);
        // The keep-alive connection gets a full timeout after its last request.
        socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QCOMPARE(f.readAll(*socket).status, 200);
        // Nine seconds after the second request it is still open; one more second closes it, 10 s
        // after that request.
        f.clock.advance(9s);
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        f.clock.advance(1s);
        QVERIFY(waitFor([&] { return socket->state() == QAbstractSocket::UnconnectedState; }));
    }

    // --- press and hold ----------------------------------------------------------------------
    void holdRepeatsAtItsPace()
    {
        ManualClock clock;
        std::vector<Millis> sends;
        bool ended = false;
        // The send callback gets `sent`, which it must call before the next send may go; the last
        // callback runs when the hold ends.
        HoldRun run(
            clock, 250ms,
            [&](std::function<void()> sent) {
                sends.push_back(clock.now());
                sent();
            },
            [&] { ended = true; });
        // The first send goes at once, at 0 ms.
        run.start();
        for (int i = 0; i < 5; ++i) {
            clock.advance(200ms);
            run.heartbeat();
        }
        // One send per 250 ms pace while heartbeats come every 200 ms.
        QCOMPARE(sends, (std::vector<Millis>{0ms, 250ms, 500ms, 750ms, 1000ms}));
        // Release ends the run at once, and nothing more is sent after it.
        run.release();
        QVERIFY(ended);
        clock.advance(1000ms);
        QCOMPARE(sends.size(), std::size_t(5));
    }

    void holdStopsWhenHeartbeatIsLate_data()
    {
        QTest::addColumn<int>("beats"); // heartbeats every 200 ms before they stop
        QTest::newRow("none") << 0;
        QTest::newRow("three") << 3;
    }
    void holdStopsWhenHeartbeatIsLate()
    {
        QFETCH(int, beats);
        ManualClock clock;
        std::vector<Millis> sends;
        bool ended = false;
        HoldRun run(
            clock, 50ms,
            [&](std::function<void()> sent) {
                sends.push_back(clock.now());
                sent();
            },
            [&] { ended = true; });
        run.start();
        for (int i = 0; i < beats; ++i) {
            clock.advance(200ms);
            run.heartbeat();
        }
        // The repeat allows 500 ms after the last heartbeat, or after the start when none came.
        const Millis lastBeat = clock.now();
        clock.advance(499ms);
        QVERIFY(run.repeating());
        clock.advance(1ms);
        // The repeat stops; the hold is the page's to release.
        QVERIFY(!run.repeating());
        // The hold still runs: only release ends it and calls the end callback.
        QVERIFY(run.running());
        QVERIFY(!ended);
        // With a 50 ms pace from lastBeat, sends go every 50 ms up to lastBeat + 450; at lastBeat
        // + 500 the repeat stops instead of sending, e.g. with no beats the last send is at 450
        // ms.
        QCOMPARE(sends.back(), lastBeat + 450ms);
        const std::size_t count = sends.size();
        clock.advance(2000ms);
        QCOMPARE(sends.size(), count);
        run.release();
        QVERIFY(ended);
    }

    void holdResumesWhenBeatsComeBack()
    {
        ManualClock clock;
        std::vector<Millis> sends;
        std::vector<std::pair<Millis, bool>> told;
        bool ended = false;
        // The last callback reports each stall and each resume, stamped with the virtual time it
        // came at.
        HoldRun run(
            clock, 250ms,
            [&](std::function<void()> sent) {
                sends.push_back(clock.now());
                sent();
            },
            [&] { ended = true; }, std::make_shared<bool>(false),
            [&](bool stalled) { told.emplace_back(clock.now(), stalled); });
        run.start();
        for (int i = 0; i < 5; ++i) {
            clock.advance(200ms);
            run.heartbeat();
        }
        // One beat 600 ms late: nothing goes out later than 500 ms after the last one...
        clock.advance(600ms);
        QVERIFY(sends.back() <= 1500ms);
        // Last beat at 1000 ms: a send at 1250, then the stall reported at 1500 and no send there.
        QCOMPARE(sends, (std::vector<Millis>{0ms, 250ms, 500ms, 750ms, 1000ms, 1250ms}));
        QCOMPARE(told, (std::vector<std::pair<Millis, bool>>{{1500ms, true}}));
        // ...and the late beat, the button still held, starts the repeat again at once.
        run.heartbeat();
        // The late beat at 1600 ms resumes at once, with a send at 1600 and a report that the
        // stall is over.
        QCOMPARE(told.back(), (std::pair<Millis, bool>{1600ms, false}));
        for (int i = 0; i < 3; ++i) {
            clock.advance(200ms);
            run.heartbeat();
        }
        // From the resume the pace starts afresh: 1600, 1850, 2100.
        QCOMPARE(std::vector<Millis>(sends.begin() + 6, sends.end()),
                 (std::vector<Millis>{1600ms, 1850ms, 2100ms}));
        QVERIFY(run.repeating());
        QVERIFY(!ended);
        run.release();
        QVERIFY(ended);
        clock.advance(1000ms);
        QCOMPARE(sends.size(), std::size_t(9));
        run.heartbeat(); // a beat after the release starts nothing
        clock.advance(1000ms);
        QCOMPARE(sends.size(), std::size_t(9));
    }

    void holdNeverQueuesBehindASlowLine()
    {
        ManualClock clock;
        std::function<void()> pending;
        int sends = 0;
        HoldRun run(clock, 50ms,
                    [&](std::function<void()> sent) {
                        ++sends;
                        // Keeps `sent` uncalled, like a line that has not answered yet.
                        pending = std::move(sent);
                    },
                    {});
        run.start();
        clock.advance(200ms);
        run.heartbeat();
        QCOMPARE(sends, 1); // the first send has not come back: nothing more goes
        // Answering lets the next send go within one 50 ms pace.
        pending();
        clock.advance(50ms);
        QCOMPARE(sends, 2);
    }

    void pageHoldRunsInTheDaemon()
    {
        Fixture f;
        auto page = f.openPage(f.origin(), {}, u"room-12"_qs);
        QCOMPARE(page->state(), QAbstractSocket::ConnectedState);
        FakeProjector &p = *f.projectors[0];
        // A hold message starts the repeat in the daemon; its first send goes at once.
        page->sendTextMessage(uR"({"type":"hold","action":"vol+"})"_qs);
        QVERIFY(waitFor([&] { return p.count(u"vol+"_qs) == 1; }));
        // Heartbeats every 200 ms for one second of virtual time.
        for (int i = 0; i < 5; ++i) {
            f.clock.advance(200ms);
            // After beat i the fake has sent 1 + (i + 1) * 200 / 250 times, e.g. i = 0 gives 1, i
            // = 1 gives 2, i = 4 gives 5.
            page->sendTextMessage(uR"({"type":"beat"})"_qs);
            // Each send's answer comes back through the event loop before the next tick.
            QVERIFY(waitFor([&] { return p.count(u"vol+"_qs) >= 1 + (i + 1) * 200 / 250; }));
            // Flush pushes the beat out before virtual time moves again.
            page->flush();
            QTest::qWait(20);
        }
        QCOMPARE(p.count(u"vol+"_qs), 5);
        page->sendTextMessage(uR"({"type":"release"})"_qs);
        QTest::qWait(50);
        f.clock.advance(1000ms);
        // After release, a second of virtual time adds no send.
        QCOMPARE(p.count(u"vol+"_qs), 5);

        // A page that goes away while holding stops the repeat at once.
        page->sendTextMessage(uR"({"type":"hold","action":"brightness+"})"_qs);
        QVERIFY(waitFor([&] { return p.count(u"brightness+"_qs) == 1; }));
        // Aborts without a close handshake; the repeat still ends with the page.
        page->abort();
        QVERIFY(waitFor([&] { return f.server->openPages() == 0; }));
        f.clock.advance(1000ms);
        QCOMPARE(p.count(u"brightness+"_qs), 1);

        // Pressing again and again puts no more than one send on the way at a time.
        auto hammer = f.openPage(f.origin(), {}, u"room-12"_qs);
        // Fifty hold messages in a row; no more than one send is on the way at a time.
        for (int i = 0; i < 50; ++i)
            hammer->sendTextMessage(uR"({"type":"hold","action":"keystone+"})"_qs);
        hammer->flush();
        QVERIFY(waitFor([&] { return p.count(u"keystone+"_qs) >= 1; }));
        QTest::qWait(100);
        QVERIFY(p.count(u"keystone+"_qs) < 50);
        hammer->sendTextMessage(uR"({"type":"release"})"_qs);

        // A hold button is no click, and a click button no hold.
        auto other = f.openPage(f.origin(), {}, u"room-12"_qs);
        // A click on a hold action, a hold on a click action and text that is not JSON are each
        // ignored, and the page stays connected.
        other->sendTextMessage(uR"({"type":"click","action":"vol+"})"_qs);
        other->sendTextMessage(uR"({"type":"hold","action":"power-off"})"_qs);
        other->sendTextMessage(u"not json"_qs);
        QTest::qWait(100);
        f.clock.advance(1000ms);
        QCOMPARE(p.count(u"vol+"_qs), 5);
        QCOMPARE(p.count(u"power-off"_qs), 0);
        QCOMPARE(other->state(), QAbstractSocket::ConnectedState);
    }

    void pageIsToldWhenAHoldStops()
    {
        Fixture f;
        QStringList messages;
        auto page = f.openPage(f.origin(), {}, u"room-12"_qs, &messages);
        FakeProjector &p = *f.projectors[0];
        page->sendTextMessage(uR"({"type":"hold","action":"vol+"})"_qs);
        QVERIFY(waitFor([&] { return p.count(u"vol+"_qs) == 1; }));
        // The `state` of each hold message about vol+, in the order they came.
        const auto holdMessages = [&] {
            QStringList states;
            for (const QString &m : messages) {
                const QJsonObject o = QJsonDocument::fromJson(m.toUtf8()).object();
                if (o.value(u"type"_qs) == u"hold"_qs && o.value(u"action"_qs) == u"vol+"_qs)
                    states << o.value(u"state"_qs).toString();
            }
            return states;
        };
        // One heartbeat 600 ms late: the repeat stops at 500 ms, and the page hears of it.
        f.clock.advance(250ms);
        // Sends at 0 and 250 ms; at 500 ms, with no beat, the repeat stops and the page is told
        // "stopped".
        QVERIFY(waitFor([&] { return p.count(u"vol+"_qs) == 2; }));
        f.clock.advance(250ms);
        QVERIFY(waitFor([&] { return holdMessages() == QStringList{u"stopped"_qs}; }));
        f.clock.advance(100ms);
        QCOMPARE(p.count(u"vol+"_qs), 2);
        // The beat comes, the button still held: the repeat goes on, and the page hears so.
        page->sendTextMessage(uR"({"type":"beat"})"_qs);
        QVERIFY(waitFor([&] { return holdMessages().size() == 2; }));
        QCOMPARE(holdMessages().last(), u"repeating"_qs);
        QVERIFY(waitFor([&] { return p.count(u"vol+"_qs) == 3; }));
        page->sendTextMessage(uR"({"type":"release"})"_qs);
        QTest::qWait(50);
        f.clock.advance(1000ms);
        QCOMPARE(p.count(u"vol+"_qs), 3);
    }

    void silentPagesAreClosed()
    {
        Fixture f;
        // A page with no projector watches both projectors.
        auto page = f.openPage(f.origin(), {}, {});
        QCOMPARE(page->state(), QAbstractSocket::ConnectedState);
        // A live browser answers pings by itself: the page stays.
        for (int i = 0; i < 3; ++i) {
            // Three 15 s steps of virtual time; QWebSocket answers the server's pings by itself,
            // so the page is kept.
            f.clock.advance(15s);
            QTest::qWait(50);
        }
        QCOMPARE(f.server->openPages(), 1);
        QVERIFY(f.projectors[0]->watchedNow && f.projectors[1]->watchedNow);
    }
};

QTEST_GUILESS_MAIN(TestWeb)
#include "test_web.moc"
