// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Prints where each control of the panel stands in the window's client area, in pixels:
// "NAME LEFT TOP WIDTH HEIGHT" a line. The side-by-side run clicks the real window there.

#include "window/layout.h"

#include <cstdio>

int main()
{
    using namespace vx62;
    for (const ControlSpec &row : controlTable()) {
        int left = row.left;
        int top = row.top;
        for (const ControlSpec *in = findControl(row.container); in;
             in = findControl(in->container)) {
            left += in->left;
            top += in->top;
        }
        std::printf("%.*s %d %d %d %d\n", int(row.name.size()), row.name.data(), toPixels(left),
                    toPixels(top), toPixels(row.width), toPixels(row.height));
    }
    return 0;
}
