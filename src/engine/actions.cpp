// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "engine/actions.h"

#include "engine/buttons.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace vx62 {

namespace {

QString fromUtf8(std::string_view text)
{
    // The size is passed explicitly because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Sent by the panel only from its manual command line, so they wait as SEND waits.
struct TypedQuery
{
    const char *name;
    const char *code;
};
// These names are taken as they are written, not built by actionName().
constexpr TypedQuery TypedQueries[] = {
    {"query-mute", "CRA"},
    {"query-lamps", "CR7"},
    {"query-identity", "CR9"},
    {"query-pressure", "CR PRESSURE"},
};

// Click buttons, then hold buttons, then the typed queries. This is the table order that
// closestActions() falls back on among equal distances.
std::vector<Action> buildActions()
{
    std::vector<Action> all;
    // A click button with no watch of its own (0) takes DesignPair's.
    for (const ClickButton &b : clickButtons())
        all.push_back({actionName(b.group, b.caption), fromUtf8(b.code),
                       b.replyWatch ? b.replyWatch : DesignPair.replyWatch});
    // A press sends once before it writes any interval of its own.
    for (const HoldButton &b : holdButtons())
        all.push_back({actionName(b.group, b.caption), fromUtf8(b.code), DesignPair.replyWatch});
    // Typed queries wait as long as SEND waits (SendPair).
    for (const TypedQuery &q : TypedQueries)
        all.push_back(
            {QString::fromLatin1(q.name), QString::fromLatin1(q.code), SendPair.replyWatch});
    return all;
}

} // namespace

std::span<const Action> actions()
{
    // Built on the first call; the span refers to this static vector for the life of the program.
    static const std::vector<Action> all = buildActions();
    return all;
}

const Action *findAction(QStringView name)
{
    const auto all = actions();
    // The first action with that name wins; nullptr when none matches.
    const auto it = std::ranges::find_if(all, [name](const Action &a) { return a.name == name; });
    return it == all.end() ? nullptr : &*it;
}

// For example, "PC source" with "RGB" gives "pc-source-rgb", "VOL" with "+" gives "vol+", "Cursor"
// with "↑" gives "cursor-up", and an empty group with "A-IMAGE" gives "a-image".
QString actionName(std::string_view group, std::string_view caption)
{
    caption = captionInWords(caption);
    const bool sign = caption == "+" || caption == "-";
    QString name;
    const auto words = [&name](std::string_view text) {
        // Starts as a gap when the name already has text, so the caption is set off from the group
        // by a dash.
        bool gap = !name.isEmpty();
        for (const char c : text) {
            const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
                if (gap && !name.isEmpty())
                    name += u'-';
                name += QLatin1Char(lower);
                gap = false;
            } else {
                gap = true;
            }
        }
    };
    words(group);
    if (sign)
        name += QLatin1Char(caption.front());
    else
        words(caption);
    return name;
}

int editDistance(QStringView a, QStringView b)
{
    // Keeps a single row; `diagonal` holds the previous row's value at j-1 before it is
    // overwritten. For example, "vol" and "vol+" are at distance 1.
    std::vector<int> row(static_cast<std::size_t>(b.size()) + 1);
    std::iota(row.begin(), row.end(), 0);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const auto k = static_cast<std::size_t>(j);
            const int substitute = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            diagonal = row[k];
            row[k] = std::min({row[k] + 1, row[k - 1] + 1, substitute});
        }
    }
    return row.back();
}

QStringList closestActions(QStringView name, int count)
{
    // Long typed names are cut: distance costs grow with both lengths.
    const QStringView typed = name.left(64);
    std::vector<std::pair<int, QString>> ranked;
    for (const Action &a : actions())
        ranked.emplace_back(editDistance(typed, a.name), a.name);
    // The stable sort keeps table order among equal distances.
    std::ranges::stable_sort(ranked, {}, &std::pair<int, QString>::first);
    QStringList nearest;
    for (const auto &[distance, known] : ranked) {
        // A count of 0 gives an empty list; a count larger than the table gives every name.
        if (nearest.size() == count)
            break;
        nearest << known;
    }
    return nearest;
}

} // namespace vx62
