// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web/pages.h"

#include "daemon/web/vocabulary.h"

#include <QUrl>

namespace vx62::daemon::web {

namespace {

QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

QString head(const QString &title, const QByteArray &csrf, const QString &bodyAttributes)
{
    QString html = QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
                                  "<meta charset=\"utf-8\">\n"
                                  "<meta name=\"viewport\" content=\"width=device-width, "
                                  "initial-scale=1\">\n");
    if (!csrf.isEmpty())
        html += QStringLiteral("<meta name=\"csrf-token\" content=\"%1\">\n")
                    .arg(esc(QString::fromLatin1(csrf)));
    html += QStringLiteral("<title>%1</title>\n"
                           "<link rel=\"stylesheet\" href=\"/static/style.css\">\n"
                           "<script src=\"/static/page.js\" defer></script>\n"
                           "</head>\n<body %2>\n")
                .arg(esc(title), bodyAttributes);
    return html;
}

QString logoutForm(const QByteArray &csrf)
{
    return QStringLiteral("<form class=\"logout\" method=\"post\" action=\"/logout\">"
                          "<input type=\"hidden\" name=\"csrf\" value=\"%1\">"
                          "<button type=\"submit\">Sign out</button></form>\n")
        .arg(esc(QString::fromLatin1(csrf)));
}

QString connectionLine()
{
    return QStringLiteral("<p class=\"connection\" data-state=\"connection\" role=\"status\">"
                          "connecting</p>\n");
}

} // namespace

QString projectorPath(const QString &name)
{
    // A browser resolves "." and ".." (encoded or not) before it asks: they go as "=." and
    // "=..", which the router reads back. A name's own "=" goes as "%3D".
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(name));
    const bool dots = name == u"." || name == u"..";
    return QStringLiteral("/projector/") + (dots ? QStringLiteral("=") : QString()) + encoded;
}

namespace {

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

QString button(const PageControl &control)
{
    QString attributes = QStringLiteral("type=\"button\" class=\"%1\" data-action=\"%2\" "
                                        "aria-label=\"%3\"")
                             .arg(lookClass(control.look), esc(control.action), esc(control.label));
    if (control.hold)
        attributes += QStringLiteral(" data-hold=\"\"");
    return QStringLiteral("<button %1>%2</button>").arg(attributes, esc(control.caption));
}

QString stateList(const ProjectorState &state)
{
    const auto item = [](const char *term, const char *key, const QString &value) {
        return QStringLiteral("<div><dt>%1</dt><dd data-state=\"%2\">%3</dd></div>")
            .arg(QString::fromLatin1(term), QString::fromLatin1(key), esc(value));
    };
    return QStringLiteral("<dl class=\"state\">") + item("Power", "power", state.power) +
           item("Input", "input", state.input) + item("Mutes", "mutes", state.mutes) +
           item("Lamp hours", "lamp", state.lampHours) + item("Line", "line", state.line) +
           QStringLiteral("</dl>\n");
}

} // namespace

QByteArray projectorPage(const ProjectorEntry &projector, const QByteArray &csrf, bool withLogout)
{
    QString html =
        head(projector.name + QStringLiteral(" - VX62"), csrf,
             QStringLiteral("data-page=\"projector\" data-projector=\"%1\" data-path=\"%2\"")
                 .arg(esc(projector.name), esc(projectorPath(projector.name))));
    html += QStringLiteral("<header><a class=\"back\" href=\"/\">All projectors</a>"
                           "<h1>%1</h1>")
                .arg(esc(projector.name));
    if (withLogout)
        html += logoutForm(csrf);
    html += QStringLiteral("</header>\n<main data-projector=\"%1\">\n").arg(esc(projector.name));
    html += QStringLiteral("<section class=\"live\" aria-label=\"State\">\n") +
            stateList(projector.state) +
            QStringLiteral("<p class=\"status\"><span id=\"status-label\">STATUS</span> "
                           "<output data-state=\"status\" aria-labelledby=\"status-label\" "
                           "aria-live=\"polite\"></output></p>\n") +
            connectionLine() + QStringLiteral("</section>\n");
    for (const PageSection &section : pageSections()) {
        html += QStringLiteral("<section class=\"group\" id=\"%1\" aria-labelledby=\"h-%1\">"
                               "<h2 id=\"h-%1\">%2</h2>\n")
                    .arg(esc(section.id), esc(section.heading));
        for (const PageRow &row : section.rows) {
            html += QStringLiteral("<div class=\"row\">");
            if (!row.heading.isEmpty())
                html +=
                    QStringLiteral("<span class=\"row-heading\">%1</span>").arg(esc(row.heading));
            for (const PageControl &control : row.controls)
                html += button(control);
            html += QStringLiteral("</div>\n");
        }
        html += QStringLiteral("</section>\n");
    }
    html += QStringLiteral("</main>\n</body>\n</html>\n");
    return html.toUtf8();
}

QByteArray loginPage(const QString &message, const QString &next)
{
    QString html =
        head(QStringLiteral("Sign in - VX62"), {}, QStringLiteral("data-page=\"login\""));
    html += QStringLiteral("<main class=\"login\"><h1>Projectors</h1>\n"
                           "<form method=\"post\" action=\"/login\">\n"
                           "<input type=\"hidden\" name=\"next\" value=\"%1\">\n"
                           "<label for=\"password\">Password</label>\n"
                           "<input id=\"password\" name=\"password\" type=\"password\" "
                           "autocomplete=\"current-password\" required autofocus>\n"
                           "<button type=\"submit\">Sign in</button>\n</form>\n")
                .arg(esc(next.isEmpty() ? QStringLiteral("/") : next));
    if (!message.isEmpty())
        html += QStringLiteral("<p class=\"error\" role=\"alert\">%1</p>\n").arg(esc(message));
    html += QStringLiteral("</main>\n</body>\n</html>\n");
    return html.toUtf8();
}

QByteArray messagePage(const QString &title, const QString &message)
{
    QString html = head(title, {}, QStringLiteral("data-page=\"message\""));
    html += QStringLiteral("<main><h1>%1</h1><p>%2</p><p><a href=\"/\">Projectors</a></p>"
                           "</main>\n</body>\n</html>\n")
                .arg(esc(title), esc(message));
    return html.toUtf8();
}

} // namespace vx62::daemon::web
