// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "window/icon.h"

#include <QFile>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QResource>

#include <algorithm>

namespace vx62 {
namespace {

QString picturePath(int size)
{
    return QStringLiteral(":/icons/vx62-control-%1.rgba").arg(size);
}

// The window system keeps its own copy of a window's icon, taken when the window is created;
// so a size's picture is read when it is asked for and not held afterwards.
class BuiltInIconEngine final : public QIconEngine
{
public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size() * ratio, mode, state, ratio));
    }

    // The pictures are square: fitted into the size asked for, never enlarged.
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min({size.width(), size.height(), IconSizes.back()});
        return side > 0 ? QSize(side, side) : QSize();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal) override
    {
        const QSize fitted = actualSize(size, mode, state);
        if (fitted.isEmpty())
            return {};
        // The smallest picture at least as large as the fitted size (which never exceeds the
        // largest), scaled down to it.
        const QPixmap picture = read(*std::ranges::lower_bound(IconSizes, fitted.width()));
        if (picture.isNull() || picture.size() == fitted)
            return picture;
        return picture.scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const int size : IconSizes)
            sizes.append(QSize(size, size));
        return sizes;
    }

    QString key() const override { return QStringLiteral("vx62-built-in"); }
    QIconEngine *clone() const override { return new BuiltInIconEngine; }
    bool isNull() override { return false; }

private:
    static QPixmap read(int size)
    {
        const QResource resource(picturePath(size));
        const QByteArray pixels = resource.uncompressedData();
        if (pixels.size() != qsizetype(size) * size * 4)
            return {};
        // Built in uncompressed, the pixels lie in the program's own image and the picture
        // reads them there; Qt's conversion for the window system is then their one copy.
        QImage image(reinterpret_cast<const uchar *>(pixels.constData()), size, size, size * 4,
                     QImage::Format_RGBA8888);
        if (resource.compressionAlgorithm() != QResource::NoCompression)
            image = image.copy(); // the bytes above go with this call
        return QPixmap::fromImage(std::move(image), Qt::NoFormatConversion);
    }
};

} // namespace

QIcon panelIcon()
{
    for (const int size : IconSizes) {
        if (!QFile::exists(picturePath(size)))
            return {};
    }
    return QIcon(new BuiltInIconEngine);
}

} // namespace vx62
