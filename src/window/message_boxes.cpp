// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "message_boxes.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace vx62 {

// Returns false only for the offscreen and minimal platforms; any other platform name, including
// one it has never seen, counts as able to show a box.
bool QtMessageBoxes::canShow()
{
    const QString platform = QGuiApplication::platformName();
    return platform != u"offscreen" && platform != u"minimal";
}

void QtMessageBoxes::warning(QWidget *parent, const QString &title, const QString &text)
{
    if (!canShow()) {
        // simplified() turns newlines and runs of spaces into single spaces, so a text of several
        // lines still prints as one line, prefixed by the application's name or, when that is
        // empty, by the title.
        const QString line = text.simplified();
        std::fprintf(stderr, "%s: %s\n",
                     qPrintable(QCoreApplication::applicationName().isEmpty()
                                    ? title
                                    : QCoreApplication::applicationName()),
                     qPrintable(line));
        return;
    }
    // exec() runs a local event loop until the box is closed; its result is not needed because OK
    // is the only button.
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace vx62
