// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "buttons.h"

#include <algorithm>
#include <array>

namespace vx62 {

std::span<const ClickButton> clickButtons()
{
    return ClickTable;
}

std::span<const HoldButton> holdButtons()
{
    return HoldTable;
}

const HoldButton *holdButtonFor(quint8 repeatCode)
{
    // The first hold button with that repeat code, or nullptr when none has it.
    const auto it = std::ranges::find(HoldTable, repeatCode, &HoldButton::repeatCode);
    return it == HoldTable.end() ? nullptr : &*it;
}

std::optional<HoldIntervals> holdIntervals(HoldGroup kind)
{
    // Values are the repeat, the reply watch and the display clear, in milliseconds; Brightness,
    // for example, gives 50, 25 and 25.
    switch (kind) {
    case HoldGroup::Vol:
    case HoldGroup::DZoom:
    case HoldGroup::Keystone:
        return HoldIntervals{250, 200, 245};
    case HoldGroup::Brightness:
        return HoldIntervals{50, 25, 25};
    case HoldGroup::Select:
        return HoldIntervals{500, 200, 245};
    // Arrows give no intervals at all.
    case HoldGroup::Arrow:
        break;
    }
    return std::nullopt;
}

} // namespace vx62
