// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// What Qt says while the window system starts, held back until it is up: on a failure the
// one line names the cause and every held message follows it.

#include <QList>
#include <QString>
#include <QtGlobal>

namespace vx62 {

struct HeldMessage
{
    QtMsgType type = QtDebugMsg;
    QString category; // "default" for plain qWarning()
    QString text;
};

// The message that says why the window system could not start: the platform plugin's own
// last words ("could not connect to display :1"), not the loader's summary that follows
// them ("Could not load the Qt platform plugin ... even though it was found"), nor the
// fatal message, which only says that it gave up.
QString whyNoWindowSystem(const QList<HeldMessage> &held, const QString &fatal);

// As Qt's default message pattern prints it.
QString heldLine(const HeldMessage &message);

} // namespace vx62
