// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "window/icon.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace vx62 {

QIcon panelIcon()
{
    // Drawn here rather than left to Qt's SVG icon plugin, which may be missing at run time.
    QSvgRenderer svg(QStringLiteral(":/icons/vx62-control.svg"));
    if (!svg.isValid())
        return {};
    QIcon icon;
    for (const int size : IconSizes) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        svg.render(&painter);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace vx62
