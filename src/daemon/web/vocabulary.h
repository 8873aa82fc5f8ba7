// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The page's controls: vx62's actions, grouped as the panel groups them, with the captions
// and the hold paces of the engine's button tables. Nothing here holds a code.

#include "engine/buttons.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace vx62::daemon::web {

enum class Look { Plain, On, Off, Query };

struct PageControl
{
    QString action;  // vx62's name, as `vx62 --list` prints it
    QString caption; // what the button shows
    QString label;   // what a screen reader says: the group's heading, then the caption
    Look look = Look::Plain;
    std::optional<HoldGroup> hold; // set for a press-and-hold button
};

struct PageRow
{
    QString heading; // empty: the row is the section's only one
    std::vector<PageControl> controls;
};

struct PageSection
{
    QString id; // a short name for styling and scripts: "power", "cursor"
    QString heading;
    std::vector<PageRow> rows;
    bool more = false; // a technician's: behind the page's "More"
};

// Every action but typed text, once, in the panel's groups, the everyday ones first.
const std::vector<PageSection> &pageSections();
// The control of `action`, or nullptr for a name the page does not know.
const PageControl *findControl(QStringView action);

// The panel's own pace for a held button of `kind`, where it has one; the arrows repeat at
// whatever pace the panel's last press, release or MENU left (see PaceMemory).
std::optional<int> holdRepeat(HoldGroup kind);

// The arrows' pace as the panel keeps it: the repeat of the last held button of another
// group, 200 ms after MENU "ON" or "A-IMAGE", 5 ms after a D.Zoom release.
class PaceMemory
{
public:
    int cursorRepeat() const { return m_cursorRepeat; }
    void pressed(HoldGroup kind);
    void released(HoldGroup kind);
    void clicked(QStringView action);

private:
    int m_cursorRepeat = CursorMenuRepeat; // Timer1's interval as the window is created
};

} // namespace vx62::daemon::web
