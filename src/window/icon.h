// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The window's icon: the menu entry's SVG drawn at build time in the sizes below, so that the
// taskbar and the window switcher show the panel's picture even where no icon theme
// provides it, and so that no SVG library is loaded at start.

#include <QIcon>

#include <array>

namespace vx62 {

// The sizes taskbars, title bars and window switchers ask for, in pixels.
inline constexpr std::array IconSizes{16, 24, 32, 48, 64, 128, 256};

// A null icon if the pictures are missing.
QIcon panelIcon();

} // namespace vx62
