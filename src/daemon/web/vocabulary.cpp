// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web/vocabulary.h"

#include "engine/actions.h"

#include <QStringList>

#include <algorithm>

namespace vx62::daemon::web {

namespace {

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A row of a section: its heading and the action names it asks for, in order, before build drops
// any unknown name.
struct RowPlan
{
    const char *heading;
    QStringList actions;
};

struct SectionPlan
{
    const char *id;
    const char *heading;
    std::vector<RowPlan> rows;
    bool more = false;
};

// The panel's groups, top to bottom, left to right.
std::vector<SectionPlan> plans()
{
    // Each entry gives id, heading, rows and, when true, more. A row with an empty heading is the
    // section's only row. Only build calls this, and pageSections runs build once.
    return {
        // What a room needs every day, first.
        {"power", "POWER", {{"", {"power-on", "power-off"}}}},
        {"input", "INPUT MODE SET", {{"", {"input-mode-set-pc", "input-mode-set-video"}}}},
        {"source",
         "Source",
         {{"PC", {"pc-source-rgb", "pc-source-scart", "pc-source-component"}},
          {"Video", {"video-source-video", "video-source-s-video"}}}},
        {"sound-mute", "SOUND MUTE", {{"", {"sound-mute-on", "sound-mute-off"}}}},
        {"no-show", "NO SHOW", {{"", {"no-show-on", "no-show-off"}}}},
        {"vol", "VOL", {{"", {"vol+", "vol-"}}}},
        {"freeze", "FREEZE", {{"", {"freeze-on", "freeze-off"}}}},
        // Behind "More": the picture's adjustments, the projector's own menu, and a
        // technician's.
        {"av-size", "AV Size", {{"", {"av-size-regular", "av-size-wide"}}}, true},
        {"menu", "MENU", {{"", {"menu-on", "menu-off"}}}, true},
        {"cursor",
         "Cursor",
         {{"", {"cursor-up", "cursor-left", "select", "cursor-right", "cursor-down"}}},
         true},
        {"brightness", "Brightness", {{"", {"brightness+", "brightness-"}}}, true},
        {"d-zoom", "D.Zoom", {{"", {"d-zoom+", "d-zoom-"}}}, true},
        {"keystone", "Keystone", {{"", {"keystone+", "keystone-"}}}, true},
        {"image", "Image", {{"", {"a-image", "image", "p-timer", "display-clear"}}}, true},
        {"power-management",
         "Power management",
         {{"", {"power-management-off", "power-management-ready", "power-management-down"}}},
         true},
        {"picture-mode",
         "Picture mode",
         {{"",
           {"picture-mode-stand", "picture-mode-real", "picture-mode-cinema", "picture-mode-image1",
            "picture-mode-image2", "picture-mode-image3", "picture-mode-image4",
            "picture-mode-breen-b", "picture-mode-dynamic"}}},
         true},
        {"on-start", "ON Start", {{"", {"on-start-on", "on-start-off", "c01"}}}, true},
        {"query",
         "Status queries",
         {{"",
           {"query-status", "query-mode", "query-l-time", "query-setting", "query-temp",
            "query-mute", "query-lamps", "query-identity", "query-pressure"}}},
         true},
    };
}

// A status query always gets the query look. Otherwise only the exact captions "ON" and "OFF" get
// their own look, so "On" or "on" stays plain.
Look lookOf(QStringView caption, bool query)
{
    if (query)
        return Look::Query;
    if (caption == u"ON")
        return Look::On;
    if (caption == u"OFF")
        return Look::Off;
    return Look::Plain;
}

// Without a group, the label is the caption in words alone. With one, it is the group then the
// caption, where a bare "+" or "-" is spoken as "plus" or "minus": group "VOL" with caption "+"
// gives "VOL plus".
QString labelOf(std::string_view group, std::string_view caption)
{
    const QString words = fromUtf8(captionInWords(caption));
    if (group.empty())
        return words;
    QString spoken = words;
    if (caption == "+")
        spoken = QStringLiteral("plus");
    else if (caption == "-")
        spoken = QStringLiteral("minus");
    return fromUtf8(group) + u' ' + spoken;
}

// Click buttons are searched before hold buttons, matching the name actionName builds from group
// and caption. Only a click button in group "Query" gets the query look, and only a hold button
// carries a hold kind.
PageControl controlFor(const QString &action)
{
    for (const ClickButton &b : clickButtons()) {
        if (actionName(b.group, b.caption) == action) {
            const QString caption = fromUtf8(b.caption);
            return {action, caption, labelOf(b.group, b.caption),
                    lookOf(caption, b.group == "Query"), std::nullopt};
        }
    }
    for (const HoldButton &b : holdButtons()) {
        if (actionName(b.group, b.caption) == action)
            return {action, fromUtf8(b.caption), labelOf(b.group, b.caption), Look::Plain, b.kind};
    }
    // The queries the panel sends only from its command line.
    QString caption = action.mid(QStringLiteral("query-").size()).toUpper();
    return {action, caption, QStringLiteral("Query ") + caption, Look::Query, std::nullopt};
}

std::vector<PageSection> build()
{
    std::vector<PageSection> sections;
    // Sections and rows keep the order of plans(); a row whose actions are all gone still stays,
    // empty.
    for (const SectionPlan &plan : plans()) {
        PageSection section{
            QString::fromLatin1(plan.id), QString::fromLatin1(plan.heading), {}, plan.more};
        for (const RowPlan &rowPlan : plan.rows) {
            PageRow row{QString::fromLatin1(rowPlan.heading), {}};
            for (const QString &action : rowPlan.actions) {
                // A name that left vx62's table leaves the page too, rather than a dead button.
                if (findAction(action))
                    row.controls.push_back(controlFor(action));
            }
            section.rows.push_back(std::move(row));
        }
        sections.push_back(std::move(section));
    }
    return sections;
}

} // namespace

const std::vector<PageSection> &pageSections()
{
    // Built on first use and kept for the program's life, so the pointers findControl returns stay
    // valid. The language runs this initialisation once, even across threads.
    static const std::vector<PageSection> sections = build();
    return sections;
}

const PageControl *findControl(QStringView action)
{
    // A linear search over every control of every section; the first match wins.
    for (const PageSection &section : pageSections()) {
        for (const PageRow &row : section.rows) {
            for (const PageControl &control : row.controls) {
                if (control.action == action)
                    return &control;
            }
        }
    }
    return nullptr;
}

std::optional<int> holdRepeat(HoldGroup kind)
{
    // holdIntervals gives the group's paces. Only the repeat is wanted here, and a group without
    // intervals has no pace.
    if (const auto intervals = holdIntervals(kind))
        return intervals->repeat;
    return std::nullopt;
}

void PaceMemory::pressed(HoldGroup kind)
{
    // A press of any group that has a repeat pace sets the arrows' pace to it; a group without one
    // leaves the pace as it was.
    if (const auto repeat = holdRepeat(kind))
        m_cursorRepeat = *repeat;
}

void PaceMemory::released(HoldGroup kind)
{
    // Only a D.Zoom release changes the pace; releases of other groups leave it alone.
    if (kind == HoldGroup::DZoom)
        m_cursorRepeat = CursorZoomRepeat;
}

void PaceMemory::clicked(QStringView action)
{
    // Each click button marked setsCursorPace whose action matches sets the menu pace; other
    // clicks leave the pace alone.
    for (const ClickButton &b : clickButtons()) {
        if (b.setsCursorPace && actionName(b.group, b.caption) == action)
            m_cursorRepeat = CursorMenuRepeat;
    }
}

} // namespace vx62::daemon::web
