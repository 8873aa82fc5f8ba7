// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The building's pages without a browser: the status board's rows and warnings, the
// automatic groups, the start page's batched live states, group pages and their actions
// (CSRF, members, results per projector, who asked), and the log page, on fake projectors
// and a fake fleet in virtual time.

#include "daemon/web/fleet_pages.h"
#include "daemon/web/web_server.h"
#include "daemon/web_projector.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <memory>

using namespace vx62;
using namespace vx62::daemon::web;
using vx62::daemon::automaticGroupsOf;
using vx62::daemon::isAutomaticGroup;
using vx62::daemon::Line;
using vx62::daemon::Power;
using vx62::daemon::StateValues;

namespace {

// A ProjectorView whose state a test sets directly. Every action succeeds with an empty result.
class FakeProjector final : public ProjectorView
{
public:
    explicit FakeProjector(QString name) : m_name(std::move(name)) {}

    QString name() const override { return m_name; }
    ProjectorState state() const override { return m_state; }
    void perform(const QString &, Done done) override
    {
        // Queued, so that `done` runs from the event loop after perform() has returned, as a real
        // answer would.
        QMetaObject::invokeMethod(
            this, [done] { done({}); }, Qt::QueuedConnection);
    }
    void setWatched(bool) override {}

    // Emits changed() so that live pages pick up the new state.
    void setState(const ProjectorState &state)
    {
        m_state = state;
        Q_EMIT changed();
    }
    // Public so that tests can read or adjust it; the default is a connected projector that is
    // switched on.
    ProjectorState m_state{QStringLiteral("Power ON"),
                           QStringLiteral("Computer"),
                           {},
                           QStringLiteral("1234"),
                           QStringLiteral("connected")};

private:
    QString m_name;
};

// Answers a group action from the event loop with an outcome chosen per projector.
class FakeFleet final : public FleetView
{
public:
    // Returns the stored lines in their order, up to `most` of them. An empty `projector` means
    // every projector. It records the filter so that a test can check what the log page asked for.
    std::vector<LogLine> log(const QString &projector, int most) const override
    {
        askedFor = projector;
        std::vector<LogLine> lines;
        for (const LogLine &l : logged)
            if ((projector.isEmpty() || l.projector == projector) && int(lines.size()) < most)
                lines.push_back(l);
        return lines;
    }
    // Records each request, then answers each projector with its entry in `outcomes`, or with
    // "done" if it has none. The answer is queued on qApp, so the caller only gets it from the
    // event loop.
    void run(const QStringList &projectors, const QString &action, const QString &who,
             Finished done) override
    {
        runs.push_back({projectors, action, who});
        std::vector<GroupResult> results;
        for (const QString &p : projectors)
            results.push_back(outcomes.contains(p) ? outcomes.value(p)
                                                   : GroupResult{p, u"done"_qs, u"done"_qs});
        QMetaObject::invokeMethod(
            qApp, [done, results] { done(results); }, Qt::QueuedConnection);
    }

    struct Run
    {
        QStringList projectors;
        QString action;
        QString who;
    };
    std::vector<Run> runs;
    // Keyed by projector name; a test fills it before the action.
    QMap<QString, GroupResult> outcomes;
    std::vector<LogLine> logged; // newest first
    // Mutable because log() is const but still records its argument.
    mutable QString askedFor;
};

// The other hosts' projectors, as a test sets them; each action answered as told.
class FakeRemote final : public RemoteView
{
public:
    bool following() const override { return follows; }
    std::vector<RemoteTile> tiles() const override { return m_tiles; }
    // Looks up a tile by host and name and copies it into *tile. It returns false if there is
    // none, which the tests expect to end in 404.
    bool tile(const QString &host, const QString &name, RemoteTile *tile) const override
    {
        for (const RemoteTile &t : m_tiles)
            if (t.host == host && t.name == name) {
                *tile = t;
                return true;
            }
        return false;
    }
    void perform(const QString &host, const QString &name, const QString &action,
                 const QString &who, Done done) override
    {
        performed << QStringList{host, name, action, who};
        // answerOk and answer are captured when perform() is called, so a later change to them
        // does not alter a pending answer.
        QMetaObject::invokeMethod(
            this, [done, ok = answerOk, words = answer] { done(ok, words); }, Qt::QueuedConnection);
    }

    // Replaces every tile and emits changed(host, name). With no host, remoteChangesComeBatched
    // expects the next batch to resend every tile, with remotesAll set.
    void set(std::vector<RemoteTile> tiles, const QString &host = {}, const QString &name = {})
    {
        m_tiles = std::move(tiles);
        Q_EMIT changed(host, name);
    }

    QList<QStringList> performed;
    bool follows = true;
    bool answerOk = true;
    QString answer = u"done"_qs;

private:
    std::vector<RemoteTile> m_tiles;
};

struct Response
{
    // Stays 0 if no complete response arrives within the 5 s wait.
    int status = 0;
    QByteArray body;
};

// Polls in real time, not on the manual clock. Each round processes events and waits 5 ms, and it
// returns false once `ms` have passed without `done` turning true.
template <typename F> bool waitFor(F done, int ms = 5000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

// Runs a WebServer on a free localhost port over FakeProjectors, the FakeFleet and, if asked, the
// FakeRemote. `server` is declared last, so it is destroyed before the views it points at.
struct Fixture
{
    ManualClock clock;
    FakeFleet fleet;
    FakeRemote remote;
    std::vector<std::unique_ptr<FakeProjector>> projectors;
    std::unique_ptr<WebServer> server;

    // With an empty password the pages need no sign-in. Tests that pass "secret" expect 401 until
    // a session cookie is sent.
    explicit Fixture(QStringList names = {u"room-12"_qs, u"room-14"_qs}, QByteArray password = {},
                     bool withRemote = false)
    {
        WebConfig config;
        config.address = QHostAddress::LocalHost;
        config.port = 0;
        config.password = password;
        std::vector<ProjectorView *> views;
        for (const QString &name : names) {
            projectors.push_back(std::make_unique<FakeProjector>(name));
            views.push_back(projectors.back().get());
        }
        server = std::make_unique<WebServer>(config, views, clock, &fleet);
        if (withRemote)
            server->setRemote(&remote);
        QString error;
        if (!server->start(&error))
            qFatal("web server: %s", qPrintable(error));
    }

    // Used for the Origin header and the WebSocket origin. It must match the server's own host and
    // port for actions to pass the origin check.
    QByteArray origin() const { return "http://127.0.0.1:" + QByteArray::number(server->port()); }

    // Sends one raw HTTP/1.1 request and reads until the headers end and Content-Length body bytes
    // have come. For example, with the blank line at index 100 and a length of 20, it needs 124
    // bytes and the body is bytes 104 to 123.
    Response request(const QByteArray &method, const QByteArray &path,
                     const QList<QByteArray> &headers = {}, const QByteArray &body = {})
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        socket.waitForConnected(5000);
        QByteArray text = method + ' ' + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server->port()) +
                          "\r\n";
        for (const QByteArray &h : headers)
            text += h + "\r\n";
        // Only a POST gets a Content-Length, which is zero when there is no body.
        if (method == "POST")
            text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        socket.write(text + "\r\n" + body);
        Response r;
        QByteArray data;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            socket.waitForReadyRead(5);
            data += socket.readAll();
            const qsizetype end = data.indexOf("\r\n\r\n");
            if (end < 0)
                continue;
            // Takes the second space-separated word of the first line, so "HTTP/1.1 200 OK" gives
            // 200.
            r.status = data.left(data.indexOf('\n')).split(' ').value(1).toInt();
            static const QRegularExpression length(u"(?i)content-length: *(\\d+)"_qs);
            // Without a Content-Length header the capture is empty and converts to 0, so the body
            // comes back empty.
            const qsizetype n =
                length.match(QString::fromLatin1(data.left(end))).captured(1).toLongLong();
            if (data.size() >= end + 4 + n) {
                r.body = data.mid(end + 4, n);
                return r;
            }
        }
        return r;
    }

    // Posts the login form with a matching Origin. It returns the first Set-Cookie's name=value,
    // up to its ';', or an empty value if no cookie was set.
    QByteArray signIn(const QByteArray &password)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        socket.waitForConnected(5000);
        const QByteArray body = "password=" + password;
        socket.write("POST /login HTTP/1.1\r\nHost: 127.0.0.1:" +
                     QByteArray::number(server->port()) + "\r\nOrigin: " + origin() +
                     "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QByteArray data;
        waitFor([&] {
            socket.waitForReadyRead(5);
            data += socket.readAll();
            return data.contains("\r\n\r\n");
        });
        static const QRegularExpression cookie(u"(?i)set-cookie: *([^;]+);"_qs);
        return cookie.match(QString::fromLatin1(data)).captured(1).toLatin1();
    }

    // Opens /ws as the start page does. With a name it adds ?projector=name, as that projector's
    // own page does. Each text message is appended to `messages`.
    std::unique_ptr<QWebSocket> openPage(QStringList *messages, const QString &projector = {})
    {
        auto ws = std::make_unique<QWebSocket>(QString::fromLatin1(origin()));
        QObject::connect(ws.get(), &QWebSocket::textMessageReceived,
                         [messages](const QString &m) { *messages << m; });
        QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws").arg(server->port()));
        if (!projector.isEmpty())
            url.setQuery(u"projector="_qs + projector);
        ws->open(url);
        // Waits for the connection, so that a test's first wait is for messages only.
        waitFor([&] { return ws->state() == QAbstractSocket::ConnectedState; });
        return ws;
    }
};

QByteArray csrfOf(const QByteArray &html)
{
    // Matches only a hex token; the result is empty if the page carries no such meta tag.
    static const QRegularExpression meta(u"<meta name=\"csrf-token\" content=\"([0-9a-f]+)\">"_qs);
    return meta.match(QString::fromUtf8(html)).captured(1).toLatin1();
}

QJsonObject json(const QString &text)
{
    // Text that is not a JSON object yields an empty object, so later field checks fail instead of
    // crashing.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// A tile that is offline reads "host offline" as its line state, where an online one reads
// "connected".
RemoteTile remoteOf(const QString &host, const QString &name, const QString &power = u"on"_qs,
                    bool online = true)
{
    return {host,  name, power, u"rgb"_qs, u"off"_qs, online ? u"connected"_qs : u"host offline"_qs,
            online};
}

ProjectorState stateWith(const QString &power, QStringList groups, QStringList autoGroups)
{
    ProjectorState s{power, {}, {}, {}, u"connected"_qs};
    s.groups = std::move(groups);
    s.autoGroups = std::move(autoGroups);
    return s;
}

} // namespace

class TestFleetWeb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- the status board ------------------------------------------------------------------
    void startPageRowsAndWarnings()
    {
        // The second name holds markup, to check that it is escaped wherever it appears.
        Fixture f({u"room-12"_qs, u"<b>hall</b>"_qs});
        ProjectorState hot = stateWith(u"Power ON"_qs, {u"Hall A"_qs}, {u"on"_qs, u"warning"_qs});
        hot.input = u"Video"_qs;
        hot.warnings.push_back({u"temperature"_qs, u"temperature too high"_qs, 2,
                                QDateTime(QDate(2026, 12, 14), QTime(1, 30))});
        hot.nextRun = PageRun{QDateTime(QDate(2026, 12, 14), QTime(22, 0)), u"power-off"_qs};
        f.projectors[1]->setState(hot);
        // room-12 has no next run, so it should show "none".
        f.projectors[0]->setState(stateWith(u"Stand by"_qs, {u"Floor 2"_qs}, {u"off"_qs}));
        const QString page = QString::fromUtf8(f.request("GET", "/").body);

        QVERIFY(page.contains(u"data-page=\"fleet\""_qs));
        // Each row: its name, its values under data-state.
        QVERIFY(page.contains(u"<li data-projector=\"&lt;b&gt;hall&lt;/b&gt;\">"_qs));
        QVERIFY(!page.contains(u"<b>hall</b>"_qs));
        QVERIFY(page.contains(u"<dd data-state=\"input\">Video</dd>"_qs));
        QVERIFY(page.contains(u"<dd data-state=\"power\">Stand by</dd>"_qs));
        // A scheduled power-off is shown as "Off at" followed by its local date and time.
        QVERIFY(page.contains(u"<dd data-state=\"next-run\">Off at 2026-12-14 22:00</dd>"_qs));
        QVERIFY(page.contains(u"<dd data-state=\"next-run\">none</dd>"_qs));
        // The warning on top, before the rows, with its kind, projector and time.
        const qsizetype warning = page.indexOf(u"data-warning=\"temperature\""_qs);
        QVERIFY(warning > 0);
        QVERIFY(warning < page.indexOf(u"<ul class=\"fleet-rows\""_qs));
        QVERIFY(page.contains(u"data-warning-of=\"&lt;b&gt;hall&lt;/b&gt;\""_qs));
        QVERIFY(page.contains(u"temperature too high"_qs));
        QVERIFY(page.contains(u">2026-12-14 01:30</time>"_qs));
        // The "No warnings." paragraph stays in the page but is hidden while any warning exists;
        // noWarningsSaysSo checks the visible form.
        QVERIFY(page.contains(u"<p class=\"none\" hidden>No warnings.</p>"_qs));
        // Filters: every automatic group and the user's, counted; the log is linked.
        for (const QString &g :
             vx62::daemon::web::automaticGroups() + QStringList{u"Hall A"_qs, u"Floor 2"_qs})
            QVERIFY2(page.contains(u"data-filter=\"%1\""_qs.arg(g)), qPrintable(g));
        // The counts come from each projector's automatic groups: both projectors in total, and
        // only one of them "on".
        QVERIFY(page.contains(u"<span class=\"count\" data-count=\"all\">2</span>"_qs));
        QVERIFY(page.contains(u"<span class=\"count\" data-count=\"on\">1</span>"_qs));
        // A group with no member is still counted, as 0.
        QVERIFY(
            page.contains(u"<span class=\"count\" data-count=\"warming or cooling\">0</span>"_qs));
        QVERIFY(page.contains(u"<a href=\"/log\">"_qs));
    }

    void noWarningsSaysSo()
    {
        Fixture f;
        const QString page = QString::fromUtf8(f.request("GET", "/").body);
        QVERIFY(page.contains(u"<p class=\"none\">No warnings.</p>"_qs));
        QVERIFY(!page.contains(u"data-warning="_qs));
    }

    void automaticGroups_data()
    {
        QTest::addColumn<int>("power");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("lampHours");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<QStringList>("groups");
        // QTest columns hold the enums as ints, and they are cast back in automaticGroups().
        const int up = int(Line::Up), lost = int(Line::Lost), silent = int(Line::Silent);
        QTest::newRow("on") << int(Power::On) << up << 10 << false << QStringList{u"on"_qs};
        QTest::newRow("off") << int(Power::Off) << up << 10 << false << QStringList{u"off"_qs};
        QTest::newRow("warming") << int(Power::Warming) << up << 10 << false
                                 << QStringList{u"warming or cooling"_qs};
        QTest::newRow("cooling") << int(Power::Cooling) << up << 10 << false
                                 << QStringList{u"warming or cooling"_qs};
        QTest::newRow("lost") << int(Power::Unknown) << lost << 10 << false
                              << QStringList{u"line lost"_qs};
        QTest::newRow("silent") << int(Power::Unknown) << silent << 10 << false
                                << QStringList{u"line lost"_qs};
        QTest::newRow("warned") << int(Power::On) << up << 10 << true
                                << QStringList{u"on"_qs, u"warning"_qs};
        // The limit is the 2000 passed below: a lamp at or over it is due, while 1999 is not.
        QTest::newRow("lamp at the limit")
            << int(Power::Off) << up << 2000 << false << QStringList{u"off"_qs, u"lamp due"_qs};
        QTest::newRow("lamp below")
            << int(Power::Off) << up << 1999 << false << QStringList{u"off"_qs};
        // -1 stands for unknown lamp hours, and the test then leaves lampHours unset. With nothing
        // known, no group applies.
        QTest::newRow("nothing known")
            << int(Power::Unknown) << int(Line::Unknown) << -1 << false << QStringList{};
    }
    void automaticGroups()
    {
        QFETCH(int, power);
        QFETCH(int, line);
        QFETCH(int, lampHours);
        QFETCH(bool, warned);
        QFETCH(QStringList, groups);
        StateValues values;
        values.power = Power(power);
        values.line = Line(line);
        if (lampHours >= 0)
            values.lampHours = lampHours;
        // The third argument is the lamp-hour limit that decides "lamp due".
        QCOMPARE(automaticGroupsOf(values, warned, 2000), groups);
        // Every one is a name the pages list, and none a user may take.
        for (const QString &g : groups) {
            QVERIFY(vx62::daemon::web::automaticGroups().contains(g));
            QVERIFY(isAutomaticGroup(g));
        }
    }

    void everyAutomaticGroupIsReservedInTheConfiguration()
    {
        // "all" is reserved in any letter case, like each automatic group.
        for (const QString &g :
             vx62::daemon::web::automaticGroups() + QStringList{u"all"_qs, u"ALL"_qs})
            QVERIFY2(isAutomaticGroup(g) && isReservedGroup(g), qPrintable(g));
    }

    // --- live ------------------------------------------------------------------------------
    void startPageChangesComeBatched()
    {
        Fixture f({u"a"_qs, u"b"_qs, u"c"_qs});
        QStringList start, single;
        auto board = f.openPage(&start);
        auto page = f.openPage(&single, u"b"_qs);
        // Each socket gets one full message as soon as it connects.
        QVERIFY(waitFor([&] { return start.size() == 1 && single.size() == 1; }));
        // The first: every projector in one message.
        const QJsonObject first = json(start[0]);
        QCOMPARE(first[u"type"].toString(), u"states"_qs);
        QCOMPARE(first[u"projectors"].toArray().size(), 3);
        QVERIFY(first[u"projectors"].toArray()[0].toObject().contains(u"autoGroups"));

        for (const auto &p : f.projectors)
            p->setState(stateWith(u"Cooling down"_qs, {}, {u"warming or cooling"_qs}));
        // b changes a second time before the batch is due.
        f.projectors[1]->setState(stateWith(u"Stand by"_qs, {}, {u"off"_qs}));
        // The projector's own page at once; the board only when the batch is due.
        QVERIFY(waitFor([&] { return single.size() == 3; }));
        QTest::qWait(50);
        QCOMPARE(start.size(), 1);
        // The board sends on the manual clock: one millisecond before BatchDelay, nothing has gone
        // out yet.
        f.clock.advance(LivePages::BatchDelay - Millis(1));
        QTest::qWait(50);
        QCOMPARE(start.size(), 1);
        f.clock.advance(Millis(1));
        QVERIFY(waitFor([&] { return start.size() == 2; }));
        const QJsonObject batch = json(start[1]);
        QCOMPARE(batch[u"type"].toString(), u"states"_qs);
        const QJsonArray each = batch[u"projectors"].toArray();
        // All three changed, so all three are sent, each only once with its latest state.
        QCOMPARE(each.size(), 3); // b changed twice: once, its latest
        QCOMPARE(each[1].toObject()[u"projector"].toString(), u"b"_qs);
        QCOMPARE(each[1].toObject()[u"power"].toString(), u"Stand by"_qs);
        QCOMPARE(each[1].toObject()[u"autoGroups"].toArray().first().toString(), u"off"_qs);
        // Nothing more changed: nothing more sent.
        f.clock.advance(LivePages::BatchDelay * 3);
        QTest::qWait(50);
        QCOMPARE(start.size(), 2);
    }

    void stateMessageCarriesTheFleetFields()
    {
        Fixture f({u"a"_qs});
        ProjectorState s = stateWith(u"Power ON"_qs, {u"Hall A"_qs}, {u"on"_qs, u"warning"_qs});
        s.warnings.push_back({u"lamp-hours"_qs, u"lamp at 2,004 h"_qs, 1,
                              QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC)});
        f.projectors[0]->setState(s);
        QStringList messages;
        auto page = f.openPage(&messages, u"a"_qs);
        QVERIFY(waitFor([&] { return !messages.isEmpty(); }));
        const QJsonObject m = json(messages[0]);
        QCOMPARE(m[u"groups"].toArray().first().toString(), u"Hall A"_qs);
        const QJsonObject w = m[u"warnings"].toArray().first().toObject();
        QCOMPARE(w[u"kind"].toString(), u"lamp-hours"_qs);
        QCOMPARE(w[u"level"].toInt(), 1);
        // The warning's time goes out in ISO form with a Z, because it was set in UTC.
        QCOMPARE(w[u"since"].toString(), u"2026-12-01T08:00:00Z"_qs);
        // With no scheduled run, nextRun is JSON null rather than missing.
        QVERIFY(m[u"nextRun"].isNull());
    }

    // --- group pages -----------------------------------------------------------------------
    void groupNamesRouteAsOneSegment_data()
    {
        QTest::addColumn<QString>("group");
        // These names contain URL delimiters, percent and plus signs, dot segments, a leading '=',
        // a false action path, non-ASCII text and markup. Each must still reach its own group
        // page.
        for (const QString &name :
             {u"Hall A"_qs, u"a/b"_qs, u"a?b"_qs, u"a#b"_qs, u"a%b"_qs, u"a+b"_qs, u"."_qs,
              u".."_qs, u"=x"_qs, u"x/action/power-on"_qs, u"会議室"_qs, u"\"x\" <y>"_qs})
            QTest::newRow(qPrintable(name)) << name;
    }
    void groupNamesRouteAsOneSegment()
    {
        QFETCH(QString, group);
        Fixture f({u"in"_qs, u"out"_qs});
        f.projectors[0]->setState(stateWith(u"Power ON"_qs, {group}, {u"on"_qs}));
        f.projectors[1]->setState(stateWith(u"Power ON"_qs, {u"other"_qs}, {u"on"_qs}));
        // The link the start page gives, not one made here.
        const QString start = QString::fromUtf8(f.request("GET", "/").body);
        // Finds the link that follows the group's filter button and its count. The name is
        // HTML-escaped first, as the page writes it, and then escaped for the regular expression.
        const QRegularExpression link(
            u"data-filter=\"%1\"[^<]*<span[^<]*</span></button>"
            "<a href=\"([^\"]*)\""_qs.arg(QRegularExpression::escape(group.toHtmlEscaped())));
        const QByteArray href = link.match(start).captured(1).toUtf8();
        // On failure the whole start page is printed, to show which link was written.
        QVERIFY2(href.startsWith("/group/"), qPrintable(start));
        const Response page = f.request("GET", href);
        QCOMPARE(page.status, 200);
        const QString html = QString::fromUtf8(page.body);
        QVERIFY(html.contains(u"<h1>Group: %1</h1>"_qs.arg(group.toHtmlEscaped())));
        // Its member shown, the other there but hidden until it joins.
        QVERIFY(html.contains(u"<li data-projector=\"in\"><a"_qs));
        // A projector outside the group is still listed, but hidden.
        QVERIFY(html.contains(u"<li data-projector=\"out\" hidden><a"_qs));
        QVERIFY(html.contains(
            u"data-group=\"%1\" data-action=\"power-on\""_qs.arg(group.toHtmlEscaped())));
        // Its action reaches its member only.
        const Response r =
            f.request("POST", href + "/action/power-on",
                      {"X-CSRF-Token: " + csrfOf(page.body), "Origin: " + f.origin()});
        QCOMPARE(r.status, 200);
        QCOMPARE(f.fleet.runs.size(), std::size_t(1));
        QCOMPARE(f.fleet.runs[0].projectors, QStringList{u"in"_qs});
    }

    void unknownGroupIsNotFound()
    {
        Fixture f;
        QCOMPARE(f.request("GET", "/group/nowhere").status, 404);
        QCOMPARE(f.request("GET", "/group/nowhere/action/power-on").status, 404);
        // The automatic ones exist with no member, in any case, and "all".
        QCOMPARE(f.request("GET", "/group/line%20lost").status, 200);
        QCOMPARE(f.request("GET", "/group/ALL").status, 200);
        // A group path takes no segments after its name other than /action/<name>.
        QCOMPARE(f.request("GET", "/group/all/extra").status, 404);
    }

    void offAsksFirstWithTheCount()
    {
        Fixture f({u"a"_qs, u"b"_qs, u"c"_qs});
        const QString html = QString::fromUtf8(f.request("GET", "/group/all").body);
        // "all" counts all three projectors.
        QVERIFY(html.contains(u"<span data-count=\"all\">3</span> projectors"_qs));
        // Power-off carries data-confirm, and the page has an alertdialog for it.
        QVERIFY(
            html.contains(u"data-confirm=\"\" data-group=\"all\" data-action=\"power-off\""_qs));
        QVERIFY(html.contains(u"role=\"alertdialog\""_qs));
    }

    void groupActionResultsPerProjector()
    {
        Fixture f({u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs});
        // a has no entry and gets FakeFleet's default "done".
        f.fleet.outcomes[u"b"_qs] = {u"b"_qs, u"refused"_qs, u"refused: warming up"_qs};
        f.fleet.outcomes[u"c"_qs] = {u"c"_qs, u"line-lost"_qs, u"line lost"_qs};
        // d is in stand-by, so it is not in the automatic group "on".
        f.projectors[3]->setState(stateWith(u"Stand by"_qs, {}, {u"off"_qs}));
        for (int i = 0; i < 3; ++i)
            f.projectors[std::size_t(i)]->setState(stateWith(u"Power ON"_qs, {}, {u"on"_qs}));
        // One token from the start page also serves this POST to a group.
        const QByteArray token = csrfOf(f.request("GET", "/").body);
        const Response r = f.request("POST", "/group/on/action/power-off",
                                     {"X-CSRF-Token: " + token, "Origin: " + f.origin()});
        QCOMPARE(r.status, 200);
        const QJsonObject m = QJsonDocument::fromJson(r.body).object();
        QCOMPARE(m[u"type"].toString(), u"group-result"_qs);
        QCOMPARE(m[u"group"].toString(), u"on"_qs);
        QCOMPARE(m[u"action"].toString(), u"power-off"_qs);
        const QJsonArray results = m[u"results"].toArray();
        QCOMPARE(results.size(), 3); // "d" is off: not in "on"
        QStringList outcomes;
        for (const QJsonValue &v : results)
            outcomes << v[u"projector"].toString() + u"="_qs + v[u"outcome"].toString() + u":"_qs +
                            v[u"words"].toString();
        QCOMPARE(outcomes, (QStringList{u"a=done:done"_qs, u"b=refused:refused: warming up"_qs,
                                        u"c=line-lost:line lost"_qs}));
        QCOMPARE(f.fleet.runs.size(), std::size_t(1));
        // Without a session, `who` names the group, the web and the client's address.
        QCOMPARE(f.fleet.runs[0].who, u"group on by web 127.0.0.1"_qs);
    }

    void groupActionWhoIsTheSession()
    {
        Fixture f({u"a"_qs}, "secret");
        const QByteArray cookie = f.signIn("secret");
        QVERIFY(!cookie.isEmpty());
        // The CSRF token is taken from a page loaded with the session cookie.
        const QByteArray token = csrfOf(f.request("GET", "/", {"Cookie: " + cookie}).body);
        const Response r =
            f.request("POST", "/group/all/action/no-show-on",
                      {"Cookie: " + cookie, "X-CSRF-Token: " + token, "Origin: " + f.origin()});
        QCOMPARE(r.status, 200);
        QCOMPARE(f.fleet.runs.size(), std::size_t(1));
        const QString who = f.fleet.runs[0].who;
        // Signed in, `who` carries eight hex characters that identify the session, followed by the
        // client's address.
        QVERIFY2(
            QRegularExpression(u"^group all by web session [0-9a-f]{8} from 127\\.0\\.0\\.1$"_qs)
                .match(who)
                .hasMatch(),
            qPrintable(who));
        // Never the session's token itself.
        QVERIFY(!who.contains(QString::fromLatin1(cookie.mid(cookie.indexOf('=') + 1))));
    }

    void groupActionRefused_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("token");
        QTest::addColumn<bool>("origin");
        QTest::addColumn<int>("status");
        // A missing token or a foreign Origin gives 403. An action that groups may not run, or an
        // unknown group, gives 404.
        QTest::newRow("no token") << QByteArray("/group/all/action/power-off") << false << true
                                  << 403;
        QTest::newRow("other origin")
            << QByteArray("/group/all/action/power-off") << true << false << 403;
        QTest::newRow("not a group action")
            << QByteArray("/group/all/action/vol+") << true << true << 404;
        QTest::newRow("raw") << QByteArray("/group/all/action/raw") << true << true << 404;
        QTest::newRow("unknown group")
            << QByteArray("/group/x/action/power-off") << true << true << 404;
    }
    void groupActionRefused()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, token);
        QFETCH(bool, origin);
        QFETCH(int, status);
        Fixture f;
        QList<QByteArray> headers;
        if (token)
            headers << "X-CSRF-Token: " + csrfOf(f.request("GET", "/").body);
        // An Origin is always sent, either the server's own or a foreign one, so only the column
        // under test differs.
        headers << (origin ? "Origin: " + f.origin() : QByteArray("Origin: http://evil.example"));
        QCOMPARE(f.request("POST", path, headers).status, status);
        QVERIFY(f.fleet.runs.empty());
        // A GET never acts.
        QCOMPARE(f.request("GET", "/group/all/action/power-off").status, 405);
        QVERIFY(f.fleet.runs.empty());
    }

    // --- the log ---------------------------------------------------------------------------
    void logPageNewestFirstAndFiltered()
    {
        Fixture f({u"a"_qs, u"b <x>"_qs});
        const QDateTime t(QDate(2026, 12, 14), QTime(2, 0));
        // Stored newest first, as FakeFleet expects. One result and one name contain markup.
        f.fleet.logged = {
            {t.addSecs(120), u"b <x>"_qs, u"power-off"_qs, u"schedule"_qs, u"done"_qs},
            {t.addSecs(60), u"a"_qs, u"line lost"_qs, {}, u"<hang-up>"_qs},
            {t, u"b <x>"_qs, u"warning: lamp"_qs, {}, u"lamp failure"_qs},
        };
        const QString all = QString::fromUtf8(f.request("GET", "/log").body);
        // The full log asks with an empty projector name.
        QCOMPARE(f.fleet.askedFor, QString());
        // Times are shown to the second, and in the stored order.
        QVERIFY(all.indexOf(u"2026-12-14 02:02:00"_qs) < all.indexOf(u"2026-12-14 02:01:00"_qs));
        QVERIFY(all.indexOf(u"2026-12-14 02:01:00"_qs) < all.indexOf(u"2026-12-14 02:00:00"_qs));
        QCOMPARE(all.count(u"<tr data-log-projector="_qs), 3);
        QVERIFY(all.contains(u"&lt;hang-up&gt;"_qs));
        QVERIFY(!all.contains(u"<hang-up>"_qs));

        // The query is percent-encoded and must decode to "b <x>".
        const QString one = QString::fromUtf8(f.request("GET", "/log?projector=b%20%3Cx%3E").body);
        QCOMPARE(f.fleet.askedFor, u"b <x>"_qs);
        QCOMPARE(one.count(u"<tr data-log-projector=\"b &lt;x&gt;\">"_qs), 2);
        QCOMPARE(one.count(u"<tr data-log-projector="_qs), 2);
        // The chosen projector is preselected in the filter list.
        QVERIFY(one.contains(u"<option value=\"b &lt;x&gt;\" selected>"_qs));
        // The log page is read-only: a POST gives 405.
        QCOMPARE(f.request("POST", "/log").status, 405);
    }

    // --- the other hosts' projectors ----------------------------------------------------

    void remoteTilesUnderTheirHost()
    {
        Fixture f({u"a"_qs}, {}, true);
        // A name made of markup, quotes and an ampersand, to check that remote words are escaped.
        const QString hostile = u"<img src=x onerror=alert(1)>\"&'"_qs;
        f.remote.set({remoteOf(u"hall-b"_qs, u"room-1"_qs),
                      remoteOf(u"hall-b"_qs, hostile, u"off"_qs, false),
                      remoteOf(u"hall-c"_qs, u"room-1"_qs)});
        const QString html = QString::fromUtf8(f.request("GET", "/").body);
        // One section per host: hall-b's two tiles share one section.
        QCOMPARE(html.count(u"<section class=\"host\""_qs), 2);
        QVERIFY(html.indexOf(u"<h3>Host hall-b</h3>"_qs) <
                html.indexOf(u"<h3>Host hall-c</h3>"_qs));
        // Each under its host, before the next host's heading.
        const qsizetype b = html.indexOf(u"<h3>Host hall-b</h3>"_qs);
        const qsizetype c = html.indexOf(u"<h3>Host hall-c</h3>"_qs);
        const qsizetype tileB = html.indexOf(
            u"data-projector=\"hall-b/room-1\" data-host=\"hall-b\" data-name=\"room-1\" "
            "data-online=\"yes\""_qs);
        const qsizetype tileC = html.indexOf(u"data-projector=\"hall-c/room-1\""_qs);
        QVERIFY(b < tileB && tileB < c && c < tileC);
        // The bus's words are text, never markup.
        QVERIFY(!html.contains(u"<img"_qs));
        QVERIFY(html.contains(u"data-name=\"&lt;img src=x onerror=alert(1)&gt;&quot;&amp;'\" "
                              "data-online=\"no\""_qs));
        QVERIFY(html.contains(u"<dd data-state=\"line\">host offline</dd>"_qs));
        // Its Off asks first, like the local ones.
        QVERIFY(html.contains(u"data-confirm=\"\" data-remote-action=\"power-off\""_qs));
        // Every remote tile gets the no-show-on button, the offline one included.
        QCOMPARE(html.count(u"data-remote-action=\"no-show-on\""_qs), 3);
        // The local rows stay the local ones.
        QCOMPARE(html.count(u"<li data-projector="_qs), 1);

        // Without the remote view, or while it follows no host, no section for it.
        Fixture plain({u"a"_qs});
        QVERIFY(!plain.request("GET", "/").body.contains("Other hosts"));
        // Followed by the same server once its remote view stops following.
        f.remote.follows = false;
        const QByteArray off = f.request("GET", "/").body;
        QVERIFY(!off.contains("Other hosts"));
        QVERIFY(!off.contains("data-remote-action"));
    }

    void remoteChangesComeBatched()
    {
        Fixture f({u"a"_qs}, {}, true);
        f.remote.set({remoteOf(u"hall-b"_qs, u"r1"_qs), remoteOf(u"hall-b"_qs, u"r2"_qs)});
        QStringList start;
        auto board = f.openPage(&start);
        QVERIFY(waitFor([&] { return start.size() == 1; }));
        const QJsonObject first = json(start[0]);
        QCOMPARE(first[u"remotes"].toArray().size(), 2);
        // The first message carries every remote tile and marks the set complete.
        QVERIFY(first[u"remotesAll"].toBool());
        QCOMPARE(first[u"projectors"].toArray().size(), 1);

        // r1 changes and r2 disappears; each is reported through its own changed() signal.
        f.remote.set({remoteOf(u"hall-b"_qs, u"r1"_qs, u"cooling"_qs, false)}, u"hall-b"_qs,
                     u"r1"_qs);
        Q_EMIT f.remote.changed(u"hall-b"_qs, u"r2"_qs); // gone
        QTest::qWait(50);
        QCOMPARE(start.size(), 1);
        // Both changes wait for the same batch.
        f.clock.advance(LivePages::BatchDelay);
        QVERIFY(waitFor([&] { return start.size() == 2; }));
        const QJsonObject batch = json(start[1]);
        // No local projector changed, so the batch has no local rows.
        QCOMPARE(batch[u"projectors"].toArray().size(), 0);
        QVERIFY(!batch[u"remotesAll"].toBool());
        const QJsonArray each = batch[u"remotes"].toArray();
        QCOMPARE(each.size(), 2);
        QCOMPARE(each[0][u"projector"].toString(), u"r1"_qs);
        QCOMPARE(each[0][u"power"].toString(), u"cooling"_qs);
        QCOMPARE(each[0][u"online"].toBool(), false);
        QCOMPARE(each[0][u"line"].toString(), u"host offline"_qs);
        QCOMPARE(each[1][u"projector"].toString(), u"r2"_qs);
        // A tile that was reported as changed but is no longer present is sent with "gone".
        QVERIFY(each[1][u"gone"].toBool());

        // Any may have changed: every one, in one message.
        f.remote.set({remoteOf(u"hall-d"_qs, u"x"_qs)});
        f.clock.advance(LivePages::BatchDelay);
        QVERIFY(waitFor([&] { return start.size() == 3; }));
        const QJsonObject all = json(start[2]);
        QVERIFY(all[u"remotesAll"].toBool());
        QCOMPARE(all[u"remotes"].toArray().size(), 1);
        QCOMPARE(all[u"remotes"].toArray()[0][u"host"].toString(), u"hall-d"_qs);
    }

    void remoteActionAnswered_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("segment");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("words");
        QTest::newRow("done") << u"room-1"_qs << QByteArray("room-1") << true << u"done"_qs;
        QTest::newRow("refused") << u"room-1"_qs << QByteArray("room-1") << false
                                 << u"refused: warming up"_qs;
        QTest::newRow("no answer")
            << u"room-1"_qs << QByteArray("room-1") << false << u"no answer from the host"_qs;
        // A slash in the name is sent as %2F, so that it stays within one segment.
        QTest::newRow("slash in the name")
            << u"a/b"_qs << QByteArray("a%2Fb") << true << u"done"_qs;
        // The test expects the name ".." to be addressed by the segment "=..".
        QTest::newRow("dots") << u".."_qs << QByteArray("=..") << true << u"done"_qs;
    }
    void remoteActionAnswered()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, segment);
        QFETCH(bool, ok);
        QFETCH(QString, words);
        Fixture f({u"a"_qs}, {}, true);
        f.remote.set({remoteOf(u"hall-b"_qs, name)});
        f.remote.answerOk = ok;
        f.remote.answer = words;
        const QByteArray token = csrfOf(f.request("GET", "/").body);
        const Response r = f.request("POST", "/remote/hall-b/" + segment + "/action/power-on",
                                     {"X-CSRF-Token: " + token, "Origin: " + f.origin()});
        QCOMPARE(r.status, 200);
        const QJsonObject m = QJsonDocument::fromJson(r.body).object();
        QCOMPARE(m[u"type"].toString(), u"remote-result"_qs);
        QCOMPARE(m[u"host"].toString(), u"hall-b"_qs);
        QCOMPARE(m[u"projector"].toString(), name);
        QCOMPARE(m[u"action"].toString(), u"power-on"_qs);
        QCOMPARE(m[u"ok"].toBool(), ok);
        QCOMPARE(m[u"words"].toString(), words);
        QCOMPARE(f.remote.performed.size(), 1);
        QCOMPARE(f.remote.performed[0],
                 (QStringList{u"hall-b"_qs, name, u"power-on"_qs, u"web 127.0.0.1"_qs}));
    }

    void remoteActionRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("token");
        QTest::addColumn<bool>("origin");
        QTest::addColumn<bool>("withRemote");
        QTest::addColumn<int>("status");
        const QByteArray off("/remote/hall-b/r1/action/power-off");
        QTest::newRow("no token") << QByteArray("POST") << off << false << true << true << 403;
        QTest::newRow("other origin") << QByteArray("POST") << off << true << false << true << 403;
        QTest::newRow("GET") << QByteArray("GET") << off << true << true << true << 405;
        QTest::newRow("not offered")
            << QByteArray("POST") << QByteArray("/remote/hall-b/r1/action/vol+") << true << true
            << true << 404;
        QTest::newRow("unknown projector")
            << QByteArray("POST") << QByteArray("/remote/hall-b/r9/action/power-off") << true
            << true << true << 404;
        QTest::newRow("unknown host")
            << QByteArray("POST") << QByteArray("/remote/hall-x/r1/action/power-off") << true
            << true << true << 404;
        // Without a remote view, every remote path gives 404.
        QTest::newRow("no remote view")
            << QByteArray("POST") << off << true << true << false << 404;
    }
    void remoteActionRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(bool, token);
        QFETCH(bool, origin);
        QFETCH(bool, withRemote);
        QFETCH(int, status);
        Fixture f({u"a"_qs}, {}, withRemote);
        f.remote.set({remoteOf(u"hall-b"_qs, u"r1"_qs)});
        QList<QByteArray> headers;
        if (token)
            headers << "X-CSRF-Token: " + csrfOf(f.request("GET", "/").body);
        headers << (origin ? "Origin: " + f.origin() : QByteArray("Origin: http://evil.example"));
        QCOMPARE(f.request(method, path, headers).status, status);
        // A refused request must not reach the remote view.
        QVERIFY(f.remote.performed.isEmpty());
    }

    void remoteActionNeedsTheSession()
    {
        Fixture f({u"a"_qs}, "secret", true);
        f.remote.set({remoteOf(u"hall-b"_qs, u"r1"_qs)});
        // With a password set, a POST without a session cookie gives 401 before anything else is
        // checked.
        QCOMPARE(f.request("POST", "/remote/hall-b/r1/action/power-on", {"Origin: " + f.origin()})
                     .status,
                 401);
        const QByteArray cookie = f.signIn("secret");
        const QByteArray token = csrfOf(f.request("GET", "/", {"Cookie: " + cookie}).body);
        QCOMPARE(f.request("POST", "/remote/hall-b/r1/action/power-on",
                           {"Cookie: " + cookie, "X-CSRF-Token: " + token, "Origin: " + f.origin()})
                     .status,
                 200);
        QCOMPARE(f.remote.performed.size(), 1);
        // The session form of `who`, as for group actions but without the group part.
        QVERIFY2(QRegularExpression(u"^web session [0-9a-f]{8} from 127\\.0\\.0\\.1$"_qs)
                     .match(f.remote.performed[0][3])
                     .hasMatch(),
                 qPrintable(f.remote.performed[0][3]));
    }

    void staticFilesServed()
    {
        Fixture f;
        const Response js = f.request("GET", "/static/fleet.js");
        QCOMPARE(js.status, 200);
        // The script must name the 'states' message type that the board receives.
        QVERIFY(js.body.contains("'states'"));
        QCOMPARE(f.request("GET", "/static/fleet.css").status, 200);
    }
};

QTEST_MAIN(TestFleetWeb)
#include "test_fleet_web.moc"
