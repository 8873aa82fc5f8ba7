// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "window/layout.h"

#include "engine/buttons.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

namespace vx62 {

QColor colour(Colour c)
{
    switch (c) {
    case Colour::Standard:
        return {};
    case Colour::Grey:
        return {192, 192, 192};
    case Colour::White:
        return {255, 255, 255};
    case Colour::Cyan:
        return {192, 255, 255};
    case Colour::Green:
        return {192, 255, 192};
    case Colour::Pink:
        return {255, 192, 192};
    case Colour::Yellow:
        return {255, 255, 192};
    case Colour::Lavender:
        return {192, 192, 255};
    case Colour::Teal:
        return {0, 192, 192};
    case Colour::Peach:
        return {255, 224, 192};
    case Colour::Orange:
        return {255, 128, 0};
    case Colour::Apricot:
        return {255, 192, 128};
    case Colour::Red:
        return {255, 0, 0};
    case Colour::DarkRed:
        return {192, 0, 0};
    case Colour::MidGrey:
        return {128, 128, 128};
    case Colour::LineBlue:
        return {128, 128, 255};
    }
    return {};
}

namespace {

// The two design faces, as the Japanese system names them.
constexpr std::string_view GothicFace = "ＭＳ ゴシック";
constexpr std::string_view PGothicFace = "ＭＳ Ｐゴシック";

struct FontSpec
{
    std::string_view face;
    qreal points;
    bool bold;
};

// Indexed by FontId; None is the window's font, A.
// clang-format off
constexpr std::array<FontSpec, 10> fonts{{
    {GothicFace,  9,    true},  // None
    {GothicFace,  9,    true},  // A
    {GothicFace,  9,    false}, // B
    {GothicFace,  8.25, true},  // C
    {GothicFace,  8.25, false}, // D
    {GothicFace,  9.75, false}, // E
    {GothicFace,  9.75, true},  // F
    {PGothicFace, 9,    false}, // G
    {PGothicFace, 9,    true},  // H
    {PGothicFace, 9.75, true},  // I
}};
// clang-format on

} // namespace

void registerFontSubstitutions()
{
    QFont::insertSubstitution(toQString(GothicFace), QStringLiteral("IPAGothic"));
    QFont::insertSubstitution(QStringLiteral("MS Gothic"), QStringLiteral("IPAGothic"));
    QFont::insertSubstitution(toQString(PGothicFace), QStringLiteral("IPAPGothic"));
    QFont::insertSubstitution(QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic"));
}

QFont font(FontId id)
{
    const FontSpec &row = fonts[static_cast<std::size_t>(id)];
    QFont f(toQString(row.face));
    f.setPointSizeF(row.points);
    f.setWeight(row.bold ? QFont::Bold : QFont::Normal);
    return f;
}

QPixmap image1Picture()
{
    // A dark badge: a small projector on the left throwing a beam towards "VX62".
    QImage image(80, 26, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, 26);
    sky.setColorAt(0, QColor(40, 48, 96));
    sky.setColorAt(1, QColor(16, 20, 48));
    p.fillRect(image.rect(), sky);

    QPainterPath beam;
    beam.moveTo(22, 11);
    beam.lineTo(46, 3);
    beam.lineTo(46, 23);
    beam.lineTo(22, 15);
    beam.closeSubpath();
    QLinearGradient light(22, 0, 46, 0);
    light.setColorAt(0, QColor(255, 244, 176, 220));
    light.setColorAt(1, QColor(255, 244, 176, 40));
    p.fillPath(beam, light);

    p.setPen(QColor(96, 96, 112));
    p.setBrush(QColor(208, 208, 216));
    p.drawRoundedRect(QRectF(4.5, 8.5, 16, 10), 2, 2);
    p.setBrush(QColor(60, 60, 72));
    p.drawEllipse(QPointF(17, 13.5), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 250, 210));
    p.drawEllipse(QPointF(17, 13.5), 1.5, 1.5);

    QFont badge = font(FontId::A);
    badge.setPixelSize(12);
    p.setFont(badge);
    p.setPen(QColor(240, 240, 255));
    p.drawText(QRect(46, 0, 33, 26), Qt::AlignCenter, QStringLiteral("VX62"));
    p.end();
    return QPixmap::fromImage(image);
}

namespace {

QRect pixelRect(const ControlSpec &row)
{
    return {toPixels(row.left), toPixels(row.top), toPixels(row.width), toPixels(row.height)};
}

Qt::Alignment alignment(Align a)
{
    switch (a) {
    case Align::Left:
        return Qt::AlignLeft | Qt::AlignVCenter;
    case Align::Centre:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    case Align::Right:
        return Qt::AlignRight | Qt::AlignVCenter;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

void setBackAndFore(QWidget &w, const ControlSpec &row)
{
    // The roles the widget paints with: Window and WindowText for a label, Button and
    // ButtonText for an option button.
    QPalette pal = w.palette();
    if (const QColor back = colour(row.back); back.isValid()) {
        pal.setColor(w.backgroundRole(), back);
        w.setAutoFillBackground(true);
    }
    if (const QColor fore = colour(row.fore); fore.isValid())
        pal.setColor(w.foregroundRole(), fore);
    w.setPalette(pal);
}

// Captions wrap at word breaks and stay centred, as "DISPLAY CLEAR" and the data-view
// caption need two lines; a plain QPushButton would clip them. A coloured button is a flat
// panel with a raised one-pixel edge in its own colour, sunk while pressed, painted here
// rather than by a style sheet, which would cost every button a style of its own at start.
class CommandButton : public QPushButton
{
public:
    CommandButton(const QString &caption, QColor back, QWidget *parent)
        : QPushButton(caption, parent), m_back(back)
    {
        if (m_back.isValid()) {
            QPalette pal = palette();
            pal.setColor(QPalette::Button, m_back);
            setPalette(pal);
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        const QString caption = opt.text;
        opt.text.clear();
        // Every button marks the keyboard focus alike, dotted.
        const bool focused = opt.state.testFlag(QStyle::State_HasFocus);
        opt.state.setFlag(QStyle::State_HasFocus, false);
        QRect area;
        if (m_back.isValid()) {
            paintPanel(p, isDown());
            area = rect().adjusted(1, 1, -1, -1);
        } else {
            style()->drawControl(QStyle::CE_PushButton, &opt, &p, this);
            area = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
        }
        constexpr int flags = Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
        p.setFont(fittedFont(area, flags, caption));
        style()->drawItemText(&p, balanced(p.fontMetrics(), area, flags, caption), flags,
                              opt.palette, isEnabled(), caption, QPalette::ButtonText);
        if (focused) {
            p.setPen(QPen(opt.palette.color(QPalette::ButtonText), 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(rect().adjusted(2, 2, -3, -3));
        }
    }

private:
    void paintPanel(QPainter &p, bool down) const
    {
        const QColor light = m_back.lighter(140);
        const QColor dark = m_back.darker(250);
        const QColor &topLeft = down ? dark : light;
        const QColor &bottomRight = down ? light : dark;
        const QRect r = rect();
        p.fillRect(r, down ? m_back.darker(112) : m_back);
        // The top and left edges own the two corners they share with the others.
        p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
        p.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
        p.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
        p.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
    }

    QColor m_back;

    // The button's font, or the largest smaller one whose wrapped caption fits the area: the
    // style clips what does not, and "データを表示しない" needs two lines of 13 pixels in 23.
    QFont fittedFont(const QRect &area, int flags, const QString &caption) const
    {
        QFont f = font();
        for (int pixels = QFontInfo(f).pixelSize(); pixels > MinPixels;) {
            if (area.contains(QFontMetrics(f, this).boundingRect(area, flags, caption)))
                break;
            f.setPixelSize(--pixels);
        }
        return f;
    }

    // The narrowest part of the area, centred in it, in which a wrapped caption needs no more
    // lines than in the whole: its lines come out even, with no word alone on the last.
    static QRect balanced(const QFontMetrics &m, const QRect &area, int flags,
                          const QString &caption)
    {
        const int height = m.boundingRect(area, flags, caption).height();
        if (height <= m.lineSpacing())
            return area;
        const auto fits = [&](int width) {
            const QRect need = m.boundingRect(QRect(0, 0, width, area.height()), flags, caption);
            return need.width() <= width && need.height() <= height;
        };
        int low = 1;
        int high = area.width();
        while (low < high) {
            const int mid = (low + high) / 2;
            if (fits(mid))
                high = mid;
            else
                low = mid + 1;
        }
        QRect narrow(0, 0, high, area.height());
        narrow.moveCenter(area.center());
        return narrow;
    }

    static constexpr int MinPixels = 6;
};

QWidget *makeFrame(QWidget *parent, const ControlSpec &row)
{
    // A frame without caption draws nothing in its fore colour, so Frame1's is not passed on
    // to the controls inside it, which keep their own.
    auto *frame = new QFrame(parent);
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken); // etched, as the design's frames
    frame->setLineWidth(1);
    frame->setMidLineWidth(0);
    if (const QColor back = colour(row.back); back.isValid()) {
        QPalette pal = frame->palette();
        pal.setColor(QPalette::Window, back);
        pal.setColor(QPalette::Light, back.lighter(150));
        pal.setColor(QPalette::Dark, back.darker(150));
        frame->setPalette(pal);
        frame->setAutoFillBackground(true);
    }
    return frame;
}

QWidget *makeLabel(QWidget *parent, const ControlSpec &row)
{
    auto *label = new QLabel(parent);
    // Display lines show received text; never let it be read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setText(toQString(row.caption));
    label->setAlignment(alignment(row.align));
    setBackAndFore(*label, row);
    if (row.border) {
        // A sunken single line: unlike a plain box it does not take the text colour, so the
        // red STATUS line keeps a neutral edge.
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setLineWidth(1);
        QPalette pal = label->palette();
        pal.setColor(QPalette::Dark, colour(Colour::MidGrey));
        pal.setColor(QPalette::Light, colour(Colour::White));
        label->setPalette(pal);
    }
    return label;
}

QWidget *makeCommandButton(QWidget *parent, const ControlSpec &row)
{
    auto *button = new CommandButton(toQString(row.caption), colour(row.back), parent);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoDefault(false);
    if (const QColor fore = colour(row.fore); fore.isValid()) {
        QPalette pal = button->palette();
        pal.setColor(QPalette::ButtonText, fore);
        button->setPalette(pal);
    }
    return button;
}

QWidget *makeOptionButton(QWidget *parent, const ControlSpec &row)
{
    auto *option = new QRadioButton(toQString(row.caption), parent);
    option->setAutoExclusive(true); // one group per container
    option->setChecked(row.selected);
    setBackAndFore(*option, row);
    return option;
}

// A one-line text box that, like the design's, types nothing for an Alt combination: the
// panel's Alt+K reaches the command line too, and a line edit would add a "k" to the command.
// AltGr (Ctrl+Alt on Windows) and the Mac's Option still type their characters.
class TextBox : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
#ifndef Q_OS_MACOS
        const auto mods = event->modifiers() & (Qt::AltModifier | Qt::ControlModifier);
        if (mods == Qt::AltModifier && !event->text().isEmpty() &&
            event->text().front().isPrint()) {
            event->ignore();
            return;
        }
#endif
        QLineEdit::keyPressEvent(event);
    }
};

QWidget *makeTextBox(QWidget *parent, const ControlSpec &)
{
    return new TextBox(parent);
}

QWidget *makePicture(QWidget *parent, const ControlSpec &)
{
    auto *picture = new QLabel(parent);
    picture->setPixmap(image1Picture());
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop); // natural size, never scaled
    return picture;
}

QWidget *makeControl(QWidget *parent, const ControlSpec &row)
{
    switch (row.kind) {
    case Kind::Frame:
        return makeFrame(parent, row);
    case Kind::Label:
        return makeLabel(parent, row);
    case Kind::CommandButton:
        return makeCommandButton(parent, row);
    case Kind::OptionButton:
        return makeOptionButton(parent, row);
    case Kind::TextBox:
        return makeTextBox(parent, row);
    case Kind::Picture:
        return makePicture(parent, row);
    }
    return nullptr;
}

// A line of the outline as a filled strip, centred on the designed segment and drawn past
// each end by half its width, so that the corners of the outline close.
QRect lineRect(const LineSpec &line)
{
    constexpr int half = LineWidthPixels / 2;
    const int x1 = toPixels(line.x1);
    const int y1 = toPixels(line.y1);
    const int x2 = toPixels(line.x2);
    const int y2 = toPixels(line.y2);
    const QRect span = QRect(QPoint(std::min(x1, x2), std::min(y1, y2)),
                             QPoint(std::max(x1, x2), std::max(y1, y2)));
    return span.adjusted(-half, -half, half - 1, half - 1);
}

} // namespace

void buildControls(QWidget &form)
{
    std::unordered_map<std::string_view, QWidget *> built;
    for (const ControlSpec &row : controlTable()) {
        QWidget *parent = &form;
        if (!row.container.empty()) {
            const auto it = built.find(row.container);
            Q_ASSERT_X(it != built.end(), "buildControls", "a container must precede its controls");
            if (it != built.end())
                parent = it->second;
        }
        QWidget *w = makeControl(parent, row);
        w->setObjectName(toQString(row.name));
        w->setGeometry(pixelRect(row));
        w->setFont(font(row.font));
        if (!row.visible)
            w->setVisible(false);
        built.emplace(row.name, w);
    }

    const QColor blue = colour(Colour::LineBlue);
    for (const LineSpec &line : lineTable()) {
        auto *strip = new QWidget(&form);
        strip->setObjectName(toQString(line.name));
        strip->setAttribute(Qt::WA_TransparentForMouseEvents);
        QPalette pal = strip->palette();
        pal.setColor(QPalette::Window, blue);
        strip->setPalette(pal);
        strip->setAutoFillBackground(true);
        strip->setGeometry(lineRect(line));
        strip->lower(); // decoration lies beneath every control
    }

    const auto name = [&built](std::string_view control, std::string_view group) {
        const ControlSpec *row = findControl(control);
        const auto it = built.find(control);
        Q_ASSERT_X(row && it != built.end(), "buildControls", "a button without a layout row");
        if (row && it != built.end())
            it->second->setAccessibleName(accessibleName(group, row->caption));
    };
    for (const ClickButton &button : clickButtons())
        name(button.name, button.group);
    for (const HoldButton &button : holdButtons())
        name(button.name, button.group);

    // The label that heads a text box's frame names it, as the group heading names a button.
    for (const ControlSpec &box : controlTable()) {
        if (box.kind != Kind::TextBox)
            continue;
        for (const ControlSpec &row : controlTable()) {
            if (row.kind == Kind::Label && row.container == box.container)
                static_cast<QLabel *>(built.at(row.name))->setBuddy(built.at(box.name));
        }
    }
}

QString accessibleName(std::string_view group, std::string_view caption)
{
    // Arrows are read out by some screen readers and skipped by others.
    caption = captionInWords(caption);
    if (group.empty())
        return toQString(caption);
    return toQString(group) + u' ' + toQString(caption);
}

} // namespace vx62
