// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The window's icon, drawn from the same SVG as the menu entry's icon, so that the taskbar
// and the window switcher show the panel's picture even where no icon theme provides it.

#include <QIcon>

#include <array>

namespace vx62 {

// The sizes taskbars, title bars and window switchers ask for, in pixels.
inline constexpr std::array IconSizes{16, 22, 24, 32, 48, 64, 128, 256};

// A null icon if the picture cannot be drawn.
QIcon panelIcon();

} // namespace vx62
