// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The operating buttons as data. Every click button runs one handler with its row; every
// press-and-hold button runs one press and one release handler with its row. The rows hold
// the captions too, so that the window and vx62 name a button alike; places are the layout
// table's.

#include <QtGlobal>

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace vx62 {

// Reply watch (Timer2) and display clear (Timer4), in milliseconds.
struct IntervalPair
{
    int replyWatch;
    int displayClear;
};

// In force from start-up and again after every release of a held button.
inline constexpr IntervalPair DesignPair{500, 1000};
// Written by the manual command line's SEND before it sends.
inline constexpr IntervalPair SendPair{2000, 2500};

inline constexpr int PictureWatch = 2000, PictureClear = 2500;
inline constexpr int SourceWatch = 5000, SourceClear = 5500;

struct ClickButton
{
    std::string_view name;    // control name, e.g. "Command17"
    std::string_view caption; // UTF-8
    std::string_view group;   // what heads the button's group; "" for a button on its own
    std::string_view code;
    int replyWatch = 0; // Timer2 / Timer4 written before sending; 0: none written
    int displayClear = 0;
    bool setsCursorPace = false; // after sending: Timer1 = 200, CursorPace = 1
};

enum class HoldGroup { Vol, Brightness, Select, Arrow, DZoom, Keystone };

struct HoldButton
{
    std::string_view name;
    std::string_view caption;
    std::string_view group;
    quint8 repeatCode; // held in RepeatCode while the button is down
    std::string_view code;
    HoldGroup kind;
};

// clang-format off
inline constexpr std::array<ClickButton, 43> ClickTable{{
    {"Command17", "ON",            "POWER",          "C00"},
    {"Command18", "OFF",           "POWER",          "C02"},
    {"Command27", "PC",            "INPUT MODE SET", "C05"},
    {"Command29", "Video",         "INPUT MODE SET", "C07"},
    {"Command64", "RGB",           "PC source",      "C50", SourceWatch, SourceClear},
    {"Command65", "Scart",         "PC source",      "C51", SourceWatch, SourceClear},
    {"Command66", "Component",     "PC source",      "C54", SourceWatch, SourceClear},
    {"Command82", "Video",         "Video source",   "C33", SourceWatch, SourceClear},
    {"Command69", "S-Video",       "Video source",   "C34", SourceWatch, SourceClear},
    {"Command19", "ON",            "SOUND MUTE",     "C0B"},
    {"Command20", "OFF",           "SOUND MUTE",     "C0C"},
    {"Command21", "ON",            "NO SHOW",        "C0D"},
    {"Command22", "OFF",           "NO SHOW",        "C0E"},
    {"Command25", "ON",            "FREEZE",         "C43"},
    {"Command26", "OFF",           "FREEZE",         "C44"},
    {"Command31", "Regular",       "AV Size",        "C0F"},
    {"Command32", "Wide",          "AV Size",        "C10"},
    {"Command23", "ON",            "MENU",           "C1C", 0, 0, true},
    {"Command24", "OFF",           "MENU",           "C1D"},
    {"Command13", "A-IMAGE",       "",               "C89", 0, 0, true},
    {"Command30", "IMAGE",         "",               "C27"},
    {"Command14", "P-TIMER",       "",               "C8A"},
    {"Command3", "DISPLAY CLEAR",  "",               "C1E"},
    {"Command28", "OFF",           "Power management", "C2B"},
    {"Command43", "Ready",         "Power management", "C2A"},
    {"Command53", "Down",          "Power management", "C2E"},
    {"Command4", "STAND",          "Picture mode",   "C11", PictureWatch, PictureClear},
    {"Command10", "REAL",          "Picture mode",   "C12", PictureWatch, PictureClear},
    {"Command11", "CINEMA",        "Picture mode",   "C13", PictureWatch, PictureClear},
    {"Command39", "IMAGE1",        "Picture mode",   "C14", PictureWatch, PictureClear},
    {"Command40", "IMAGE2",        "Picture mode",   "C15", PictureWatch, PictureClear},
    {"Command41", "IMAGE3",        "Picture mode",   "C16", PictureWatch, PictureClear},
    {"Command42", "IMAGE4",        "Picture mode",   "C17", PictureWatch, PictureClear},
    {"Command12", "Breen B.",      "Picture mode",   "C18", PictureWatch, PictureClear},
    {"Command36", "Dynamic",       "Picture mode",   "C19", PictureWatch, PictureClear},
    {"Command44", "STATUS",        "Query",          "CR0"},
    {"Command45", "MODE",          "Query",          "CR1"},
    {"Command46", "L-TIME",        "Query",          "CR3"},
    {"Command47", "SETTING",       "Query",          "CR4"},
    {"Command54", "TEMP",          "Query",          "CR6"},
    {"Command62", "ON",            "ON Start",       "C28"},
    {"Command68", "OFF",           "ON Start",       "C29"},
    {"Command59", "C01",           "",               "C01"},
}};

inline constexpr std::array<HoldButton, 13> HoldTable{{
    {"Command1", "+",              "VOL",        1,  "C09", HoldGroup::Vol},
    {"Command2", "-",              "VOL",        2,  "C0A", HoldGroup::Vol},
    {"Command5", "↑",              "Cursor",     3,  "C3C", HoldGroup::Arrow},
    {"Command7", "↓",              "Cursor",     4,  "C3D", HoldGroup::Arrow},
    {"Command9", "←",              "Cursor",     5,  "C3B", HoldGroup::Arrow},
    {"Command8", "→",              "Cursor",     6,  "C3A", HoldGroup::Arrow},
    {"Command15", "+",             "Brightness", 7,  "C20", HoldGroup::Brightness},
    {"Command35", "-",             "Brightness", 8,  "C21", HoldGroup::Brightness},
    {"Command6", "SELECT",         "",           13, "C3F", HoldGroup::Select},
    {"Command48", "+",             "D.Zoom",     17, "C30", HoldGroup::DZoom},
    {"Command49", "-",             "D.Zoom",     18, "C31", HoldGroup::DZoom},
    {"Command50", "+",             "Keystone",   19, "C8E", HoldGroup::Keystone},
    {"Command51", "-",             "Keystone",   20, "C8F", HoldGroup::Keystone},
}};
// clang-format on

// The caption of the click or hold button `name`; empty when no button has that name.
constexpr std::string_view buttonCaption(std::string_view name)
{
    for (const ClickButton &b : ClickTable) {
        if (b.name == name)
            return b.caption;
    }
    for (const HoldButton &b : HoldTable) {
        if (b.name == name)
            return b.caption;
    }
    return {};
}

// The arrow captions in words, for whoever cannot show or say the glyph; other captions as
// they are.
constexpr std::string_view captionInWords(std::string_view caption)
{
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> arrows{{
        {"↑", "up"},
        {"↓", "down"},
        {"←", "left"},
        {"→", "right"},
    }};
    for (const auto &[glyph, word] : arrows) {
        if (caption == glyph)
            return word;
    }
    return caption;
}

// Intervals a press writes after its first send; arrows write none of these.
struct HoldIntervals
{
    int repeat;
    int replyWatch;
    int displayClear;
};

std::span<const ClickButton> clickButtons();
std::span<const HoldButton> holdButtons();
const HoldButton *holdButtonFor(quint8 repeatCode);
// Arrows write none: they take their pace from CursorPace and Timer1 as left.
std::optional<HoldIntervals> holdIntervals(HoldGroup kind);

// The pace MENU "ON" and "A-IMAGE" set for the arrows.
constexpr int CursorMenuRepeat = 200;
// The pace a D.Zoom release leaves for the arrows.
constexpr int CursorZoomRepeat = 5;

} // namespace vx62
