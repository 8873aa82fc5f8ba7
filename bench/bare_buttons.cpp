// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The floor for start-up: a window of 100 plain buttons, what Qt costs to show such a panel.

#include <QApplication>
#include <QGridLayout>
#include <QPushButton>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare buttons"));
    auto *grid = new QGridLayout(&window);
    for (int i = 0; i < 100; ++i)
        grid->addWidget(new QPushButton(QString::number(i)), i / 10, i % 10);
    window.show();
    return QApplication::exec();
}
