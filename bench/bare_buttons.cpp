// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The floor for start-up: a window of 100 plain buttons, what Qt costs to show such a panel.
// With --panel-faces the buttons take the panel's typefaces and sizes, and lettered captions
// and one Japanese caption as the panel's, so that the cost of the faces and of their glyphs
// can be told apart from the panel's own.

#include <QApplication>
#include <QFont>
#include <QGridLayout>
#include <QPushButton>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool panelFaces = argc > 1 && std::strcmp(argv[1], "--panel-faces") == 0;
    struct Face
    {
        const char *family;
        qreal points;
        bool bold;
    };
    // The first is the Japanese caption's.
    static constexpr Face faces[] = {
        {"IPAPGothic", 9, false},   {"IPAPGothic", 9, true},    {"IPAPGothic", 9.75, true},
        {"IPAGothic", 9, true},     {"IPAGothic", 9, false},    {"IPAGothic", 8.25, true},
        {"IPAGothic", 8.25, false}, {"IPAGothic", 9.75, false}, {"IPAGothic", 9.75, true},
    };
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare buttons"));
    auto *grid = new QGridLayout(&window);
    for (int i = 0; i < 100; ++i) {
        auto *button = new QPushButton(QString::number(i));
        if (panelFaces) {
            button->setText(i == 0 ? QStringLiteral("データを表示する")
                                   : QStringLiteral("Vol+ Menu %1").arg(i));
            const Face &face = faces[std::size_t(i) % std::size(faces)];
            QFont font(QString::fromLatin1(face.family));
            font.setPointSizeF(face.points);
            font.setBold(face.bold);
            button->setFont(font);
        }
        grid->addWidget(button, i / 10, i % 10);
    }
    window.show();
    return QApplication::exec();
}
