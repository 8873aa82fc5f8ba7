// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The action vocabulary that vx62 and vx62d's web page share: every operating button of the
// panel, named from its group and caption ("power-on", "vol+", "picture-mode-cinema",
// "query-status"), and the status queries that have no button. Codes and reply watches come
// from the engine's button tables.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <span>
#include <string_view>

namespace vx62 {

struct Action
{
    QString name;
    QString code;   // framed and sent as is
    int replyWatch; // ms: how long the panel waits for this command's reply
};

std::span<const Action> actions();
const Action *findAction(QStringView name);

// Lower case, words joined by dashes; a "+" or "-" caption joins its group directly.
QString actionName(std::string_view group, std::string_view caption);

// Levenshtein distance, in characters.
int editDistance(QStringView a, QStringView b);
// The known names nearest to `name`, nearest first (table order among equals).
QStringList closestActions(QStringView name, int count = 3);

// The action that sends typed text, and how long the panel's SEND waits for its reply.
inline constexpr QStringView RawAction = u"raw";

} // namespace vx62
