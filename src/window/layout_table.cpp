// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The window's controls and outline as designed, in twips. Rows stand in band order, top of the
// panel first, and every frame comes before the controls inside it, so one pass can build them.
// Widgets stack in creation order: Frame8 comes after Command33, so when shown it covers "COM".

#include "window/layout.h"

#include "engine/buttons.h"

#include <array>

namespace vx62 {
namespace {

using enum Kind;
using enum Colour;
using enum FontId;
using enum Align;

// Named values for the three flag fields at the end of a row. Fields are positional, so a row that
// sets a later flag must spell out every field before it. Frame8 gives Standard, Left, NoBorder,
// Hidden only to reach visible, and Option9 adds Shown to reach selected.
constexpr bool Bordered = true;
constexpr bool NoBorder = false;
constexpr bool Shown = true;
constexpr bool Hidden = false;
constexpr bool Selected = true;

// The buttons of the engine's tables show the engine's captions, so that the window and vx62
// call a button alike; their rows here leave the caption empty.
template <std::size_t N>
constexpr std::array<ControlSpec, N> withButtonCaptions(std::array<ControlSpec, N> rows)
{
    // Runs during constant evaluation, because the constexpr `controls` below is initialised
    // through it. A throw reached there is not a constant expression, so a bad row stops
    // compilation rather than failing at start-up. The rows are taken by value, changed in place
    // and returned.
    for (ControlSpec &row : rows) {
        // The engine is asked about every row, not only command buttons, so a label or frame whose
        // name the engine knows would take its caption too. An empty answer is read as "the engine
        // has no caption for this name".
        const std::string_view engine = buttonCaption(row.name);
        if (!engine.empty()) {
            // A row may not carry both captions. Since the table compiles, rows that keep their
            // own text, such as Command16 "END" or Command95 "SEND", are ones the engine gives no
            // caption.
            if (!row.caption.empty())
                throw "a button's caption belongs in the engine's table, not here";
            // Only the view is stored. It points at the engine's string, which lives for the whole
            // program, as any string a constant expression can return must.
            row.caption = engine;
        }
        // Checked after the substitution, so it catches a command button left as {} whose name the
        // engine does not know. Labels, frames, text boxes and the picture may stay empty:
        // Label11, Label12, Label22 and Text1 do.
        if (row.kind == CommandButton && row.caption.empty())
            throw "a command button without a caption";
    }
    // The array returned here is the one `controls` holds. controlTable() and findControl() both
    // read it, so they see the filled-in captions.
    return rows;
}

// clang-format off
constexpr std::array controls = withButtonCaptions(std::to_array<ControlSpec>({
    // name, container ("" = window), kind, caption ({}: the engine's), left, top, width, height, back, font; then,
    // where a row differs from the defaults: fore, align, border, visible, selected.

    // Band 1 (120 to 2295): picture, power, input mode, source, five switch groups.
    {"Image1",    "",        Picture,       "",                 8160,  120, 1200,  390, Standard, None},
    {"Frame1",    "",        Frame,         "",                  120,  360, 1695,  975, Grey,     None, MidGrey},
    {"Label1",    "Frame1",  Label,         "POWER",             240,  240, 1095,  255, Grey,     A,    DarkRed,  Centre},
    {"Command17", "Frame1",  CommandButton, {},                  120,  600,  615,  300, Green,    H},
    {"Command18", "Frame1",  CommandButton, {},                  960,  600,  615,  300, Pink,     H},
    {"Frame2",    "",        Frame,         "",                 2040,  360, 2175,  975, Grey,     None},
    {"Label2",    "Frame2",  Label,         "INPUT MODE SET",    120,  240, 1935,  255, Grey,     A,    Standard, Centre},
    {"Command27", "Frame2",  CommandButton, {},                  360,  600,  495,  300, Cyan,     H},
    {"Command29", "Frame2",  CommandButton, {},                 1080,  600,  735,  300, Cyan,     H},
    {"Frame14",   "",        Frame,         "",                 4320,  480, 4935,  840, Grey,     None},
    {"Label15",   "Frame14", Label,         "PC",                120,  240,  735,  255, Grey,     A},
    {"Label16",   "Frame14", Label,         "Video",             120,  480,  735,  255, Grey,     A},
    {"Label24",   "Frame14", Label,         "Video",             120,  480,  855,  255, Grey,     A}, // reads as one with Label16
    {"Command64", "Frame14", CommandButton, {},                  960,  240,  975,  255, Cyan,     B},
    {"Command65", "Frame14", CommandButton, {},                 1920,  240, 1215,  255, Cyan,     B},
    {"Command66", "Frame14", CommandButton, {},                 3120,  240, 1575,  255, Cyan,     B},
    {"Command82", "Frame14", CommandButton, {},                 1920,  480, 1215,  255, Cyan,     B},
    {"Command69", "Frame14", CommandButton, {},                 3120,  480, 1575,  255, Cyan,     B},
    {"Frame3",    "",        Frame,         "",                  120, 1440, 1695,  855, Grey,     None},
    {"Label4",    "Frame3",  Label,         "SOUND MUTE",        120,  195, 1455,  300, Grey,     A,    Standard, Centre},
    {"Command19", "Frame3",  CommandButton, {},                  120,  480,  615,  300, Green,    H},
    {"Command20", "Frame3",  CommandButton, {},                  960,  480,  615,  300, Pink,     H},
    {"Frame4",    "",        Frame,         "",                 1920, 1440, 1695,  855, Grey,     None},
    {"Label5",    "Frame4",  Label,         "NO SHOW",           360,  210, 1095,  285, Grey,     A,    Standard, Centre},
    {"Command21", "Frame4",  CommandButton, {},                  120,  480,  615,  300, Green,    H},
    {"Command22", "Frame4",  CommandButton, {},                  960,  480,  615,  300, Pink,     H},
    {"Frame7",    "",        Frame,         "",                 3720, 1440, 1695,  855, Grey,     None},
    {"Label8",    "Frame7",  Label,         "FREEZE",            240,  210, 1215,  285, Grey,     A,    Standard, Centre},
    {"Command25", "Frame7",  CommandButton, {},                  120,  480,  615,  300, Green,    H},
    {"Command26", "Frame7",  CommandButton, {},                  960,  480,  615,  300, Pink,     H},
    {"Frame5",    "",        Frame,         "",                 5520, 1440, 1815,  855, Grey,     None},
    {"Label6",    "Frame5",  Label,         "AV Size",           240,  210, 1335,  285, Grey,     A,    Standard, Centre},
    {"Command31", "Frame5",  CommandButton, {},                  120,  480,  855,  300, Cyan,     G},
    {"Command32", "Frame5",  CommandButton, {},                 1080,  480,  615,  300, Cyan,     G},
    {"Frame6",    "",        Frame,         "",                 7560, 1440, 1695,  855, Grey,     None},
    {"Label7",    "Frame6",  Label,         "MENU",              360,  240,  975,  255, Grey,     A,    Standard, Centre},
    {"Command23", "Frame6",  CommandButton, {},                  120,  480,  615,  300, Green,    H},
    {"Command24", "Frame6",  CommandButton, {},                  960,  480,  615,  300, Pink,     H},

    // Band 2 (2400 to 4815): cursor pad, adjusters, right-hand column, power management,
    // serial settings, picture modes.
    {"Command5",  "",        CommandButton, {},                 1200, 2520,  855,  375, Peach,    H},
    {"Command9",  "",        CommandButton, {},                  240, 3000,  855,  375, Peach,    H},
    {"Command6",  "",        CommandButton, {},                 1200, 3000,  855,  375, Orange,   B},
    {"Command8",  "",        CommandButton, {},                 2160, 3000,  855,  375, Peach,    H},
    {"Command7",  "",        CommandButton, {},                 1200, 3480,  855,  375, Peach,    H},
    {"Label3",    "",        Label,         "VOL",              3600, 2520,  495,  255, Grey,     A,    Standard, Centre},
    {"Command1",  "",        CommandButton, {},                 3600, 2880,  375,  255, Apricot,  A},
    {"Command2",  "",        CommandButton, {},                 3600, 3240,  375,  255, Apricot,  A},
    {"Label13",   "",        Label,         "Brightness",       4440, 2520,  975,  255, Grey,     B},
    {"Command15", "",        CommandButton, {},                 4680, 2880,  375,  255, Cyan,     B},
    {"Command35", "",        CommandButton, {},                 4680, 3240,  375,  255, Cyan,     B},
    {"Label17",   "",        Label,         "D.Zoom",           6360, 2520,  735,  255, Grey,     B},
    {"Command48", "",        CommandButton, {},                 6480, 2880,  375,  255, Cyan,     G},
    {"Command49", "",        CommandButton, {},                 6480, 3240,  375,  255, Cyan,     B},
    {"Label18",   "",        Label,         "Keystone",         7320, 2520,  855,  255, Grey,     B},
    {"Command50", "",        CommandButton, {},                 7440, 2880,  375,  255, Cyan,     B},
    {"Command51", "",        CommandButton, {},                 7440, 3240,  375,  255, Cyan,     B},
    {"Command13", "",        CommandButton, {},                 8400, 2760,  975,  250, Teal,     B},
    {"Command30", "",        CommandButton, {},                 8400, 3120,  975,  255, Lavender, B},
    {"Command14", "",        CommandButton, {},                 8400, 3360,  975,  250, Lavender, B},
    {"Command3",  "",        CommandButton, {},                 8400, 3600,  975,  492, Lavender, B},
    {"Command16", "",        CommandButton, "END",              8400, 4320,  975,  375, Grey,     A},
    {"Label20",   "",        Label,         "Power Maneg.",     6720, 3720, 1455,  255, Grey,     B},
    {"Command28", "",        CommandButton, {},                 6600, 3960, 1455,  375, Yellow,   A},
    {"Command43", "",        CommandButton, {},                 6600, 4320,  735,  375, Yellow,   B},
    {"Command53", "",        CommandButton, {},                 7320, 4320,  735,  375, Yellow,   B},
    {"Command33", "",        CommandButton, "COM",              4080, 4200, 1815,  375, Standard, G},
    {"Frame8",    "",        Frame,         "",                 3480, 3600, 2775, 1185, Grey,     None, Standard, Left,   NoBorder, Hidden},
    {"Option1",   "Frame8",  OptionButton,  "COM1",              240,  240, 1215,  255, Grey,     A},
    {"Option2",   "Frame8",  OptionButton,  "COM2",             1560,  240, 1095,  255, Grey,     A},
    {"Frame13",   "Frame8",  Frame,         "",                  120,  480, 2535,  615, Grey,     None},
    {"Option9",   "Frame13", OptionButton,  "19200",             120,  240, 1095,  255, Grey,     A,    Standard, Left,   NoBorder, Shown, Selected},
    {"Option10",  "Frame13", OptionButton,  "9600",             1440,  240,  975,  300, Grey,     A},
    {"Command4",  "",        CommandButton, {},                  240, 4080,  975,  255, Cyan,     B},
    {"Command10", "",        CommandButton, {},                 1200, 4080,  975,  255, Cyan,     B},
    {"Command11", "",        CommandButton, {},                 2160, 4080,  975,  255, Cyan,     B},
    {"Command39", "",        CommandButton, {},                  240, 4320,  975,  255, Cyan,     B},
    {"Command40", "",        CommandButton, {},                 1200, 4320,  975,  255, Cyan,     B},
    {"Command41", "",        CommandButton, {},                 2160, 4320,  975,  255, Cyan,     B},
    {"Command42", "",        CommandButton, {},                  240, 4560,  975,  255, Cyan,     B},
    {"Command12", "",        CommandButton, {},                 1200, 4560,  975,  255, Cyan,     B},
    {"Command36", "",        CommandButton, {},                 2160, 4560,  975,  255, Cyan,     B},

    // Band 3 (4920 to 6210): display frame, data-view button, status queries.
    {"Frame9",    "",        Frame,         "",                   45, 4920, 6312, 1290, Grey,     None},
    {"Label9",    "Frame9",  Label,         "TXD",               105,  210,  390,  285, Grey,     B,    Standard, Right},
    {"Label11",   "Frame9",  Label,         "",                  600,  180, 5610,  300, White,    I,    Standard, Left,   Bordered},
    {"Label10",   "Frame9",  Label,         "RXD",                75,  555,  450,  300, Grey,     B,    Standard, Right},
    {"Label12",   "Frame9",  Label,         "",                  600,  540, 5616,  300, White,    I,    Standard, Left,   Bordered},
    {"Label23",   "Frame9",  Label,         "STATUS",            120,  960,  735,  225, Grey,     D},
    {"Label22",   "Frame9",  Label,         "",                  930,  915, 5295,  300, White,    H,    Red,      Left,   Bordered},
    {"Command34", "",        CommandButton, "データを表示する", 6600, 5040, 1200,  375, Grey,     G,    Standard, Left,   NoBorder, Hidden},
    {"Command44", "",        CommandButton, {},                 6480, 5640,  975,  255, Cyan,     C},
    {"Command46", "",        CommandButton, {},                 7440, 5640,  975,  255, Cyan,     C},
    {"Command54", "",        CommandButton, {},                 8400, 5640,  975,  252, Cyan,     C},
    {"Command45", "",        CommandButton, {},                 6480, 5880,  975,  255, Cyan,     C},
    {"Command47", "",        CommandButton, {},                 7440, 5880,  975,  255, Cyan,     C},

    // Band 4 (6600 to 7575): start-up switch and one single button.
    {"Frame10",   "",        Frame,         "",                 7800, 6600, 1455,  975, Grey,     None},
    {"Label21",   "Frame10", Label,         "ON Start",          240,  240, 1095,  375, Grey,     A},
    {"Command62", "Frame10", CommandButton, {},                  120,  600,  615,  255, Green,    B},
    {"Command68", "Frame10", CommandButton, {},                  720,  600,  615,  255, Pink,     B},
    {"Command59", "",        CommandButton, {},                 6960, 6720,  615,  255, Pink,     A},

    // Band 5 (8040 to 8610): manual command line.
    {"Frame15",   "",        Frame,         "",                  120, 8040, 7215,  570, Grey,     None},
    {"Label26",   "Frame15", Label,         "CMD",               120,  240,  495,  255, Grey,     E},
    {"Text1",     "Frame15", TextBox,       "",                  600,  165, 5055,  345, Standard, F},
    {"Command95", "Frame15", CommandButton, "SEND",             5760,  240,  735,  255, Green,    A},
    {"Command96", "Frame15", CommandButton, "CLS",              6480,  240,  615,  255, Pink,     A},
}));

// Each line is horizontal or vertical. lineRect() makes it a strip LineWidthPixels wide around the
// segment's pixel box. For Line7, x 1080..2160 at y 2400 rounds to pixels 72..144 at 160, since
// (1080+7)/15 is 72. With half a width of 1, the strip runs from (71,159) to (144,160), two pixels
// tall. Line1's strip, x 71..72 from y 159, overlaps it in the corner, so the outline closes.
// These rows are not checked at compile time the way the controls are.
constexpr std::array lines = std::to_array<LineSpec>({
    // The outline of the cursor pad: a plus shape, vertical arm x 1080..2160 / y 2400..3960,
    // horizontal arm x 120..3120 / y 2880..3480.
    {"Line1",  1080, 2400, 1080, 2880},
    {"Line2",  2160, 2400, 2160, 2880},
    {"Line3",  3120, 2880, 3120, 3480},
    {"Line4",  2160, 3480, 2160, 3960},
    {"Line5",  1080, 3480, 1080, 3960},
    {"Line6",   120, 2880,  120, 3480},
    {"Line7",  1080, 2400, 2160, 2400},
    {"Line8",   120, 2880, 1080, 2880},
    {"Line9",  2160, 2880, 3120, 2880},
    {"Line10",  120, 3480, 1080, 3480},
    {"Line11", 1080, 3960, 2160, 3960},
    {"Line12", 2160, 3480, 3120, 3480},
});
// clang-format on

} // namespace

// Rows come back in table order, which buildControls() relies on: a frame's row must come before
// any row naming it as container, or the control falls back to the window. Buttons also stack in
// this order.
std::span<const ControlSpec> controlTable()
{
    // A view over the static constexpr array. It stays valid for the life of the program, and
    // nothing is copied.
    return controls;
}

// Same as controlTable(), for the outline. The order only decides which strip lies above another,
// and every strip is lowered beneath the controls anyway.
std::span<const LineSpec> lineTable()
{
    // A view over the static array. It stays valid for the program's life.
    return lines;
}

// A linear scan. buildControls() calls it once for each button of the click and hold tables to
// fetch the caption for its accessible name.
const ControlSpec *findControl(std::string_view name)
{
    // The scan runs in table order and returns the first match. With a duplicated name, this
    // agrees with the emplace in buildControls(), which also keeps the first widget built under
    // that name.
    for (const ControlSpec &row : controls) {
        // An exact, case-sensitive comparison of the UTF-8 bytes. "command17" does not find
        // Command17.
        if (row.name == name)
            return &row;
    }
    // Returned for any name with no row, including an empty one. buildControls() asserts on this
    // and then skips naming that button.
    return nullptr;
}

} // namespace vx62
