#pragma once
// The operating buttons as data. Every click button runs one handler with its row; every
// press-and-hold button runs one press and one release handler with its row. Captions and
// places are the layout table's; these rows carry what the buttons do.

#include <QtGlobal>

#include <optional>
#include <span>
#include <string_view>

namespace vx62 {

struct ClickButton
{
    std::string_view name;  // control name, e.g. "Command17"
    std::string_view group; // what heads the button's group, for its accessible name
    std::string_view code;
    int replyWatch = 0; // Timer2 / Timer4 written before sending; 0: none written
    int displayClear = 0;
    bool setsCursorPace = false; // after sending: Timer1 = 200, CursorPace = 1
};

enum class HoldGroup { Vol, Brightness, Select, Arrow, DZoom, Keystone };

struct HoldButton
{
    std::string_view name;
    std::string_view group;
    quint8 repeatCode; // held in RepeatCode while the button is down
    std::string_view code;
    HoldGroup kind;
};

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
