// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web/pages.h"

#include "daemon/web/vocabulary.h"

#include <QLocale>
#include <QUrl>

namespace vx62::daemon::web {

namespace {

// Escapes the text for an HTML text node or a quoted attribute value.
QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

// The CSRF meta tag is written only when a token is given, so the login and message pages, which
// pass none, carry no token.
QString pageHead(const QString &title, const QByteArray &csrf, const QString &bodyAttributes,
                 Script script)
{
    QString html = QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
                                  "<meta charset=\"utf-8\">\n"
                                  "<meta name=\"viewport\" content=\"width=device-width, "
                                  "initial-scale=1\">\n");
    if (!csrf.isEmpty())
        html += QStringLiteral("<meta name=\"csrf-token\" content=\"%1\">\n")
                    .arg(esc(QString::fromLatin1(csrf)));
    html +=
        QStringLiteral("<title>%1</title>\n<link rel=\"stylesheet\" href=\"/static/style.css\">\n")
            .arg(esc(title));
    // The fleet view gets its own stylesheet on top of the shared one; every other page gets
    // page.js.
    if (script == Script::Fleet)
        html += QStringLiteral("<link rel=\"stylesheet\" href=\"/static/fleet.css\">\n"
                               "<script src=\"/static/fleet.js\" defer></script>\n");
    else
        html += QStringLiteral("<script src=\"/static/page.js\" defer></script>\n");
    // `bodyAttributes` goes in as it stands, so callers must escape any value inside it, as
    // projectorPage() does.
    html += QStringLiteral("</head>\n<body %1>\n").arg(bodyAttributes);
    return html;
}

// The token goes back in a hidden field, so signing out is a POST that carries the session's CSRF
// token.
QString logoutForm(const QByteArray &csrf)
{
    return QStringLiteral("<form class=\"logout\" method=\"post\" action=\"/logout\">"
                          "<input type=\"hidden\" name=\"csrf\" value=\"%1\">"
                          "<button type=\"submit\">Sign out</button></form>\n")
        .arg(esc(QString::fromLatin1(csrf)));
}

// Starts as "connecting"; data-state marks the element that the script fills in.
QString connectionLine()
{
    return QStringLiteral("<p class=\"connection\" data-state=\"connection\" role=\"status\">"
                          "connecting</p>\n");
}

QString pathSegment(const QString &name)
{
    // A browser resolves "." and ".." (encoded or not) before it asks: they go as "=." and
    // "=..", which the router reads back. A name's own "=" goes as "%3D".
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(name));
    // Percent-encoding leaves "." unescaped, so "." becomes "=." and ".." becomes "=..". "a/b"
    // becomes "a%2Fb", and "a=b" becomes "a%3Db", so a leading "=" from the name itself can't be
    // taken for the dot marker.
    const bool dots = name == u"." || name == u"..";
    return (dots ? QStringLiteral("=") : QString()) + encoded;
}

QString projectorPath(const QString &name)
{
    return QStringLiteral("/projector/") + pathSegment(name);
}

// A power failure is added first, as an error. Each fault kind follows at its level, with unset
// read as 0 and shown only from 1.
std::vector<TroubleWords> troubleOf(const ProjectorState &state)
{
    // {warning, error} for each kind, in Trouble's order.
    static const char *const words[TroubleKinds][2] = {
        {"Temperature high", "Temperature too high"}, {"Fan trouble", "Fan failure"},
        {"A lamp has failed", "Lamp failure"},        {"Cover open", "Cover open"},
        {"Filter needs cleaning", "Filter blocked"},
    };
    std::vector<TroubleWords> all;
    if (state.powerState == u"failure")
        all.push_back({2, QStringLiteral("Power failure")});
    for (std::size_t i = 0; i < TroubleKinds; ++i) {
        const int level = state.faults[i].value_or(0);
        // Levels above 2 count as errors: a fan at level 3 gives {2, "Fan failure"}, and one at
        // level 1 gives {1, "Fan trouble"}.
        if (level >= 1)
            all.push_back(
                {std::min(level, 2), QString::fromLatin1(words[i][std::min(level, 2) - 1])});
    }
    // A stable sort puts errors before warnings while keeping the power failure and Trouble's
    // order within each level.
    std::ranges::stable_sort(
        all, [](const TroubleWords &a, const TroubleWords &b) { return a.level > b.level; });
    return all;
}

namespace {

// The CSS class for a control's look; Plain and any value outside the enum give "plain".
QString lookClass(Look look)
{
    switch (look) {
    case Look::On:
        return QStringLiteral("on");
    case Look::Off:
        return QStringLiteral("off");
    case Look::Query:
        return QStringLiteral("query");
    case Look::Plain:
        break;
    }
    return QStringLiteral("plain");
}

// Whether the ON or OFF button of a state the page knows is the one in force; nothing for
// the other buttons.
std::optional<bool> pressedOf(const QString &action, const ProjectorState &state)
{
    // Warming counts as up and cooling as down, so the button the projector is heading towards
    // shows as pressed.
    const bool up = state.powerState == u"on" || state.powerState == u"warming";
    const bool down = state.powerState == u"off" || state.powerState == u"cooling";
    if (action == u"power-on" || action == u"power-off") {
        // With power unknown, empty or failed, neither power button shows as pressed.
        if (!up && !down)
            return false;
        return action == u"power-on" ? up : down;
    }
    // An unknown mute shows both of its buttons as not pressed; a known one presses only the
    // button that matches.
    const auto mute = [&](const std::optional<bool> &on, bool onButton) {
        return on ? std::optional<bool>(*on == onButton) : std::optional<bool>(false);
    };
    if (action == u"sound-mute-on" || action == u"sound-mute-off")
        return mute(state.soundMute, action.endsWith(u"-on"));
    if (action == u"no-show-on" || action == u"no-show-off")
        return mute(state.pictureMute, action.endsWith(u"-on"));
    return std::nullopt;
}

// The action and label land in attributes and the caption in the text, all escaped. aria-pressed
// is added only for buttons whose pressed state pressedOf() can tell.
QString button(const PageControl &control, const ProjectorState &state)
{
    QString attributes = QStringLiteral("type=\"button\" class=\"%1\" data-action=\"%2\" "
                                        "aria-label=\"%3\"")
                             .arg(lookClass(control.look), esc(control.action), esc(control.label));
    // An empty data-hold attribute marks a control that repeats while held.
    if (control.hold)
        attributes += QStringLiteral(" data-hold=\"\"");
    if (const auto pressed = pressedOf(control.action, state))
        attributes += QStringLiteral(" aria-pressed=\"%1\"")
                          .arg(*pressed ? QStringLiteral("true") : QStringLiteral("false"));
    return QStringLiteral("<button %1>%2</button>").arg(attributes, esc(control.caption));
}

QString orUnknown(const QString &words)
{
    return words.isEmpty() ? QStringLiteral("unknown") : words;
}

// "Lamp 1: 1,204 h, Lamp 2: 1,204 h"; the script writes the same in the reader's language.
QString lampsInWords(const ProjectorState &state)
{
    // Fixed to English so that thousands are grouped with commas whatever the system locale is,
    // e.g. 1204 becomes "1,204".
    const QLocale english(QLocale::English);
    QStringList each;
    for (std::size_t i = 0; i < state.lamps.size(); ++i)
        each << QStringLiteral("Lamp %1: %2 h").arg(i + 1).arg(english.toString(state.lamps[i]));
    // No lamp readings give "unknown", like the other empty values.
    return each.isEmpty() ? QStringLiteral("unknown") : each.join(QStringLiteral(", "));
}

QString temperaturesInWords(const ProjectorState &state)
{
    QStringList each;
    // One decimal per sensor: 41.26 becomes "41.3 °C".
    for (const double degrees : state.temperatures)
        each << QStringLiteral("%1 \u00b0C").arg(degrees, 0, 'f', 1);
    return each.isEmpty() ? QStringLiteral("unknown") : each.join(QStringLiteral(", "));
}

QString lineInWords(const ProjectorState &state)
{
    QString words = orUnknown(state.line);
    // "since" is added only for a line that is not connected and whose start time is known, and it
    // is always given in UTC.
    if (state.lineSince.isValid() && state.line != u"connected")
        words += QStringLiteral(" since ") +
                 state.lineSince.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
    return words;
}

QString troubleBlock(const ProjectorState &state)
{
    const std::vector<TroubleWords> all = troubleOf(state);
    // The section is always written and only hidden when there is no trouble, so the element is
    // there for the live updates to fill.
    QString html = QStringLiteral("<section class=\"trouble\" data-state=\"trouble\" "
                                  "aria-label=\"Trouble\"%1>")
                       .arg(all.empty() ? QStringLiteral(" hidden") : QString());
    for (const TroubleWords &t : all)
        html += QStringLiteral("<p class=\"level-%1\">%2</p>").arg(t.level).arg(esc(t.words));
    return html + QStringLiteral("</section>\n");
}

QString stateList(const ProjectorState &state)
{
    // In the template %4 comes before %3, but the arguments still fill by number: term, key,
    // value, then the extra attributes. `extra` is not escaped, so each caller escapes the values
    // in it.
    const auto item = [](const char *term, const char *key, const QString &value,
                         const QString &extra = {}) {
        return QStringLiteral("<div><dt>%1</dt><dd data-state=\"%2\"%4>%3</dd></div>")
            .arg(QString::fromLatin1(term), QString::fromLatin1(key), esc(value), extra);
    };
    // The raw power state feeds data-power, while the shown words come from `power`. Either falls
    // back to "unknown" when empty.
    const QString powerState =
        state.powerState.isEmpty() ? QStringLiteral("unknown") : state.powerState;
    return QStringLiteral("<dl class=\"state\">") +
           item("Power", "power", orUnknown(state.power),
                QStringLiteral(" data-power=\"%1\"").arg(esc(powerState))) +
           item("Input", "input", orUnknown(state.input)) +
           item("Mutes", "mutes", orUnknown(state.mutes)) +
           item("Lamp hours", "lamp", lampsInWords(state)) +
           item("Temperature", "temperature", temperaturesInWords(state)) +
           item("Line", "line", lineInWords(state),
                QStringLiteral(" data-line=\"%1\"").arg(esc(state.line))) +
           QStringLiteral("</dl>\n");
}

QString sectionBlock(const PageSection &section, const ProjectorState &state)
{
    // The section's id is used both for the section and, prefixed "h-", for its heading, which
    // labels it.
    QString html = QStringLiteral("<section class=\"group\" id=\"%1\" aria-labelledby=\"h-%1\">"
                                  "<h2 id=\"h-%1\">%2</h2>\n")
                       .arg(esc(section.id), esc(section.heading));
    for (const PageRow &row : section.rows) {
        html += QStringLiteral("<div class=\"row\">");
        if (!row.heading.isEmpty())
            html += QStringLiteral("<span class=\"row-heading\">%1</span>").arg(esc(row.heading));
        for (const PageControl &control : row.controls)
            html += button(control, state);
        html += QStringLiteral("</div>\n");
    }
    return html + QStringLiteral("</section>\n");
}

} // namespace

QByteArray projectorPage(const ProjectorEntry &projector, const QByteArray &csrf, bool withLogout)
{
    const ProjectorState &state = projector.state;
    // The configured title is shown when there is one, and otherwise the projector's name. The
    // name stays in the id line and in the data attributes either way.
    const QString title = state.title.isEmpty() ? projector.name : state.title;
    QString html =
        pageHead(title + QStringLiteral(" - VX62"), csrf,
                 QStringLiteral("data-page=\"projector\" data-projector=\"%1\" data-path=\"%2\"")
                     .arg(esc(projector.name), esc(projectorPath(projector.name))));
    html += QStringLiteral("<header><a class=\"back\" href=\"/\">All projectors</a>"
                           "<div class=\"names\"><h1 data-state=\"title\">%1</h1>"
                           "<p class=\"id\">id: <span>%2</span></p></div>")
                .arg(esc(title), esc(projector.name));
    if (withLogout)
        html += logoutForm(csrf);
    html += QStringLiteral("</header>\n<main data-projector=\"%1\">\n").arg(esc(projector.name));
    // What a person must know first: trouble, then whether the page is live at all.
    html += troubleBlock(state) + connectionLine() +
            QStringLiteral("<p class=\"announce\" data-state=\"announce\" role=\"status\" "
                           "aria-live=\"polite\"></p>\n");
    html += QStringLiteral("<section class=\"live\" aria-label=\"State\">\n") + stateList(state) +
            QStringLiteral("<p class=\"status\"><span id=\"status-label\">Last reply:</span> "
                           "<output data-state=\"status\" aria-labelledby=\"status-label\" "
                           "aria-live=\"polite\"></output></p>\n"
                           "<p class=\"refusal\" id=\"refusal\" data-state=\"refusal\" "
                           "hidden></p>\n") +
            QStringLiteral("</section>\n");
    // Sections marked `more` are gathered into a collapsed details block after the main ones,
    // keeping their order from pageSections().
    QString more;
    for (const PageSection &section : pageSections()) {
        if (section.more)
            more += sectionBlock(section, state);
        else
            html += sectionBlock(section, state);
    }
    html += QStringLiteral("<details class=\"more\" id=\"more\"><summary>More: picture, menu, "
                           "power management, ON start, picture modes, status queries"
                           "</summary>\n") +
            more + QStringLiteral("</details>\n");
    // The confirm dialog's button carries data-confirm rather than data-action, so a power-off
    // goes only through this second step.
    html += QStringLiteral(
        "<dialog class=\"confirm\" id=\"confirm-off\" aria-labelledby=\"confirm-off-words\">"
        "<p id=\"confirm-off-words\">Switch the projector off? The picture goes for everyone "
        "in the room.</p><div class=\"row\"><button type=\"button\" class=\"off\" "
        "data-confirm=\"power-off\" aria-label=\"Switch off\">Switch off</button>"
        "<button type=\"button\" data-cancel=\"\" "
        "aria-label=\"Cancel\">Cancel</button></div></dialog>\n");
    html += QStringLiteral("</main>\n</body>\n</html>\n");
    return html.toUtf8();
}

QByteArray loginPage(const QString &message, const QString &next)
{
    // No token is passed, so the login page has no CSRF meta tag.
    QString html =
        pageHead(QStringLiteral("Sign in - VX62"), {}, QStringLiteral("data-page=\"login\""));
    html += QStringLiteral("<main class=\"login\"><h1>Projectors</h1>\n"
                           "<form method=\"post\" action=\"/login\">\n"
                           "<input type=\"hidden\" name=\"next\" value=\"%1\">\n"
                           "<label for=\"password\">Password</label>\n"
                           "<input id=\"password\" name=\"password\" type=\"password\" "
                           "autocomplete=\"current-password\" required autofocus>\n"
                           "<button type=\"submit\">Sign in</button>\n</form>\n")
                .arg(esc(next.isEmpty() ? QStringLiteral("/") : next));
    // The message shows as an alert only when it is not empty, e.g. after a refused password.
    if (!message.isEmpty())
        html += QStringLiteral("<p class=\"error\" role=\"alert\">%1</p>\n").arg(esc(message));
    html += QStringLiteral("</main>\n</body>\n</html>\n");
    return html.toUtf8();
}

QByteArray messagePage(const QString &title, const QString &message)
{
    // Title and message are escaped. The page only links back to the start page and loads no form.
    QString html = pageHead(title, {}, QStringLiteral("data-page=\"message\""));
    html += QStringLiteral("<main><h1>%1</h1><p>%2</p><p><a href=\"/\">Projectors</a></p>"
                           "</main>\n</body>\n</html>\n")
                .arg(esc(title), esc(message));
    return html.toUtf8();
}

} // namespace vx62::daemon::web
