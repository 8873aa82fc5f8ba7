// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Draws the menu entry's SVG icon at build time, so that the panel needs no SVG library when it
// starts.
// render_icon SVG OUTPUT_DIR SIZE... writes OUTPUT_DIR/vx62-control-SIZE.rgba for each size:
// the picture's pixels as they lie, row by row, four bytes each in the order red, green, blue,
// alpha (straight, not premultiplied). Unpacking even an unfiltered PNG was most of what the
// icon cost the panel at every start; these it reads where they lie in its binary.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fputs("usage: render_icon SVG OUTPUT_DIR SIZE...\n", stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // a build machine has no display
    QGuiApplication app(argc, argv);
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "render_icon: cannot read %s\n", argv[1]);
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));
    for (int i = 3; i < argc; ++i) {
        bool ok = false;
        const int size = QByteArray(argv[i]).toInt(&ok);
        if (!ok || size <= 0 || size > 1024) {
            std::fprintf(stderr, "render_icon: bad size %s\n", argv[i]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        svg.render(&painter);
        painter.end();
        const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
        QByteArray pixels;
        pixels.reserve(qsizetype(size) * size * 4);
        for (int y = 0; y < size; ++y)
            pixels.append(reinterpret_cast<const char *>(rgba.constScanLine(y)),
                          qsizetype(size) * 4);
        const QString file = out.filePath(QStringLiteral("vx62-control-%1.rgba").arg(size));
        QFile written(file);
        if (!written.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            written.write(pixels) != pixels.size() || !written.flush()) {
            std::fprintf(stderr, "render_icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
