#include "buttons.h"

#include <algorithm>
#include <array>

namespace vx62 {

namespace {

constexpr int Picture = 2000, PictureClear = 2500;
constexpr int Source = 5000, SourceClear = 5500;

// clang-format off
constexpr std::array<ClickButton, 43> Clicks{{
    {"Command17", "POWER",          "C00"},
    {"Command18", "POWER",          "C02"},
    {"Command27", "INPUT MODE SET", "C05"},
    {"Command29", "INPUT MODE SET", "C07"},
    {"Command64", "PC source",      "C50", Source, SourceClear},
    {"Command65", "PC source",      "C51", Source, SourceClear},
    {"Command66", "PC source",      "C54", Source, SourceClear},
    {"Command82", "Video source",   "C33", Source, SourceClear},
    {"Command69", "Video source",   "C34", Source, SourceClear},
    {"Command19", "SOUND MUTE",     "C0B"},
    {"Command20", "SOUND MUTE",     "C0C"},
    {"Command21", "NO SHOW",        "C0D"},
    {"Command22", "NO SHOW",        "C0E"},
    {"Command25", "FREEZE",         "C43"},
    {"Command26", "FREEZE",         "C44"},
    {"Command31", "AV Size",        "C0F"},
    {"Command32", "AV Size",        "C10"},
    {"Command23", "MENU",           "C1C", 0, 0, true},
    {"Command24", "MENU",           "C1D"},
    {"Command13", "",               "C89", 0, 0, true},
    {"Command30", "",               "C27"},
    {"Command14", "",               "C8A"},
    {"Command3",  "",               "C1E"},
    {"Command28", "Power management", "C2B"},
    {"Command43", "Power management", "C2A"},
    {"Command53", "Power management", "C2E"},
    {"Command4",  "Picture mode",   "C11", Picture, PictureClear},
    {"Command10", "Picture mode",   "C12", Picture, PictureClear},
    {"Command11", "Picture mode",   "C13", Picture, PictureClear},
    {"Command39", "Picture mode",   "C14", Picture, PictureClear},
    {"Command40", "Picture mode",   "C15", Picture, PictureClear},
    {"Command41", "Picture mode",   "C16", Picture, PictureClear},
    {"Command42", "Picture mode",   "C17", Picture, PictureClear},
    {"Command12", "Picture mode",   "C18", Picture, PictureClear},
    {"Command36", "Picture mode",   "C19", Picture, PictureClear},
    {"Command44", "Query",          "CR0"},
    {"Command45", "Query",          "CR1"},
    {"Command46", "Query",          "CR3"},
    {"Command47", "Query",          "CR4"},
    {"Command54", "Query",          "CR6"},
    {"Command62", "ON Start",       "C28"},
    {"Command68", "ON Start",       "C29"},
    {"Command59", "",               "C01"},
}};

constexpr std::array<HoldButton, 13> Holds{{
    {"Command1",  "VOL",        1,  "C09", HoldGroup::Vol},
    {"Command2",  "VOL",        2,  "C0A", HoldGroup::Vol},
    {"Command5",  "Cursor",     3,  "C3C", HoldGroup::Arrow},
    {"Command7",  "Cursor",     4,  "C3D", HoldGroup::Arrow},
    {"Command9",  "Cursor",     5,  "C3B", HoldGroup::Arrow},
    {"Command8",  "Cursor",     6,  "C3A", HoldGroup::Arrow},
    {"Command15", "Brightness", 7,  "C20", HoldGroup::Brightness},
    {"Command35", "Brightness", 8,  "C21", HoldGroup::Brightness},
    {"Command6",  "",           13, "C3F", HoldGroup::Select},
    {"Command48", "D.Zoom",     17, "C30", HoldGroup::DZoom},
    {"Command49", "D.Zoom",     18, "C31", HoldGroup::DZoom},
    {"Command50", "Keystone",   19, "C8E", HoldGroup::Keystone},
    {"Command51", "Keystone",   20, "C8F", HoldGroup::Keystone},
}};
// clang-format on

} // namespace

std::span<const ClickButton> clickButtons()
{
    return Clicks;
}

std::span<const HoldButton> holdButtons()
{
    return Holds;
}

const HoldButton *holdButtonFor(quint8 repeatCode)
{
    const auto it = std::ranges::find(Holds, repeatCode, &HoldButton::repeatCode);
    return it == Holds.end() ? nullptr : &*it;
}

std::optional<HoldIntervals> holdIntervals(HoldGroup kind)
{
    switch (kind) {
    case HoldGroup::Vol:
    case HoldGroup::DZoom:
    case HoldGroup::Keystone:
        return HoldIntervals{250, 200, 245};
    case HoldGroup::Brightness:
        return HoldIntervals{50, 25, 25};
    case HoldGroup::Select:
        return HoldIntervals{500, 200, 245};
    case HoldGroup::Arrow:
        break;
    }
    return std::nullopt;
}

} // namespace vx62
