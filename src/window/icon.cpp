// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "window/icon.h"

#include <QFile>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace vx62 {
namespace {

QString picturePath(int size)
{
    return QStringLiteral(":/icons/vx62-control-%1.png").arg(size);
}

// The window system keeps its own copy of a window's icon, taken when the window is created;
// so the pictures are decoded when a size is asked for and not held afterwards.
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
        const QPixmap picture = decode(*std::ranges::lower_bound(IconSizes, fitted.width()));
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
    static QPixmap decode(int size)
    {
        // Read as PNG and nothing else: left to guess, the reader would first load every
        // image-format plugin (Qt SVG among them) to ask whether it reads PNG.
        QImageReader reader(picturePath(size), "png");
        reader.setAutoDetectImageFormat(false);
        // Moved in, the pixmap premultiplies the decoded pixels where they lie.
        return QPixmap::fromImage(reader.read());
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
