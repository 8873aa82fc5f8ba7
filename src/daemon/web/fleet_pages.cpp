// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web/fleet_pages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QUrl>

#include <algorithm>

namespace vx62::daemon::web {

namespace {

// Every value written into markup or an attribute goes through this, including names and words
// taken from configuration or the projector.
QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// The colour of an action's button: ON and OFF as on the projector page.
QString buttonLook(const QString &action)
{
    // Any action other than power-on or power-off gets "plain".
    return action == u"power-on"    ? QStringLiteral("on")
           : action == u"power-off" ? QStringLiteral("off")
                                    : QStringLiteral("plain");
}

// The daemon's local time, to the minute: what a person reads beside its ISO form.
QString timeElement(const QDateTime &when)
{
    // An invalid time produces an empty string, so a warning without a start time prints "since"
    // followed by nothing.
    if (!when.isValid())
        return {};
    // The datetime attribute holds the full ISO form for machines; the visible text is cut to the
    // minute.
    return QStringLiteral("<time datetime=\"%1\">%2</time>")
        .arg(esc(when.toString(Qt::ISODate)),
             esc(when.toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
}

QString runWords(const std::optional<PageRun> &run)
{
    // Only power-on and power-off are renamed ("On", "Off"); any other action, such as no-show-on,
    // is shown as is, followed by " at " and the minute.
    if (!run)
        return QStringLiteral("none");
    const QString what = run->action == u"power-on"    ? QStringLiteral("On")
                         : run->action == u"power-off" ? QStringLiteral("Off")
                                                       : run->action;
    return what + QStringLiteral(" at ") + run->at.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString warningItem(const QString &projector, const PageWarning &w)
{
    // The data attributes carry the kind, the numeric level and the projector's name, so a page
    // can find this item without parsing its text.
    return QStringLiteral("<li data-warning=\"%1\" data-level=\"%2\" data-warning-of=\"%3\">"
                          "<a href=\"%4\">%5</a>: <span class=\"what\">%6</span>"
                          " <span class=\"since\">since %7</span></li>\n")
        .arg(esc(w.kind), QString::number(w.level), esc(projector), esc(projectorPath(projector)),
             esc(projector), esc(w.words), timeElement(w.since));
}

QString warningsSection(const std::vector<ProjectorEntry> &projectors)
{
    // The output is flat: all warnings of all projectors, projector by projector in the order
    // given.
    QString items;
    for (const ProjectorEntry &p : projectors)
        for (const PageWarning &w : p.state.warnings)
            items += warningItem(p.name, w);
    // The empty-state paragraph and the list are both always written; only the hidden attribute on
    // the paragraph depends on whether any warning exists.
    return QStringLiteral("<section class=\"warnings\" aria-labelledby=\"h-warnings\">"
                          "<h2 id=\"h-warnings\">Warnings</h2>\n"
                          "<p class=\"none\"%1>No warnings.</p>\n"
                          "<ul class=\"warning-list\">\n%2</ul>\n</section>\n")
        .arg(items.isEmpty() ? QString() : QStringLiteral(" hidden"), items);
}

QString row(const ProjectorEntry &p, bool hidden)
{
    // Each state cell is tagged with data-state=key, so it can be found and replaced by that key.
    const auto item = [](const char *term, const char *key, const QString &value) {
        return QStringLiteral("<div><dt>%1</dt><dd data-state=\"%2\">%3</dd></div>")
            .arg(QString::fromLatin1(term), QString::fromLatin1(key), esc(value));
    };
    // A projector's warnings are joined with "; " into a single paragraph at the end of its row.
    QStringList warnings;
    for (const PageWarning &w : p.state.warnings)
        warnings << w.words;
    // The link first: scripts find a projector's page from its row.
    return QStringLiteral("<li data-projector=\"%1\"%4><a href=\"%2\">%3</a>")
               .arg(esc(p.name), esc(projectorPath(p.name)), esc(p.name),
                    hidden ? QStringLiteral(" hidden") : QString()) +
           QStringLiteral("<dl class=\"row-state\">") + item("Power", "power", p.state.power) +
           item("Input", "input", p.state.input) + item("Line", "line", p.state.line) +
           item("Lamp hours", "lamp", p.state.lampHours) +
           item("Temperature", "temperature", QString()) +
           item("Next", "next-run", runWords(p.state.nextRun)) +
           QStringLiteral("</dl><p class=\"row-warnings\" data-state=\"warnings\">%1</p></li>\n")
               .arg(esc(warnings.join(QStringLiteral("; "))));
}

QString rows(const std::vector<ProjectorEntry> &projectors, const QString &group)
{
    QString html = QStringLiteral("<ul class=\"fleet-rows\" aria-label=\"Projectors\">\n");
    for (const ProjectorEntry &p : projectors)
        html += row(p, !group.isEmpty() && !inGroup(p.state, group));
    return html + QStringLiteral("</ul>\n");
}

QString header(const QString &heading, bool back, bool withLogout, const QByteArray &csrf)
{
    QString html = QStringLiteral("<header>");
    // Only pages below the start page pass back=true and get the link to "/".
    if (back)
        html += QStringLiteral("<a class=\"back\" href=\"/\">All projectors</a>");
    html += QStringLiteral("<h1>%1</h1><nav aria-label=\"Pages\"><a href=\"/log\">Log</a></nav>")
                .arg(esc(heading));
    if (withLogout)
        html += logoutForm(csrf);
    return html + QStringLiteral("</header>\n");
}

QString remoteTile(const RemoteTile &t)
{
    const auto item = [](const char *term, const char *key, const QString &value) {
        return QStringLiteral("<div><dt>%1</dt><dd data-state=\"%2\">%3</dd></div>")
            .arg(QString::fromLatin1(term), QString::fromLatin1(key), esc(value));
    };
    // No link: its page is on its own host, which this one need not reach.
    QString html = QStringLiteral("<li class=\"remote\" data-projector=\"%1\" data-host=\"%2\" "
                                  "data-name=\"%3\" data-online=\"%4\">"
                                  "<span class=\"remote-name\">%5</span>"
                                  "<dl class=\"row-state\">")
                       .arg(esc(t.host + u'/' + t.name), esc(t.host), esc(t.name),
                            t.online ? QStringLiteral("yes") : QStringLiteral("no"), esc(t.name));
    html += item("Power", "power", t.power) + item("Input", "input", t.input) +
            item("Picture mute", "picture-mute", t.pictureMute) + item("Line", "line", t.line);
    html += QStringLiteral("</dl><div class=\"row\">");
    // There is one button per remoteControls() entry. Its aria-label names both projector and
    // host, because the same name may appear under several hosts.
    for (const RemoteControl &c : remoteControls()) {
        const QString action = QString::fromLatin1(c.action);
        const QString look = buttonLook(action);
        html += QStringLiteral("<button type=\"button\" class=\"%1\" data-remote-action=\"%2\" "
                               "aria-label=\"%3: %4\">%3</button>")
                    .arg(look, esc(action), esc(QString::fromLatin1(c.caption)),
                         esc(t.name + QStringLiteral(" on ") + t.host));
    }
    return html + QStringLiteral("</div><p class=\"remote-result\" data-state=\"result\" "
                                 "role=\"status\"></p></li>\n");
}

QString hostsSection(const std::vector<RemoteTile> &remotes)
{
    QString html = QStringLiteral("<section class=\"hosts\" aria-labelledby=\"h-hosts\">"
                                  "<h2 id=\"h-hosts\">Other hosts</h2>\n"
                                  "<p class=\"none\"%1>No other host heard yet.</p>\n"
                                  "<div class=\"host-list\">\n")
                       .arg(remotes.empty() ? QString() : QStringLiteral(" hidden"));
    QString host;
    bool open = false;
    int shown = 0;
    for (const RemoteTile &t : remotes) {
        // At most RemoteView::MostShown tiles are written: with a limit of 3, the fourth tile
        // raises shown to 4 and the loop stops.
        if (++shown > RemoteView::MostShown)
            break;
        // Tiles are grouped by runs of the same host, so a host must be contiguous in `remotes`; a
        // host that appears again later gets a second section.
        if (!open || t.host != host) {
            if (open)
                html += QStringLiteral("</ul></section>\n");
            host = t.host;
            open = true;
            html +=
                QStringLiteral("<section class=\"host\" data-host=\"%1\" aria-label=\"Host %2\">"
                               "<h3>Host %2</h3><ul class=\"fleet-rows remote-rows\">\n")
                    .arg(esc(host), esc(host));
        }
        html += remoteTile(t);
    }
    // The last host's section is still open when the loop ends and is closed here.
    if (open)
        html += QStringLiteral("</ul></section>\n");
    // One question for every tile's Off.
    html += QStringLiteral("</div>\n<div class=\"confirm remote-confirm\" role=\"alertdialog\" "
                           "aria-modal=\"false\" aria-labelledby=\"remote-confirm-text\" hidden>"
                           "<p id=\"remote-confirm-text\"></p>"
                           "<button type=\"button\" class=\"off\" data-confirm=\"\" "
                           "data-remote-action=\"power-off\">Switch off</button>"
                           "<button type=\"button\" data-cancel=\"\">Cancel</button></div>\n"
                           "</section>\n");
    return html;
}

} // namespace

const std::vector<RemoteControl> &remoteControls()
{
    // The list is built on first use and lives for the rest of the program, so references to it
    // stay valid.
    static const std::vector<RemoteControl> controls = {
        {"power-on", "On"},
        {"power-off", "Off"},
        {"no-show-on", "Picture mute on"},
        {"no-show-off", "Picture mute off"},
    };
    return controls;
}

bool isRemoteAction(const QString &action)
{
    // The match is exact and case-sensitive against the action strings in remoteControls().
    return std::ranges::any_of(remoteControls(), [&action](const RemoteControl &c) {
        return action == QLatin1String(c.action);
    });
}

QByteArray remoteResultJson(const QString &host, const QString &name, const QString &action,
                            bool ok, const QString &words)
{
    const QJsonObject object{{QStringLiteral("type"), QStringLiteral("remote-result")},
                             {QStringLiteral("host"), host},
                             {QStringLiteral("projector"), name},
                             {QStringLiteral("action"), action},
                             {QStringLiteral("ok"), ok},
                             {QStringLiteral("words"), words}};
    // The JSON is compact, so the message is one line without indentation.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

const QStringList &automaticGroups()
{
    static const QStringList groups = {
        QStringLiteral("on"),
        QStringLiteral("off"),
        QStringLiteral("warming or cooling"),
        QStringLiteral("line lost"),
        QStringLiteral("warning"),
        QStringLiteral("lamp due"),
    };
    return groups;
}

bool isReservedGroup(const QString &name)
{
    // The check ignores case, so "All" or "Lamp Due" cannot become user group names.
    return name.compare(u"all", Qt::CaseInsensitive) == 0 ||
           automaticGroups().contains(name, Qt::CaseInsensitive);
}

QStringList userGroups(const std::vector<ProjectorEntry> &projectors)
{
    // Groups are listed in the order they are first seen, and duplicates are dropped by an exact,
    // case-sensitive comparison.
    QStringList groups;
    for (const ProjectorEntry &p : projectors)
        for (const QString &g : p.state.groups)
            if (!groups.contains(g))
                groups << g;
    return groups;
}

bool inGroup(const ProjectorState &state, const QString &group)
{
    // This match is case-sensitive, unlike isReservedGroup(). "all" is in every state; other names
    // must appear among the configured groups or the automatic ones.
    return group == u"all" || state.groups.contains(group) || state.autoGroups.contains(group);
}

QString groupPath(const QString &name)
{
    return QStringLiteral("/group/") + pathSegment(name);
}

QByteArray startPage(const std::vector<ProjectorEntry> &projectors, const QByteArray &csrf,
                     bool withLogout, const std::vector<RemoteTile> *remotes)
{
    // With remotes null the page has no "Other hosts" section at all; an empty vector instead
    // shows its "No other host heard yet" note.
    QString html = pageHead(QStringLiteral("VX62 projectors"), csrf,
                            QStringLiteral("data-page=\"fleet\""), Script::Fleet);
    html += header(QStringLiteral("Projectors"), false, withLogout, csrf);
    html +=
        QStringLiteral("<main class=\"fleet\">\n") + connectionLine() + warningsSection(projectors);

    // The filters: every group, with the page where its actions are.
    html += QStringLiteral("<section class=\"groups\" aria-labelledby=\"h-groups\">"
                           "<h2 id=\"h-groups\">Groups</h2>\n<ul class=\"group-filters\">\n");
    // Each filter counts its members with inGroup() when the page is built. Only the "all" filter
    // starts pressed, and the other groups show their counts next to it.
    const auto filter = [&projectors](const QString &group, const QString &caption, bool pressed) {
        int count = 0;
        for (const ProjectorEntry &p : projectors)
            count += inGroup(p.state, group) ? 1 : 0;
        return QStringLiteral("<li><button type=\"button\" data-filter=\"%1\" aria-pressed=\"%2\">"
                              "%3 <span class=\"count\" data-count=\"%1\">%4</span></button>"
                              "<a href=\"%5\" aria-label=\"%3: group page\">actions</a></li>\n")
            .arg(esc(group), pressed ? QStringLiteral("true") : QStringLiteral("false"),
                 esc(caption), QString::number(count), esc(groupPath(group)));
    };
    html += filter(QStringLiteral("all"), QStringLiteral("All"), true);
    // Automatic groups come first in their fixed order, followed by user groups in first-seen
    // order.
    for (const QString &g : automaticGroups())
        html += filter(g, g, false);
    for (const QString &g : userGroups(projectors))
        html += filter(g, g, false);
    html += QStringLiteral("</ul>\n</section>\n");

    // With an empty group no row is hidden, which matches the pressed "all" filter.
    html += rows(projectors, {});
    if (remotes)
        html += hostsSection(*remotes);
    html += QStringLiteral("</main>\n</body>\n</html>\n");
    return html.toUtf8();
}

QByteArray groupPage(const QString &group, const std::vector<ProjectorEntry> &all,
                     const QByteArray &csrf, bool withLogout)
{
    // This count must use the same inGroup() test that rows() uses to hide projectors, or the
    // heading's number would disagree with the visible rows.
    int count = 0;
    for (const ProjectorEntry &p : all)
        count += inGroup(p.state, group) ? 1 : 0;
    const QString heading =
        group == u"all" ? QStringLiteral("All projectors") : QStringLiteral("Group: ") + group;
    QString html = pageHead(heading + QStringLiteral(" - VX62"), csrf,
                            QStringLiteral("data-page=\"group\" data-group=\"%1\" data-path=\"%2\"")
                                .arg(esc(group), esc(groupPath(group))),
                            Script::Fleet);
    html += header(heading, true, withLogout, csrf);
    html += QStringLiteral("<main class=\"fleet\">\n") + connectionLine();
    html += QStringLiteral("<section class=\"group-actions\" aria-labelledby=\"h-actions\">"
                           "<h2 id=\"h-actions\">Actions for <span data-count=\"%1\">%2</span> "
                           "projectors</h2>\n<div class=\"row\">")
                .arg(esc(group), QString::number(count));
    // Each control becomes a button carrying both the group and the action, so a click says what
    // to do and to which projectors.
    for (const GroupControl &c : groupControls()) {
        const QString action = QString::fromLatin1(c.action);
        const QString look = buttonLook(action);
        html += QStringLiteral("<button type=\"button\" class=\"%1\" data-group=\"%2\" "
                               "data-action=\"%3\">%4</button>")
                    .arg(look, esc(group), esc(action), esc(QString::fromLatin1(c.caption)));
    }
    // Switching off goes through this dialog, whose confirm button carries the group and the
    // power-off action.
    html += QStringLiteral("</div>\n"
                           "<div class=\"confirm\" role=\"alertdialog\" aria-modal=\"false\" "
                           "aria-labelledby=\"confirm-text\" hidden>"
                           "<p id=\"confirm-text\"></p>"
                           "<button type=\"button\" class=\"off\" data-confirm=\"\" "
                           "data-group=\"%1\" data-action=\"power-off\">Switch off</button>"
                           "<button type=\"button\" data-cancel=\"\">Cancel</button></div>\n"
                           "<div class=\"results\" aria-live=\"polite\">"
                           "<p class=\"results-status\" data-state=\"group-status\"></p>"
                           "<ul class=\"result-list\"></ul></div>\n</section>\n")
                .arg(esc(group));
    html += rows(all, group);
    html += QStringLiteral("</main>\n</body>\n</html>\n");
    return html.toUtf8();
}

QByteArray logPage(const std::vector<LogLine> &lines, const QString &projector,
                   const QStringList &known, bool withLogout, const QByteArray &csrf)
{
    QString html = pageHead(QStringLiteral("Log - VX62"), csrf, QStringLiteral("data-page=\"log\""),
                            Script::Fleet);
    html += header(QStringLiteral("Log"), true, withLogout, csrf);
    html += QStringLiteral("<main class=\"log\">\n<form class=\"log-filter\" method=\"get\" "
                           "action=\"/log\"><label for=\"log-projector\">Projector</label> "
                           "<select id=\"log-projector\" name=\"projector\">"
                           "<option value=\"\">all</option>");
    // The name is both the option's value and its text. The option equal to the current filter is
    // marked selected, and the empty value stands for all projectors.
    for (const QString &name : known)
        html += QStringLiteral("<option value=\"%1\"%2>%1</option>")
                    .arg(esc(name), name == projector ? QStringLiteral(" selected") : QString());
    html += QStringLiteral("</select> <button type=\"submit\">Show</button></form>\n");
    // QLocale English renders 1000 as "1,000" in the caption. The escaped projector name is used
    // only when one is chosen.
    html += QStringLiteral("<table class=\"log-table\"><caption>%1, newest first (the last %2)"
                           "</caption>\n<thead><tr><th scope=\"col\">When</th>"
                           "<th scope=\"col\">Projector</th><th scope=\"col\">What</th>"
                           "<th scope=\"col\">Who</th><th scope=\"col\">Result</th></tr></thead>\n"
                           "<tbody>\n")
                .arg(projector.isEmpty() ? QStringLiteral("Every projector")
                                         : QStringLiteral("Projector ") + esc(projector),
                     QLocale(QLocale::English).toString(1000));
    for (const LogLine &line : lines) {
        // data-log-projector repeats the projector name on each row, separate from the cell text.
        html += QStringLiteral("<tr data-log-projector=\"%1\"><td>%2</td><td>%3</td><td>%4</td>"
                               "<td>%5</td><td>%6</td></tr>\n")
                    .arg(esc(line.projector),
                         esc(line.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
                         esc(line.projector), esc(line.what), esc(line.who), esc(line.result));
    }
    html += QStringLiteral("</tbody></table>\n");
    // The table is always written, even when empty; the note is added after it.
    if (lines.empty())
        html += QStringLiteral("<p class=\"none\">Nothing logged yet.</p>\n");
    html += QStringLiteral("</main>\n</body>\n</html>\n");
    return html.toUtf8();
}

QByteArray groupResultJson(const QString &group, const QString &action,
                           const std::vector<GroupResult> &results)
{
    QJsonArray each;
    for (const GroupResult &r : results)
        each.append(QJsonObject{{QStringLiteral("projector"), r.projector},
                                {QStringLiteral("outcome"), r.outcome},
                                {QStringLiteral("words"), r.words}});
    const QJsonObject object{{QStringLiteral("type"), QStringLiteral("group-result")},
                             {QStringLiteral("group"), group},
                             {QStringLiteral("action"), action},
                             {QStringLiteral("results"), each}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

const std::vector<GroupControl> &groupControls()
{
    // The first four entries repeat the remote actions; the five input choices exist only for
    // groups.
    static const std::vector<GroupControl> controls = {
        {"power-on", "On"},
        {"power-off", "Off"},
        {"no-show-on", "Picture mute on"},
        {"no-show-off", "Picture mute off"},
        {"pc-source-rgb", "Input: Computer"},
        {"pc-source-scart", "Input: Computer 2"},
        {"pc-source-component", "Input: Component"},
        {"video-source-video", "Input: Video"},
        {"video-source-s-video", "Input: S-Video"},
    };
    return controls;
}

// The pointer points into the static list, so it stays valid for the rest of the program. An
// unknown action returns nullptr.
const GroupControl *findGroupControl(const QString &action)
{
    for (const GroupControl &c : groupControls())
        if (action == QLatin1String(c.action))
            return &c;
    return nullptr;
}

} // namespace vx62::daemon::web
