// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// Modal boxes go through this seam so that tests see what would have been shown.

#include <QString>
#include <QStringList>

class QWidget;

namespace vx62 {

class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    // Exclamation icon, a single OK button; returns when the box is closed.
    virtual void warning(QWidget *parent, const QString &title, const QString &text) = 0;
};

// On a platform that cannot show a box (offscreen, minimal) nothing waits on one that nobody
// can see: the text goes to standard error as one line instead.
class QtMessageBoxes final : public MessageBoxes
{
public:
    static bool canShow();
    void warning(QWidget *parent, const QString &title, const QString &text) override;
};

class RecordingMessageBoxes final : public MessageBoxes
{
public:
    void warning(QWidget *, const QString &title, const QString &text) override
    {
        titles.append(title);
        texts.append(text);
    }
    QStringList titles;
    QStringList texts;
};

} // namespace vx62
