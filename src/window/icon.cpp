// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "window/icon.h"

#include <QImageReader>
#include <QPixmap>

namespace vx62 {

QIcon panelIcon()
{
    QIcon icon;
    for (const int size : IconSizes) {
        // Read as PNG and nothing else: left to guess, the reader would first load every
        // image-format plugin (Qt SVG among them) to ask whether it reads PNG.
        QImageReader reader(QStringLiteral(":/icons/vx62-control-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace vx62
