// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "start_messages.h"

namespace vx62 {

namespace {

// The loader's categories: what it says repeats that the plugin failed, not why.
bool fromTheLoader(const HeldMessage &message)
{
    return message.category == u"default" || message.category.startsWith(u"qt.qpa.plugin");
}

QString firstLine(const QString &text)
{
    return text.section(u'\n', 0, 0);
}

} // namespace

QString whyNoWindowSystem(const QList<HeldMessage> &held, const QString &fatal)
{
    for (auto it = held.crbegin(); it != held.crend(); ++it)
        if (it->type != QtDebugMsg && it->type != QtInfoMsg && !fromTheLoader(*it))
            return firstLine(it->text);
    return firstLine(held.isEmpty() ? fatal : held.constLast().text);
}

QString heldLine(const HeldMessage &message)
{
    return message.category == u"default" ? message.text
                                          : message.category + QStringLiteral(": ") + message.text;
}

} // namespace vx62
