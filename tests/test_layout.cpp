// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The layout tables against the design, and the widgets that buildControls() makes from them.

#include <map>
#include <memory>
#include <set>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "window/layout.h"

using namespace vx62;

namespace {

// Builds a fresh, independent window at the design client size, with font A set before the
// controls are made. The caller owns it, so tests that click, show or relabel things use their own
// copy and leave the shared m_form untouched.
std::unique_ptr<QWidget> buildForm()
{
    auto form = std::make_unique<QWidget>();
    form->resize(toPixels(ClientWidth), toPixels(DesignClientHeight));
    form->setFont(font(FontId::A));
    buildControls(*form);
    return form;
}

// findChildren searches the whole tree, frames included. It returns the widget only when exactly
// one child has the name. A missing name and a duplicated name both give nullptr, so a duplicate
// fails like an absent control.
QWidget *control(const QWidget &form, const QString &name)
{
    const QList<QWidget *> found = form.findChildren<QWidget *>(name);
    return found.size() == 1 ? found.front() : nullptr;
}

// The colour that covers most of `area` of the image: a control's face, whatever its text.
QColor dominantColour(const QImage &image, const QRect &area)
{
    // Alpha is forced to opaque before counting, so pixels of one RGB that differ only in alpha
    // count as one colour. QRect bottom() and right() are inclusive, so the <= loops cover exactly
    // the rectangle.
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    }
    QRgb best = 0;
    int most = -1;
    // std::map iterates in ascending key order and the test is strict, so on a tie the lowest QRgb
    // wins. An empty area leaves the map empty and the result is built from 0.
    for (const auto &[rgb, n] : counts) {
        if (n > most) {
            best = rgb;
            most = n;
        }
    }
    return QColor::fromRgb(best);
}

// Exact RGB equality with alpha ignored, stopping at the first match. Antialiased text passes only
// if at least one of its pixels is exactly the colour sought.
bool containsColour(const QImage &image, const QColor &c)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) | 0xff000000u) == (c.rgb() | 0xff000000u))
                return true;
        }
    }
    return false;
}

// Picture shares QLabel with Label. The empty fallback matches no real class name, so an
// out-of-range kind makes controls() fail rather than pass.
const char *className(Kind kind)
{
    switch (kind) {
    case Kind::Frame:
        return "QFrame";
    case Kind::Label:
    case Kind::Picture:
        return "QLabel";
    case Kind::CommandButton:
        return "QPushButton";
    case Kind::OptionButton:
        return "QRadioButton";
    case Kind::TextBox:
        return "QLineEdit";
    }
    return "";
}

} // namespace

// Qt Test runs the private slots in declaration order, after initTestCase. Each name_data slot
// supplies the rows for the slot of the same name. The tables are checked before the built window.
class TestLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    // The tables themselves.
    void tableHoldsEveryControlOnce();
    void containersComeFirstAndAreFrames();
    void controlsFitTheirContainers();
    void findControlLooksUpByName();
    void twipsRoundToNearestPixel_data();
    void twipsRoundToNearestPixel();
    void colours_data();
    void colours();
    void fonts_data();
    void fonts();
    void fontSubstitution();

    // The built window.
    void controls_data();
    void controls();
    void backColourShows_data();
    void backColourShows();
    void foreColourShows_data();
    void foreColourShows();
    void pressedButtonLooksPressed();
    void longCaptionWraps();
    void oddities();
    void optionGroupsAreExclusive();
    void frame8CoversCommand33();
    void lines_data();
    void lines();
    void linesLieBeneathControls();
    void image1Picture();

private:
    // Built once and only read by the tests that use it; tests that change state build their own
    // form.
    std::unique_ptr<QWidget> m_form;
    std::unique_ptr<QWidget> m_open; // with Frame8 and Command34 shown
    // Grabbed once, after Frame8 and Command34 are shown, and read by every row of
    // backColourShows.
    QImage m_openImage;
};

void TestLayout::initTestCase()
{
    // Substitutions are registered before any form is built, so fontSubstitution and the built
    // controls resolve the face names through them.
    registerFontSubstitutions();
    m_form = buildForm();

    m_open = buildForm();
    // The window background must differ from Grey, or a grey control painted over it could not be
    // told from the window in the grabbed image.
    QVERIFY(m_open->palette().color(QPalette::Window) != colour(Colour::Grey));
    m_open->findChild<QWidget *>(QStringLiteral("Frame8"))->show();
    m_open->findChild<QWidget *>(QStringLiteral("Command34"))->show();
    // The grab is taken after the shows, so the hidden controls' faces are in the image.
    m_openImage = m_open->grab().toImage();
}

void TestLayout::tableHoldsEveryControlOnce()
{
    const auto table = controlTable();
    // 103 = 61 + 23 + 13 + 4 + 1 + 1, the per-kind counts below. The lines live in lineTable and
    // are not counted here.
    QCOMPARE(table.size(), std::size_t{103});

    std::set<std::string_view> names;
    std::map<Kind, int> kinds;
    for (const ControlSpec &row : table) {
        // insert reports false for a name already seen, and the message names the duplicate.
        QVERIFY2(names.insert(row.name).second, row.name.data());
        ++kinds[row.kind];
    }
    QCOMPARE(kinds[Kind::CommandButton], 61);
    QCOMPARE(kinds[Kind::Label], 23);
    QCOMPARE(kinds[Kind::Frame], 13);
    QCOMPARE(kinds[Kind::OptionButton], 4);
    QCOMPARE(kinds[Kind::TextBox], 1);
    QCOMPARE(kinds[Kind::Picture], 1);

    // Band order: the first and last rows of each band.
    QCOMPARE(table.front().name, "Image1");
    QCOMPARE(table.back().name, "Command96");
}

// Each container must appear earlier in the table than the rows it holds, and must be a Frame, so
// building rows in table order always finds the parent already made. Names are recorded after the
// check, so a row naming itself as its container fails.
void TestLayout::containersComeFirstAndAreFrames()
{
    std::map<std::string_view, Kind> seen;
    for (const ControlSpec &row : controlTable()) {
        if (!row.container.empty()) {
            const auto it = seen.find(row.container);
            QVERIFY2(it != seen.end(), row.name.data());
            QCOMPARE(it->second, Kind::Frame);
        }
        seen.emplace(row.name, row.kind);
    }
}

// Measures are in table units, before toPixels. Top-level rows must fit the design client area;
// contained rows are placed relative to their frame and must fit its size. Touching the far edge
// exactly is allowed.
void TestLayout::controlsFitTheirContainers()
{
    for (const ControlSpec &row : controlTable()) {
        int width = ClientWidth;
        int height = DesignClientHeight;
        if (!row.container.empty()) {
            const ControlSpec *frame = findControl(row.container);
            QVERIFY(frame);
            width = frame->width;
            height = frame->height;
        }
        QVERIFY2(row.left >= 0 && row.top >= 0, row.name.data());
        QVERIFY2(row.left + row.width <= width, row.name.data());
        QVERIFY2(row.top + row.height <= height, row.name.data());
    }
}

// Lookup is by exact name: an absent name and the empty string both give nullptr.
void TestLayout::findControlLooksUpByName()
{
    const ControlSpec *row = findControl("Label22");
    QVERIFY(row);
    QCOMPARE(row->container, "Frame9");
    QCOMPARE(row->fore, Colour::Red);
    QVERIFY(row->border);
    QCOMPARE(findControl("Command37"), nullptr);
    QCOMPARE(findControl(""), nullptr);
}

// Table units are 15 to a pixel and are rounded to nearest, not truncated. For example, Frame9's
// width 6312 / 15 = 420.8 becomes 421, Label12's 5616 / 15 = 374.4 becomes 374, and Command13's
// 250 / 15 ≈ 16.7 becomes 17, where truncation would give 420 and 16.
void TestLayout::twipsRoundToNearestPixel_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("pixels");
    // Exact multiples of 15, and the measures that are not.
    QTest::newRow("Command17") << "Command17" << QRect(8, 40, 41, 20);
    QTest::newRow("Frame9") << "Frame9" << QRect(3, 328, 421, 86);   // 6312 -> 420.8
    QTest::newRow("Label12") << "Label12" << QRect(40, 36, 374, 20); // 5616 -> 374.4
    QTest::newRow("Label10") << "Label10" << QRect(5, 37, 30, 20);
    QTest::newRow("Label22") << "Label22" << QRect(62, 61, 353, 20);
    QTest::newRow("Command13") << "Command13" << QRect(560, 184, 65, 17); // 250 -> 16.7
    QTest::newRow("Command3") << "Command3" << QRect(560, 240, 65, 33);   // 492 -> 32.8
    QTest::newRow("Command54") << "Command54" << QRect(560, 376, 65, 17); // 252 -> 16.8
    QTest::newRow("Label4") << "Label4" << QRect(8, 13, 97, 20);
    QTest::newRow("Text1") << "Text1" << QRect(40, 11, 337, 23);
    QTest::newRow("Image1") << "Image1" << QRect(544, 8, 80, 26);
}

void TestLayout::twipsRoundToNearestPixel()
{
    QFETCH(QString, name);
    QFETCH(QRect, pixels);
    QWidget *w = control(*m_form, name);
    QVERIFY(w);
    // geometry() is relative to the parent, so contained controls are compared in their frame's
    // coordinates.
    QCOMPARE(w->geometry(), pixels);
}

void TestLayout::colours_data()
{
    QTest::addColumn<Colour>("name");
    QTest::addColumn<QColor>("rgb");
    QTest::newRow("grey") << Colour::Grey << QColor(192, 192, 192);
    QTest::newRow("white") << Colour::White << QColor(255, 255, 255);
    QTest::newRow("cyan") << Colour::Cyan << QColor(192, 255, 255);
    QTest::newRow("green") << Colour::Green << QColor(192, 255, 192);
    QTest::newRow("pink") << Colour::Pink << QColor(255, 192, 192);
    QTest::newRow("yellow") << Colour::Yellow << QColor(255, 255, 192);
    QTest::newRow("lavender") << Colour::Lavender << QColor(192, 192, 255);
    QTest::newRow("teal") << Colour::Teal << QColor(0, 192, 192);
    QTest::newRow("peach") << Colour::Peach << QColor(255, 224, 192);
    QTest::newRow("orange") << Colour::Orange << QColor(255, 128, 0);
    QTest::newRow("apricot") << Colour::Apricot << QColor(255, 192, 128);
    QTest::newRow("red") << Colour::Red << QColor(255, 0, 0);
    QTest::newRow("dark red") << Colour::DarkRed << QColor(192, 0, 0);
    QTest::newRow("mid grey") << Colour::MidGrey << QColor(128, 128, 128);
    QTest::newRow("line blue") << Colour::LineBlue << QColor(128, 128, 255);
    // Standard maps to an invalid QColor: no colour of its own. backColourShows_data skips those
    // rows.
    QTest::newRow("standard") << Colour::Standard << QColor();
}

void TestLayout::colours()
{
    QFETCH(Colour, name);
    QFETCH(QColor, rgb);
    QCOMPARE(colour(name), rgb);
}

void TestLayout::fonts_data()
{
    QTest::addColumn<FontId>("id");
    QTest::addColumn<QString>("face");
    QTest::addColumn<qreal>("points");
    QTest::addColumn<bool>("bold");
    const QString gothic = QStringLiteral("ＭＳ ゴシック");
    const QString pGothic = QStringLiteral("ＭＳ Ｐゴシック");
    QTest::newRow("A") << FontId::A << gothic << 9.0 << true;
    QTest::newRow("B") << FontId::B << gothic << 9.0 << false;
    QTest::newRow("C") << FontId::C << gothic << 8.25 << true;
    QTest::newRow("D") << FontId::D << gothic << 8.25 << false;
    QTest::newRow("E") << FontId::E << gothic << 9.75 << false;
    QTest::newRow("F") << FontId::F << gothic << 9.75 << true;
    QTest::newRow("G") << FontId::G << pGothic << 9.0 << false;
    QTest::newRow("H") << FontId::H << pGothic << 9.0 << true;
    QTest::newRow("I") << FontId::I << pGothic << 9.75 << true;
    // FontId::None gives the same font as A, the one buildForm sets on the window.
    QTest::newRow("none is the window's A") << FontId::None << gothic << 9.0 << true;
}

void TestLayout::fonts()
{
    QFETCH(FontId, id);
    QFETCH(QString, face);
    QFETCH(qreal, points);
    QFETCH(bool, bold);
    const QFont f = font(id);
    QCOMPARE(f.family(), face);
    QCOMPARE(f.pointSizeF(), points);
    QCOMPARE(f.bold(), bold);
    // No font in the table is italic.
    QCOMPARE(f.italic(), false);
}

// Skipped when the IPA fonts are absent. Otherwise the full-width Gothic faces of font() and the
// plain MS names must all resolve through the substitutions registered in initTestCase: the Ｐ
// faces to IPAPGothic, the others to IPAGothic.
void TestLayout::fontSubstitution()
{
    const QStringList families = QFontDatabase::families();
    if (!families.contains(QStringLiteral("IPAGothic")) ||
        !families.contains(QStringLiteral("IPAPGothic")))
        QSKIP("the IPA Gothic fonts (fonts-ipafont-gothic) are not installed");

    QCOMPARE(QFontInfo(font(FontId::A)).family(), QStringLiteral("IPAGothic"));
    QCOMPARE(QFontInfo(font(FontId::E)).family(), QStringLiteral("IPAGothic"));
    QCOMPARE(QFontInfo(font(FontId::G)).family(), QStringLiteral("IPAPGothic"));
    QCOMPARE(QFontInfo(font(FontId::I)).family(), QStringLiteral("IPAPGothic"));
    QCOMPARE(QFontInfo(QFont(QStringLiteral("MS Gothic"))).family(), QStringLiteral("IPAGothic"));
    QCOMPARE(QFontInfo(QFont(QStringLiteral("MS PGothic"))).family(), QStringLiteral("IPAPGothic"));

    // And on a built control.
    QWidget *label11 = control(*m_form, QStringLiteral("Label11"));
    QVERIFY(label11);
    QCOMPARE(QFontInfo(label11->font()).family(), QStringLiteral("IPAPGothic"));
}

void TestLayout::controls_data()
{
    QTest::addColumn<QString>("name");
    // One row per table entry, named after its control, so a failure names the control.
    for (const ControlSpec &row : controlTable())
        QTest::newRow(row.name.data()) << toQString(row.name);
}

void TestLayout::controls()
{
    QFETCH(QString, name);
    const ControlSpec *row = findControl(name.toStdString());
    QVERIFY(row);
    QWidget *w = control(*m_form, name);
    QVERIFY2(w, "missing, or more than one widget of that name");

    QCOMPARE(w->metaObject()->className(), className(row->kind));

    // A top-level row's parent is the form itself; otherwise the parent is the widget whose object
    // name is the container's.
    QWidget *parent = w->parentWidget();
    if (row->container.empty())
        QCOMPARE(parent, m_form.get());
    else
        QCOMPARE(parent->objectName(), toQString(row->container));

    QCOMPARE(w->geometry(), QRect(toPixels(row->left), toPixels(row->top), toPixels(row->width),
                                  toPixels(row->height)));

    // Family, size and weight are compared separately rather than as whole QFonts.
    const QFont expected = font(row->font);
    QCOMPARE(w->font().family(), expected.family());
    QCOMPARE(w->font().pointSizeF(), expected.pointSizeF());
    QCOMPARE(w->font().weight(), expected.weight());

    // isHidden reflects only the control's own flag. isVisibleTo also needs every enclosing frame
    // visible, so the loop ANDs visibility up the container chain. It ends at a top-level row, and
    // containersComeFirstAndAreFrames guarantees each findControl there succeeds.
    QCOMPARE(w->isHidden(), !row->visible);
    bool shown = row->visible;
    for (const ControlSpec *c = row; !c->container.empty();) {
        c = findControl(c->container);
        shown = shown && c->visible;
    }
    QCOMPARE(w->isVisibleTo(m_form.get()), shown);
    QVERIFY(w->isEnabled());

    const QString caption = toQString(row->caption);
    switch (row->kind) {
    case Kind::Frame:
        break;
    case Kind::Label: {
        auto *label = qobject_cast<QLabel *>(w);
        QCOMPARE(label->text(), caption);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->textInteractionFlags(), Qt::NoTextInteraction);
        // A border in the table means any frame shape; no border means NoFrame.
        QCOMPARE(label->frameShape() != QFrame::NoFrame, row->border);
        // The mask strips the vertical bits, so only the horizontal alignment is compared.
        const Qt::Alignment horizontal = label->alignment() & Qt::AlignHorizontal_Mask;
        switch (row->align) {
        case Align::Left:
            QCOMPARE(horizontal, Qt::AlignLeft);
            break;
        case Align::Centre:
            QCOMPARE(horizontal, Qt::AlignHCenter);
            break;
        case Align::Right:
            QCOMPARE(horizontal, Qt::AlignRight);
            break;
        }
        break;
    }
    case Kind::CommandButton: {
        auto *button = qobject_cast<QPushButton *>(w);
        QCOMPARE(button->text(), caption);
        QVERIFY(!button->isCheckable());
        QVERIFY(button->styleSheet().isEmpty()); // painted in its colour, no style of its own
        break;
    }
    case Kind::OptionButton: {
        auto *option = qobject_cast<QRadioButton *>(w);
        QCOMPARE(option->text(), caption);
        QCOMPARE(option->isChecked(), row->selected);
        // Exactly one option starts checked, Option9, both in the table and on the built window.
        QCOMPARE(option->isChecked(), name == QStringLiteral("Option9"));
        break;
    }
    case Kind::TextBox:
        QCOMPARE(qobject_cast<QLineEdit *>(w)->text(), QString());
        break;
    case Kind::Picture:
        // The pixmap is 80 × 26, the same as Image1's pixel geometry, so it is shown unscaled.
        QCOMPARE(qobject_cast<QLabel *>(w)->pixmap().size(), QSize(80, 26));
        break;
    }
}

void TestLayout::backColourShows_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("back");
    for (const ControlSpec &row : controlTable()) {
        if (row.back != Colour::Standard)
            QTest::newRow(row.name.data()) << toQString(row.name) << colour(row.back);
    }
}

void TestLayout::backColourShows()
{
    QFETCH(QString, name);
    QFETCH(QColor, back);
    // Read from the whole window, so that a colour counts only if the control paints it over
    // the window's own background. Frame8 and Command34 are shown for this.
    QWidget *w = control(*m_open, name);
    QVERIFY(w);
    // mapTo gives the control's origin in window coordinates, which index m_openImage even for
    // controls nested in frames.
    const QRect area(w->mapTo(m_open.get(), QPoint(0, 0)), w->size());
    // A frame's own controls could cover most of its face, so one pixel 4 in from its corner is
    // read instead. A frame whose origin maps to (3, 328) is read at (7, 332).
    if (findControl(name.toStdString())->kind == Kind::Frame) {
        // Inside the etched edge, where no control of the frame stands.
        QCOMPARE(QColor(m_openImage.pixel(area.topLeft() + QPoint(4, 4))), back);
    } else {
        // Most of the face, whatever the caption covers.
        QCOMPARE(dominantColour(m_openImage, area.adjusted(2, 2, -2, -2)), back);
    }
}

void TestLayout::foreColourShows_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("fore");
    QTest::newRow("Label1") << "Label1"
                            << "POWER" << QColor(192, 0, 0);
    QTest::newRow("Label22") << "Label22"
                             << " Power ON" << QColor(255, 0, 0);
}

void TestLayout::foreColourShows()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QColor, fore);
    // The labels' text is changed, so this test uses a form of its own.
    auto form = buildForm();
    auto *label = qobject_cast<QLabel *>(control(*form, name));
    QVERIFY(label);
    // The text is set so there is ink to draw. oddities shows that Label22's built text is empty.
    label->setText(text);
    QCOMPARE(label->palette().color(QPalette::WindowText), fore);
    QVERIFY(containsColour(label->grab().toImage(), fore));

    // A label of standard text colour draws none of it.
    auto *plain = qobject_cast<QLabel *>(control(*form, QStringLiteral("Label11")));
    plain->setText(text);
    QVERIFY(!containsColour(plain->grab().toImage(), fore));
}

void TestLayout::pressedButtonLooksPressed()
{
    auto form = buildForm();
    auto *button = qobject_cast<QPushButton *>(control(*form, QStringLiteral("Command17")));
    QVERIFY(button);
    // The same inset face is sampled before and after, so only the pressed state differs.
    const QRect face = QRect(QPoint(0, 0), button->size()).adjusted(2, 2, -2, -2);
    const QColor up = dominantColour(button->grab().toImage(), face);
    button->setDown(true);
    const QColor down = dominantColour(button->grab().toImage(), face);
    QCOMPARE(up, colour(Colour::Green));
    // Pressing must change the dominant face colour and make it darker, not just different.
    QVERIFY(down != up);
    QVERIFY(down.lightness() < up.lightness());
}

void TestLayout::longCaptionWraps()
{
    // "DISPLAY CLEAR" is wider than its button, which is tall enough for two lines.
    QWidget *button = control(*m_form, QStringLiteral("Command3"));
    QVERIFY(button);
    const QImage image = button->grab().toImage();
    // Ink here is a pixel with lightness under 100, searched 2 pixels in from the sides.
    auto inkInRows = [&](int from, int to) {
        for (int y = from; y <= to; ++y) {
            for (int x = 2; x < image.width() - 2; ++x) {
                if (QColor(image.pixel(x, y)).lightness() < 100)
                    return true;
            }
        }
        return false;
    };
    // For Command3's 33-pixel height, the first band is rows 2 to 8 (33 / 4 = 8) and the second is
    // rows 24 to 30 (33 * 3 / 4 = 24, 33 - 3 = 30), one line of ink in each.
    const int h = image.height();
    QVERIFY2(inkInRows(2, h / 4), "no first line above the middle");
    QVERIFY2(inkInRows(h * 3 / 4, h - 3), "no second line below the middle");
}

void TestLayout::oddities()
{
    const QWidget &form = *m_form;

    auto *command59 = qobject_cast<QPushButton *>(control(form, QStringLiteral("Command59")));
    QVERIFY(command59);
    QCOMPARE(command59->text(), QStringLiteral("C01"));

    QWidget *label16 = control(form, QStringLiteral("Label16"));
    QWidget *label24 = control(form, QStringLiteral("Label24"));
    // Two distinct widgets with the same text, place and parent lie exactly on top of one another.
    QVERIFY(label16 && label24 && label16 != label24);
    QCOMPARE(qobject_cast<QLabel *>(label16)->text(), QStringLiteral("Video"));
    QCOMPARE(qobject_cast<QLabel *>(label24)->text(), QStringLiteral("Video"));
    QCOMPARE(label16->pos(), label24->pos());
    QCOMPARE(label16->parentWidget(), label24->parentWidget());

    auto *command34 = qobject_cast<QPushButton *>(control(form, QStringLiteral("Command34")));
    QVERIFY(command34);
    QVERIFY(command34->isHidden());
    QCOMPARE(command34->text(), QStringLiteral("データを表示する"));

    QVERIFY(control(form, QStringLiteral("Frame8"))->isHidden());
    QVERIFY(!control(form, QStringLiteral("Option1"))->isVisibleTo(&form));

    const QString arrows[] = {QStringLiteral("↑"), QStringLiteral("↓"), QStringLiteral("←"),
                              QStringLiteral("→")};
    const char *arrowButtons[] = {"Command5", "Command7", "Command9", "Command8"};
    // The arrows pair with the buttons by index: Command5 up, Command7 down, Command9 left,
    // Command8 right.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(qobject_cast<QPushButton *>(control(form, arrowButtons[i]))->text(), arrows[i]);
    QCOMPARE(qobject_cast<QPushButton *>(control(form, QStringLiteral("Command12")))->text(),
             QStringLiteral("Breen B."));
    QCOMPARE(qobject_cast<QLabel *>(control(form, QStringLiteral("Label20")))->text(),
             QStringLiteral("Power Maneg."));

    for (const char *line : {"Label11", "Label12", "Label22"})
        QVERIFY(qobject_cast<QLabel *>(control(form, line))->text().isEmpty());

    // The only controls without a back colour of their own.
    QCOMPARE(findControl("Command33")->back, Colour::Standard);
    QCOMPARE(findControl("Text1")->back, Colour::Standard);
    QCOMPARE(findControl("Image1")->back, Colour::Standard);
}

// There are two independent groups, Option1 with Option2 and Option9 with Option10. Choosing in
// one clears only its partner and leaves the other group's choice as it was.
void TestLayout::optionGroupsAreExclusive()
{
    auto form = buildForm();
    auto option = [&](const char *name) {
        return qobject_cast<QRadioButton *>(control(*form, QString::fromLatin1(name)));
    };
    QVERIFY(option("Option1") && option("Option2") && option("Option9") && option("Option10"));
    control(*form, QStringLiteral("Frame8"))->show();

    option("Option1")->click();
    QVERIFY(option("Option1")->isChecked());
    QVERIFY(option("Option9")->isChecked());

    option("Option2")->click();
    QVERIFY(option("Option2")->isChecked());
    QVERIFY(!option("Option1")->isChecked());
    QVERIFY(option("Option9")->isChecked());

    option("Option10")->click();
    QVERIFY(option("Option10")->isChecked());
    QVERIFY(!option("Option9")->isChecked());
    QVERIFY(option("Option2")->isChecked());

    // Selected from code, as start-up does, with the frame hidden.
    control(*form, QStringLiteral("Frame8"))->hide();
    option("Option1")->setChecked(true);
    QVERIFY(!option("Option2")->isChecked());
    QVERIFY(option("Option10")->isChecked());
}

// Later children in children() are painted above earlier ones. While Frame8 is hidden, Command33
// is both found and painted at its centre. Once Frame8 is shown, the frame, or a control inside
// it, takes that point and the pixel there turns grey.
void TestLayout::frame8CoversCommand33()
{
    auto form = buildForm();
    QWidget *frame8 = control(*form, QStringLiteral("Frame8"));
    QWidget *command33 = control(*form, QStringLiteral("Command33"));
    QVERIFY(frame8 && command33);
    QVERIFY(frame8->geometry().contains(command33->geometry()));

    const QObjectList &stack = form->children();
    QVERIFY(stack.indexOf(frame8) > stack.indexOf(command33));

    const QPoint centre = command33->geometry().center();
    QCOMPARE(form->childAt(centre), command33);
    const QImage hidden = form->grab().toImage();
    QVERIFY(QColor(hidden.pixel(centre)) != colour(Colour::Grey));

    frame8->show();
    QWidget *top = form->childAt(centre);
    // childAt returns the deepest widget, which may be one of Frame8's own controls, hence the
    // ancestor test.
    QVERIFY(top == frame8 || frame8->isAncestorOf(top));
    QCOMPARE(QColor(form->grab().toImage().pixel(centre)), colour(Colour::Grey));
}

// Adjoining segments share their corner blocks. Line1 covers x 71 to 72 and y 159 to 192; Line7
// covers x 71 to 144 and y 159 to 160, so both include the 2 × 2 block at (71, 159), and Line2 at
// x 143 meets Line7's far end.
void TestLayout::lines_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("pixels");
    // Two pixels wide, centred on the segment, reaching one pixel past each end.
    QTest::newRow("Line1") << "Line1" << QRect(71, 159, 2, 34);
    QTest::newRow("Line2") << "Line2" << QRect(143, 159, 2, 34);
    QTest::newRow("Line3") << "Line3" << QRect(207, 191, 2, 42);
    QTest::newRow("Line4") << "Line4" << QRect(143, 231, 2, 34);
    QTest::newRow("Line5") << "Line5" << QRect(71, 231, 2, 34);
    QTest::newRow("Line6") << "Line6" << QRect(7, 191, 2, 42);
    QTest::newRow("Line7") << "Line7" << QRect(71, 159, 74, 2);
    QTest::newRow("Line8") << "Line8" << QRect(7, 191, 66, 2);
    QTest::newRow("Line9") << "Line9" << QRect(143, 191, 66, 2);
    QTest::newRow("Line10") << "Line10" << QRect(7, 231, 66, 2);
    QTest::newRow("Line11") << "Line11" << QRect(71, 263, 74, 2);
    QTest::newRow("Line12") << "Line12" << QRect(143, 231, 66, 2);
}

void TestLayout::lines()
{
    QFETCH(QString, name);
    QFETCH(QRect, pixels);
    QCOMPARE(lineTable().size(), std::size_t{12});
    QWidget *line = control(*m_form, name);
    QVERIFY(line);
    QCOMPARE(line->parentWidget(), m_form.get());
    QCOMPARE(line->geometry(), pixels);
    QVERIFY(line->isVisibleTo(m_form.get()));
    // Lines ignore the mouse, so clicks reach whatever lies beneath them.
    QVERIFY(line->testAttribute(Qt::WA_TransparentForMouseEvents));

    // The whole form is grabbed, and the line's top-left, centre and bottom-right pixels must all
    // be LineBlue. For Line1 the bottom-right pixel is (72, 192).
    const QImage image = m_form->grab().toImage();
    for (const QPoint p : {pixels.topLeft(), pixels.center(), pixels.bottomRight()})
        QCOMPARE(QColor(image.pixel(p)), colour(Colour::LineBlue));
}

// The order of children() is the stacking order, lowest first. Every line must come before every
// top-level control. indexOf gives -1 for a missing widget, which drives lowestControl to -1 and
// fails the final check; highestLine >= 0 requires at least one line to be found.
void TestLayout::linesLieBeneathControls()
{
    const QObjectList &stack = m_form->children();
    qsizetype highestLine = -1;
    qsizetype lowestControl = stack.size();
    for (const LineSpec &line : lineTable())
        highestLine = std::max(highestLine, stack.indexOf(control(*m_form, toQString(line.name))));
    for (const ControlSpec &row : controlTable()) {
        if (row.container.empty())
            lowestControl =
                std::min(lowestControl, stack.indexOf(control(*m_form, toQString(row.name))));
    }
    QVERIFY(highestLine >= 0);
    QVERIFY(highestLine < lowestControl);
}

void TestLayout::image1Picture()
{
    // The picture must be 80 × 26, opaque and at least 24 bits deep. More than 8 distinct colours
    // rules out a flat fill.
    const QImage image = vx62::image1Picture().toImage();
    QCOMPARE(image.size(), QSize(80, 26));
    QVERIFY(!image.hasAlphaChannel());
    QVERIFY(image.depth() >= 24);

    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    }
    QVERIFY2(colours.size() > 8, "a picture, not a flat fill");

    auto *shown = qobject_cast<QLabel *>(control(*m_form, QStringLiteral("Image1")));
    QVERIFY(shown);
    QCOMPARE(shown->size(), QSize(80, 26));
    QVERIFY(!shown->hasScaledContents());
    // The grab is converted to the picture's format first, so the comparison is pixel for pixel
    // regardless of how the grab is stored.
    QCOMPARE(shown->grab().toImage().convertToFormat(image.format()), image);
}

QTEST_MAIN(TestLayout)
#include "test_layout.moc"
