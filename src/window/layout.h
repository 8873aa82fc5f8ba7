// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The window's design as data: one row per control, one per outline line, and the window's
// own measures. buildControls() turns the rows into widgets; nothing else places a control.
//
// Places and sizes are in twips, measured from the top-left corner of the container
// (the window's client area, or the named frame); 15 twips make one pixel.

#include <span>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

class QWidget;

namespace vx62 {

constexpr int TwipsPerPixel = 15;

// Twips to pixels, to the nearest pixel. Fifteen is odd, so there is never a tie; only
// non-negative measures occur.
constexpr int toPixels(int twips)
{
    return (twips + TwipsPerPixel / 2) / TwipsPerPixel;
}

enum class Kind { Frame, Label, CommandButton, OptionButton, TextBox, Picture };

// Named colours of the design; Standard is the toolkit's own colour for that kind of control.
enum class Colour {
    Standard,
    Grey,
    White,
    Cyan,
    Green,
    Pink,
    Yellow,
    Lavender,
    Teal,
    Peach,
    Orange,
    Apricot,
    Red,
    DarkRed,
    MidGrey,
    LineBlue,
};

// Font letters of the design; None for controls that show no text.
enum class FontId { None, A, B, C, D, E, F, G, H, I };

enum class Align { Left, Centre, Right };

struct ControlSpec
{
    std::string_view name;      // objectName of the widget, e.g. "Command17"
    std::string_view container; // "" for the window's client area, else a frame's name
    Kind kind;
    std::string_view caption; // UTF-8
    int left, top, width, height;
    Colour back = Colour::Standard;
    FontId font = FontId::None;
    Colour fore = Colour::Standard;
    Align align = Align::Left;
    bool border = false;   // single border (the three display lines)
    bool visible = true;   // Frame8 and Command34 start hidden
    bool selected = false; // option buttons: Option9 starts selected
};

struct LineSpec
{
    std::string_view name; // "Line1" .. "Line12"
    int x1, y1, x2, y2;    // twips, on the window's client area
};

// The window as designed.
constexpr int ClientWidth = 9495;
constexpr int DesignClientHeight = 8730;
constexpr int TitleAndBorderHeight = 375; // outer height = client height + this
constexpr int BorderWidth = 120;          // outer width = client width + this
constexpr int LineWidthPixels = 2;

constexpr int CompactHeight = 5350;
constexpr int ExpandedHeight = 6645;
constexpr int DataViewHeight = 7200;
constexpr int CommandLineHeight = 9100;

std::span<const ControlSpec> controlTable();
std::span<const LineSpec> lineTable();
// The row named `name`, or nullptr.
const ControlSpec *findControl(std::string_view name);

QColor colour(Colour c);
// Qt font for a design letter, through the face substitutions registered by
// registerFontSubstitutions(). FontId::None gives the window's font (A).
QFont font(FontId id);
void registerFontSubstitutions();

inline QString toQString(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Builds every control of controlTable() and every line of lineTable() as children of
// `form`, each named after its row and placed in its container. Command buttons and
// option buttons are built with no behaviour; the window wires them. Every button of the
// click and hold tables gets its accessibleName(); a text box is named by the label in
// its frame.
void buildControls(QWidget &form);

// What a screen reader says for a button: the heading of its group, then its caption, an
// arrow in words. Many buttons share a caption ("ON", "OFF", "+"); the group tells them
// apart. With no group, the caption alone.
QString accessibleName(std::string_view group, std::string_view caption);

// The 80 x 26 picture of Image1, drawn in code.
QPixmap image1Picture();

} // namespace vx62
