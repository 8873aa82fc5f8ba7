// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Draws the menu entry's SVG icon as PNGs at build time, so that the panel needs no SVG
// library when it starts.
// render_icon SVG OUTPUT_DIR SIZE... writes OUTPUT_DIR/vx62-control-SIZE.png for each size.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>

namespace {

quint32 crc32(QByteArrayView data)
{
    quint32 crc = 0xffffffffU;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
    }
    return ~crc;
}

void appendChunk(QByteArray &png, const char (&type)[5], const QByteArray &data)
{
    char word[4];
    qToBigEndian(quint32(data.size()), word);
    png.append(word, 4);
    const QByteArray body = QByteArray(type, 4) + data;
    png.append(body);
    qToBigEndian(crc32(body), word);
    png.append(word, 4);
}

// A PNG whose rows are all stored unfiltered. Left to choose, the encoder filters most rows
// with Paeth, whose undoing was half of what reading the seven pictures cost the panel at
// every start; unfiltered, they read in half the time and stay a few kilobytes each.
QByteArray unfilteredPng(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGBA8888); // PNG's own order
    const qsizetype rowBytes = qsizetype(image.width()) * 4;
    QByteArray rows;
    rows.reserve((rowBytes + 1) * image.height());
    for (int y = 0; y < image.height(); ++y) {
        rows.append('\0'); // filter type: none
        rows.append(reinterpret_cast<const char *>(image.constScanLine(y)), rowBytes);
    }
    QByteArray header(13, '\0');
    qToBigEndian(quint32(image.width()), header.data());
    qToBigEndian(quint32(image.height()), header.data() + 4);
    header[8] = 8; // bits per channel
    header[9] = 6; // RGBA; compression, filtering and interlace stay 0
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", qCompress(rows, 9).mid(4)); // past qCompress's length prefix
    appendChunk(png, "IEND", {});
    return png;
}

} // namespace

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
        const QByteArray png = unfilteredPng(image);
        // Our own encoder: it must read back as exactly what was drawn.
        if (QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGBA8888) !=
            image.convertToFormat(QImage::Format_RGBA8888)) {
            std::fprintf(stderr, "render_icon: the %d px PNG does not read back\n", size);
            return 1;
        }
        const QString file = out.filePath(QStringLiteral("vx62-control-%1.png").arg(size));
        QFile written(file);
        if (!written.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            written.write(png) != png.size() || !written.flush()) {
            std::fprintf(stderr, "render_icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
