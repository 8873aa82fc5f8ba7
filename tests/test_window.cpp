// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The window as a whole: its own properties, what each height shows, Alt+K, the picture's
// double-click, Command34, the manual command line, start-up placement and the names a
// screen reader gives the buttons.

#include "panel_fixture.h"

#include "engine/buttons.h"
#include "window/icon.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

using namespace vx62;

namespace {

const QString Show = QStringLiteral("データを表示する");
const QString Hide = QStringLiteral("データを表示しない");
const QString Close = QStringLiteral("CLOSE");

enum class Sight { Full, Partly, Hidden };

// Counts the key presses that reach an object.
class KeyCounter : public QObject
{
public:
    int presses = 0;
    QList<int> keys;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            ++presses;
            keys.append(static_cast<QKeyEvent *>(event)->key());
        }
        return false;
    }
};

// A shown panel; keys go where real keys go, to the control with the focus.
struct ShownPanel : Panel
{
    ShownPanel()
    {
        form->QWidget::show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    QWidget *keyTarget() const
    {
        QWidget *focus = QApplication::focusWidget();
        return focus ? focus : form.get();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(keyTarget(), k, mods);
    }
    void altK() { key(Qt::Key_K, Qt::AltModifier); }
    void doubleClickPicture() { QTest::mouseDClick(control("Image1"), Qt::LeftButton); }
    QPushButton *command34() const { return control<QPushButton>("Command34"); }
    QLineEdit *text1() const { return control<QLineEdit>("Text1"); }
    int clientHeight() const { return form->height(); }
};

// The control's rectangle on the window's client area.
QRect onForm(const QWidget *form, const QWidget *w)
{
    return {w->mapTo(form, QPoint(0, 0)), w->size()};
}

Sight sight(const QRect &r, int clientHeight)
{
    if (r.bottom() < clientHeight)
        return Sight::Full;
    return r.top() < clientHeight ? Sight::Partly : Sight::Hidden;
}

// The designed top of a control on the window, in twips.
int designTop(const ControlSpec &row)
{
    int top = row.top;
    for (const ControlSpec *c = findControl(row.container); c; c = findControl(c->container))
        top += c->top;
    return top;
}

QString accessibleNameOf(QWidget *w)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

} // namespace

Q_DECLARE_METATYPE(Sight)

class TestWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowProperties();
    void windowIcon();
    void windowIconIsTheMenuIcon();
    void iconBetweenAndBeyondItsSizes_data();
    void iconBetweenAndBeyondItsSizes();
    void greyBackShows();
    void userCannotResize();
    void heights_data();
    void heights();
    void whatEachHeightShows_data();
    void whatEachHeightShows();
    void pixelsKeepTheDesignedBands();
    void reachableWithTheMouse_data();
    void reachableWithTheMouse();
    void startUpPlacement();
    void startUpPosition_data();
    void startUpPosition();

    void keys_data();
    void keys();
    void altKIsNotConsumed();
    void keysStillReachText1();
    void doubleClickNeedsTheDataView();
    void command34Cycle_data();
    void command34Cycle();
    void command34RestartsTimer3();
    void command34StartsTimer3WithFrame8Hidden();

    void send_data();
    void send();
    void sendReplyWatchAndClear();
    void sendIntervalsStayInForce();
    void cls();
    void enterInText1ClicksSend_data();
    void enterInText1ClicksSend();

    void accessibleNames_data();
    void accessibleNames();
    void accessibleNamesTellButtonsApart();
    void command34IsReadByItsCaption();
    void text1IsNamedByItsLabel();
    void keyboardFocusShows_data();
    void keyboardFocusShows();
};

// ---- window properties and heights -------------------------------------------------------

void TestWindow::windowProperties()
{
    Panel p;
    Form1 &form = *p.form;
    QCOMPARE(form.windowTitle(), QStringLiteral("NAVO   VX62   CONTROL   Ver.1.40"));
    QVERIFY(form.isWindow());

    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint)); // else the hints below are ignored
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowFullscreenButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));

    QCOMPARE(form.width(), 633);
    QCOMPARE(form.minimumSize(), form.size());
    QCOMPARE(form.maximumSize(), form.size());
    QCOMPARE(form.palette().color(QPalette::Window), QColor(192, 192, 192));
    QVERIFY(form.autoFillBackground());
}

void TestWindow::windowIcon()
{
    Panel p;
    const QIcon icon = p.form->windowIcon();
    QVERIFY(!icon.isNull());
    QList<QSize> expected;
    for (const int size : IconSizes)
        expected.append(QSize(size, size));
    QCOMPARE(icon.availableSizes(), expected);

    // Drawn, not blank: the rounded corners stay clear and the dark back fills the middle.
    for (const int size : IconSizes) {
        const QImage image = icon.pixmap(size, size).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        const QColor back = image.pixelColor(size / 2, size / 16);
        QCOMPARE(back.alpha(), 255);
        QVERIFY2(back.blue() > back.red(), qPrintable(back.name()));
    }
}

// The built-in pictures are the menu entry's SVG drawn as before: a channel may differ by one
// step, from the straight alpha they are kept in read back into premultiplied pixels.
void TestWindow::windowIconIsTheMenuIcon()
{
    Panel p;
    const QIcon icon = p.form->windowIcon();
    QSvgRenderer svg(QStringLiteral(VX62_ICON_SVG));
    QVERIFY(svg.isValid());
    for (const int size : IconSizes) {
        QImage drawn(size, size, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        svg.render(&painter);
        painter.end();
        const QImage shown =
            icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(shown.size(), drawn.size());
        int worst = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QRgb a = shown.pixel(x, y), b = drawn.pixel(x, y);
                worst =
                    std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            }
        }
        QVERIFY2(worst <= 1, qPrintable(QStringLiteral("%1 px: off by %2").arg(size).arg(worst)));
    }
}

// Asked for a size it has no picture of, the icon scales the next larger one down, and
// never enlarges its largest.
void TestWindow::iconBetweenAndBeyondItsSizes_data()
{
    QTest::addColumn<QSize>("asked");
    QTest::addColumn<QSize>("given");
    QTest::newRow("between") << QSize(20, 20) << QSize(20, 20);
    QTest::newRow("wide") << QSize(40, 20) << QSize(20, 20);
    QTest::newRow("beyond") << QSize(300, 300) << QSize(256, 256);
    QTest::newRow("empty") << QSize(0, 16) << QSize();
}

void TestWindow::iconBetweenAndBeyondItsSizes()
{
    QFETCH(QSize, asked);
    QFETCH(QSize, given);
    Panel p;
    const QIcon icon = p.form->windowIcon();
    QCOMPARE(icon.actualSize(asked), given);
    const QImage image = icon.pixmap(asked).toImage();
    if (given.isEmpty()) {
        QVERIFY(image.isNull());
        return;
    }
    QCOMPARE(image.size(), given);
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    const QColor back = image.pixelColor(given.width() / 2, given.height() / 16);
    QCOMPARE(back.alpha(), 255);
    QVERIFY2(back.blue() > back.red(), qPrintable(back.name()));
}

void TestWindow::greyBackShows()
{
    ShownPanel p;
    const QImage image = p.form->grab().toImage();
    // Corners and the strips between the bands hold no control.
    for (const QPoint at : {QPoint(2, 2), QPoint(630, 2), QPoint(300, 157), QPoint(630, 329)})
        QCOMPARE(image.pixelColor(at), QColor(192, 192, 192));
}

void TestWindow::userCannotResize()
{
    ShownPanel p;
    p.form->resize(800, 700);
    QCOMPARE(p.form->size(), QSize(633, 332));
    p.altK();
    p.form->resize(100, 100);
    QCOMPARE(p.form->size(), QSize(633, 455));
}

void TestWindow::heights_data()
{
    QTest::addColumn<int>("twips");
    QTest::addColumn<int>("clientPixels");
    // Client height = height - 375 twips, to the nearest pixel: 4975 / 15 = 331.67 and
    // 8725 / 15 = 581.67 round up; 6270 and 6825 are whole pixels.
    QTest::newRow("5350") << 5350 << 332;
    QTest::newRow("6645") << 6645 << 418;
    QTest::newRow("7200") << 7200 << 455;
    QTest::newRow("9100") << 9100 << 582;
}

void TestWindow::heights()
{
    QFETCH(int, twips);
    QFETCH(int, clientPixels);
    Panel p;
    p.form->setWindowHeight(twips);
    QCOMPARE(p.form->windowHeight(), twips);
    QCOMPARE(p.form->height(), clientPixels);
    QCOMPARE(p.form->width(), 633);
    QCOMPARE(p.form->minimumHeight(), clientPixels);
    QCOMPARE(p.form->maximumHeight(), clientPixels);
}

void TestWindow::whatEachHeightShows_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("name");
    QTest::addColumn<Sight>("expected");
    QTest::addColumn<int>("strip"); // pixel rows in sight, for a control partly in sight

    const auto row = [](int height, const char *name, Sight s, int strip = 0) {
        QTest::addRow("%d %s", height, name) << height << QString::fromLatin1(name) << s << strip;
    };
    // Compact: bands 1 and 2 down to the lowest picture-mode row; the display frame's top
    // 55 twips come to 4 pixels (4975 twips round up to 332 pixels, the frame starts at 328).
    for (const char *name :
         {"Image1", "Frame1", "Command17", "Frame6", "Command24", "Command36", "Command42",
          "Command16", "Command43", "Command53", "Command33", "Frame8", "Option10", "Command3"})
        row(5350, name, Sight::Full);
    row(5350, "Frame9", Sight::Partly, 4);
    for (const char *name : {"Label11", "Label12", "Label22", "Label23", "Command34", "Command44",
                             "Command45", "Command54", "Frame10", "Command59", "Frame15"})
        row(5350, name, Sight::Hidden);

    // 6645: the display frame, its three lines, Command34 and the status queries.
    for (const char *name : {"Frame9", "Label11", "Label12", "Label22", "Label23", "Command34",
                             "Command44", "Command45", "Command46", "Command47", "Command54"})
        row(6645, name, Sight::Full);
    for (const char *name : {"Frame10", "Label21", "Command59", "Frame15", "Text1"})
        row(6645, name, Sight::Hidden);

    // 7200: only Frame10's top edge and Command59's top 105 twips (7 pixels) come in.
    row(7200, "Command47", Sight::Full);
    row(7200, "Frame9", Sight::Full);
    row(7200, "Frame10", Sight::Partly, 15);
    row(7200, "Command59", Sight::Partly, 7);
    for (const char *name : {"Label21", "Command62", "Command68", "Frame15", "Command95"})
        row(7200, name, Sight::Hidden);

    // 9100: the whole panel.
    for (const char *name : {"Frame10", "Label21", "Command62", "Command68", "Command59", "Frame15",
                             "Label26", "Text1", "Command95", "Command96"})
        row(9100, name, Sight::Full);
}

void TestWindow::whatEachHeightShows()
{
    QFETCH(int, height);
    QFETCH(QString, name);
    QFETCH(Sight, expected);
    QFETCH(int, strip);
    Panel p;
    p.form->setWindowHeight(height);
    const QWidget *w = p.control(name.toLatin1().constData());
    QVERIFY(w);
    const QRect r = onForm(p.form.get(), w);
    QCOMPARE(sight(r, p.form->height()), expected);
    if (expected == Sight::Partly)
        QCOMPARE(p.form->height() - r.top(), strip);
}

void TestWindow::pixelsKeepTheDesignedBands()
{
    // Rounding to pixels moves no control in or out of sight: at every height each control
    // is fully, partly or not at all in the client area exactly as its twips say.
    Panel p;
    for (const int height : {CompactHeight, ExpandedHeight, DataViewHeight, CommandLineHeight}) {
        p.form->setWindowHeight(height);
        const int client = height - TitleAndBorderHeight;
        for (const ControlSpec &row : controlTable()) {
            const int top = designTop(row);
            const Sight designed = top + row.height <= client ? Sight::Full
                                   : top < client             ? Sight::Partly
                                                              : Sight::Hidden;
            const QWidget *w = p.control(std::string(row.name).c_str());
            QVERIFY(w);
            const Sight shown = sight(onForm(p.form.get(), w), p.form->height());
            if (shown != designed)
                QFAIL(qPrintable(QStringLiteral("%1 at %2").arg(toQString(row.name)).arg(height)));
        }
    }
}

void TestWindow::reachableWithTheMouse_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("reachable");
    QTest::newRow("Command34 at 5350") << 5350 << "Command34" << false;
    QTest::newRow("Command34 at 6645") << 6645 << "Command34" << true;
    QTest::newRow("STATUS at 5350") << 5350 << "Command44" << false;
    QTest::newRow("STATUS at 6645") << 6645 << "Command44" << true;
    QTest::newRow("Command59 at 7200") << 7200 << "Command59" << true; // by its top strip
    QTest::newRow("ON Start ON at 7200") << 7200 << "Command62" << false;
    QTest::newRow("ON Start ON at 9100") << 9100 << "Command62" << true;
    QTest::newRow("SEND at 7200") << 7200 << "Command95" << false;
    QTest::newRow("SEND at 9100") << 9100 << "Command95" << true;
}

void TestWindow::reachableWithTheMouse()
{
    QFETCH(int, height);
    QFETCH(QString, name);
    QFETCH(bool, reachable);
    ShownPanel p;
    p.altK(); // Command34 visible
    p.form->setWindowHeight(height);
    QWidget *w = p.control(name.toLatin1().constData());
    const QRect r = onForm(p.form.get(), w);
    // The highest pixel row of the control still in the window, if any.
    const QPoint at(r.center().x(), std::min(r.center().y(), p.form->height() - 1));
    QCOMPARE(p.form->childAt(at) == w, reachable);
}

void TestWindow::startUpPlacement()
{
    // Left edge centred on the design width (9495 + 120 twips), top edge where the design
    // height (8730 + 375) would be centred; twips go to pixels rounding halves upwards.
    Panel p(false);
    const QRect screen = p.form->screen()->geometry();
    QVERIFY(p.form->Form_Load().isOk());
    const auto edge = [](int screenPixels, int designTwips) {
        const double twips = (screenPixels * 15.0 - designTwips) / 2;
        return static_cast<int>(std::floor(twips / 15 + 0.5));
    };
    QCOMPARE(p.form->pos().x(), screen.left() + edge(screen.width(), 9615));
    QCOMPARE(p.form->pos().y(), screen.top() + edge(screen.height(), 9105));
    QCOMPARE(p.form->windowHeight(), 5350);
}

// The design is 641 x 607 pixels outside; an odd difference leaves a half pixel, which goes
// to the next pixel down or to the right whatever the sign, so the window sits in the same
// place against the middle of every screen.
void TestWindow::startUpPosition_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QPoint>("position");
    // 1192.5 twips = 79.5 pixels; -52.5 twips = -3.5 pixels: above the screen's top.
    QTest::newRow("800x600") << QRect(0, 0, 800, 600) << QPoint(80, -3);
    QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1080) << QPoint(640, 237);
    QTest::newRow("1280x1024") << QRect(0, 0, 1280, 1024) << QPoint(320, 209);
    QTest::newRow("640x480") << QRect(0, 0, 640, 480) << QPoint(0, -63);
    QTest::newRow("639x605") << QRect(0, 0, 639, 605) << QPoint(-1, -1);
    QTest::newRow("second screen") << QRect(1920, -200, 1024, 768) << QPoint(2112, -119);
}

void TestWindow::startUpPosition()
{
    QFETCH(QRect, screen);
    QFETCH(QPoint, position);
    QCOMPARE(vx62::startUpPosition(screen), position);
}

// ---- Alt+K, the double-click and Command34 -----------------------------------------------

void TestWindow::keys_data()
{
    QTest::addColumn<QString>("before"); // how the panel stands when the key comes
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("mods");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("dataViewOpen");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("visible");

    using M = Qt::KeyboardModifiers;
    const M alt = Qt::AltModifier;
    QTest::newRow("Alt+K") << "start" << int(Qt::Key_K) << alt << 7200 << 1 << Close << true;
    QTest::newRow("Shift+Alt+K") << "start" << int(Qt::Key_K) << M(alt | Qt::ShiftModifier) << 5350
                                 << 0 << Show << false;
    QTest::newRow("Ctrl+Alt+K") << "start" << int(Qt::Key_K) << M(alt | Qt::ControlModifier) << 5350
                                << 0 << Show << false;
    QTest::newRow("K alone") << "start" << int(Qt::Key_K) << M() << 5350 << 0 << Show << false;
    QTest::newRow("Ctrl+K") << "start" << int(Qt::Key_K) << M(Qt::ControlModifier) << 5350 << 0
                            << Show << false;
    QTest::newRow("Alt+J") << "start" << int(Qt::Key_J) << alt << 5350 << 0 << Show << false;
    QTest::newRow("Alt+L") << "start" << int(Qt::Key_L) << alt << 5350 << 0 << Show << false;
    // Only Shift, Ctrl and Alt count: the Windows key and the keypad flag are ignored.
    QTest::newRow("Meta+Alt+K") << "start" << int(Qt::Key_K) << M(alt | Qt::MetaModifier) << 7200
                                << 1 << Close << true;
    QTest::newRow("Alt+K at 9100") << "9100" << int(Qt::Key_K) << alt << 7200 << 1 << Close << true;
    QTest::newRow("Alt+K collapsed")
        << "collapsed" << int(Qt::Key_K) << alt << 7200 << 1 << Close << true;
    QTest::newRow("Alt+K expanded")
        << "expanded" << int(Qt::Key_K) << alt << 7200 << 1 << Close << true;
    QTest::newRow("Alt+J expanded")
        << "expanded" << int(Qt::Key_J) << alt << 6645 << 0 << Hide << true;
    QTest::newRow("K alone at 9100")
        << "9100" << int(Qt::Key_K) << M() << 9100 << 1 << Close << true;
}

void TestWindow::keys()
{
    QFETCH(QString, before);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, mods);
    QFETCH(int, height);
    QFETCH(int, dataViewOpen);
    QFETCH(QString, caption);
    QFETCH(bool, visible);

    ShownPanel p;
    if (before != QLatin1String("start")) {
        p.altK();
        if (before == QLatin1String("9100"))
            p.doubleClickPicture();
        if (before == QLatin1String("collapsed") || before == QLatin1String("expanded"))
            p.click("Command34");
        if (before == QLatin1String("expanded"))
            p.click("Command34");
    }
    p.takeWritten();
    p.key(Qt::Key(key), mods);

    QCOMPARE(p.form->windowHeight(), height);
    QCOMPARE(p.state().DataViewOpen, qint16(dataViewOpen));
    QCOMPARE(p.command34()->text(), caption);
    QCOMPARE(p.command34()->isVisible(), visible);
    QCOMPARE(p.takeWritten(), QByteArray()); // a key sends nothing

    // Auto-repeat while the keys are held repeats the same settings.
    QTest::keyPress(p.keyTarget(), Qt::Key(key), mods);
    QTest::keyPress(p.keyTarget(), Qt::Key(key), mods);
    QTest::keyRelease(p.keyTarget(), Qt::Key(key), mods);
    QCOMPARE(p.form->windowHeight(), height);
    QCOMPARE(p.state().DataViewOpen, qint16(dataViewOpen));
    QCOMPARE(p.command34()->text(), caption);
}

void TestWindow::altKIsNotConsumed()
{
    ShownPanel p;
    p.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(p.form.get()));
    auto *button = p.control<QPushButton>("Command17");
    button->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), button);

    // A push button ignores Alt+K, so a key that went through it unconsumed travels on to
    // its frame; a key taken by the key preview would stop at the button.
    KeyCounter atFrame;
    p.control("Frame1")->installEventFilter(&atFrame);
    p.altK();
    QCOMPARE(p.form->windowHeight(), 7200);
    QCOMPARE(atFrame.keys.count(Qt::Key_K), 1);
}

void TestWindow::keysStillReachText1()
{
    ShownPanel p;
    p.altK();
    p.doubleClickPicture();
    p.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(p.form.get()));
    p.text1()->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), p.text1());

    QTest::keyClicks(p.text1(), QStringLiteral("Kk"));
    QCOMPARE(p.text1()->text(), QStringLiteral("Kk"));
    QCOMPARE(p.form->windowHeight(), 9100); // K alone means nothing to the window

    KeyCounter atFrame;
    p.control("Frame15")->installEventFilter(&atFrame);
    p.altK(); // the line edit lets Alt+K pass, typing nothing
    QCOMPARE(p.form->windowHeight(), 7200);
    QCOMPARE(p.text1()->text(), QStringLiteral("Kk"));
    QCOMPARE(atFrame.keys.count(Qt::Key_K), 1);
    p.key(Qt::Key_J, Qt::AltModifier);
    QCOMPARE(p.text1()->text(), QStringLiteral("Kk"));

    // Editing keys and Shift still work as ever.
    p.key(Qt::Key_Backspace);
    QTest::keyClicks(p.text1(), QStringLiteral("P"));
    QCOMPARE(p.text1()->text(), QStringLiteral("KP"));
}

void TestWindow::doubleClickNeedsTheDataView()
{
    ShownPanel p;
    p.doubleClickPicture(); // before Alt+K
    QCOMPARE(p.form->windowHeight(), 5350);
    QVERIFY(!p.command34()->isVisible());

    p.altK();
    QTest::mouseClick(p.control("Image1"), Qt::LeftButton); // a single click is nothing
    QCOMPARE(p.form->windowHeight(), 7200);
    p.doubleClickPicture();
    QCOMPARE(p.form->windowHeight(), 9100);
    QCOMPARE(p.command34()->text(), Close);
    QVERIFY(p.command34()->isVisible());
    p.doubleClickPicture(); // again at 9100: stays
    QCOMPARE(p.form->windowHeight(), 9100);

    p.click("Command34"); // closes the data view
    QCOMPARE(p.form->windowHeight(), 5350);
    QCOMPARE(p.state().DataViewOpen, qint16(0));
    p.doubleClickPicture();
    QCOMPARE(p.form->windowHeight(), 5350);
    QCOMPARE(p.command34()->text(), Show);
    p.click("Command34");
    QCOMPARE(p.form->windowHeight(), 6645);
    p.doubleClickPicture(); // expanded, but the data view is closed
    QCOMPARE(p.form->windowHeight(), 6645);
    QCOMPARE(p.command34()->text(), Hide);

    p.altK();
    p.doubleClickPicture();
    QCOMPARE(p.form->windowHeight(), 9100);
    QCOMPARE(p.takeWritten(), QByteArray());
}

void TestWindow::command34Cycle_data()
{
    QTest::addColumn<bool>("fromCommandLine"); // opened to 9100 rather than 7200
    QTest::newRow("from 7200") << false;
    QTest::newRow("from 9100") << true;
}

void TestWindow::command34Cycle()
{
    QFETCH(bool, fromCommandLine);
    ShownPanel p;
    p.altK();
    if (fromCommandLine)
        p.doubleClickPicture();
    QCOMPARE(p.command34()->text(), Close);

    const QList<std::pair<int, QString>> expected{
        {5350, Show}, {6645, Hide}, {5350, Show}, {6645, Hide}, {5350, Show}};
    for (const auto &[height, caption] : expected) {
        p.click("Command34");
        QCOMPARE(p.form->windowHeight(), height);
        QCOMPARE(p.command34()->text(), caption);
        QVERIFY(p.command34()->isVisible()); // nothing hides it again
        QCOMPARE(p.state().DataViewOpen, qint16(0));
    }
    QCOMPARE(p.takeWritten(), QByteArray());
}

void TestWindow::command34RestartsTimer3()
{
    ShownPanel p;
    p.altK();
    QWidget *frame8 = p.control("Frame8");
    p.click("Command33"); // COM: the settings frame shows for 5000 ms
    QVERIFY(frame8->isVisible());
    p.advance(3000);
    p.click("Command34"); // the countdown begins anew
    p.advance(3000);
    p.click("Command34");
    QCOMPARE(p.form->windowHeight(), 6645);
    p.advance(4999);
    QVERIFY(frame8->isVisible());
    QVERIFY(p.form->Timer3.Enabled());
    p.advance(1);
    QVERIFY(!frame8->isVisible());
    QVERIFY(!p.form->Timer3.Enabled());
    p.advance(20000);
    QVERIFY(!frame8->isVisible());
}

void TestWindow::command34StartsTimer3WithFrame8Hidden()
{
    ShownPanel p;
    p.altK();
    QVERIFY(!p.form->Timer3.Enabled());
    p.click("Command34");
    QVERIFY(p.form->Timer3.Enabled());
    p.advance(5000);
    QVERIFY(!p.form->Timer3.Enabled());
    QVERIFY(!p.control("Frame8")->isVisible());
    // COM shows the frame; a later Command34 click keeps it up a full 5000 ms from the click.
    p.click("Command33");
    p.advance(4000);
    p.click("Command34");
    p.advance(4000);
    QVERIFY(p.control("Frame8")->isVisible());
    p.advance(1000);
    QVERIFY(!p.control("Frame8")->isVisible());
}

// ---- the manual command line -------------------------------------------------------------

void TestWindow::send_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("txd");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("status");

    QTest::newRow("empty: a carriage return alone")
        << QString() << QByteArray("\r") << " CR " << QByteArray() << QString();
    QTest::newRow("CR7") << "CR7" << QByteArray("CR7\r") << " C R 7 CR " << QByteArray("11\r")
                         << " No1 ON  : 1 Lamp mode(No1 USE)";
    QTest::newRow("CR PRESSURE") << "CR PRESSURE" << QByteArray("CR PRESSURE\r")
                                 << " C R   P R E S S U R E CR " << QByteArray("512\r")
                                 << "650 hPa";
    QTest::newRow("CR0, as the STATUS button")
        << "CR0" << QByteArray("CR0\r") << " C R 0 CR " << QByteArray("00\r") << " Power ON";
    // Exactly as typed: no trimming, no change of case, so no status query matches.
    QTest::newRow("blanks and lower case")
        << " cr0 " << QByteArray(" cr0 \r") << "   c r 0   CR " << QByteArray("00\r") << QString();
    QTest::newRow("a button's code")
        << "C00" << QByteArray("C00\r") << " C 0 0 CR " << QByteArray("\x06") << QString();
}

void TestWindow::send()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, written);
    QFETCH(QString, txd);
    QFETCH(QByteArray, reply);
    QFETCH(QString, status);

    ShownPanel p;
    p.altK();
    p.doubleClickPicture();
    QTest::keyClicks(p.text1(), typed);
    QCOMPARE(p.text1()->text(), typed);
    p.takeWritten();

    p.click("Command95");
    QCOMPARE(p.takeWritten(), written);
    QCOMPARE(p.state().ManualCommand, typed);
    QCOMPARE(p.state().LastCommand, QString::fromLatin1(written));
    QCOMPARE(p.txd(), txd);
    QCOMPARE(p.state().AwaitReply, quint8(1));
    QCOMPARE(p.text1()->text(), typed); // the text stays for the next send

    if (!reply.isEmpty())
        p.reply(reply);
    QCOMPARE(p.status(), status);
}

void TestWindow::sendReplyWatchAndClear()
{
    // With no reply the marker comes 2000 ms after the send, the clear at 2500 ms.
    ShownPanel p;
    p.altK();
    p.doubleClickPicture();
    QTest::keyClicks(p.text1(), QStringLiteral("CR PRESSURE"));
    p.click("Command95");
    QCOMPARE(p.form->Timer2.Interval(), 2000);
    QCOMPARE(p.form->Timer4.Interval(), 2500);
    p.advance(1999);
    QCOMPARE(p.rxd(), QString());
    QCOMPARE(p.state().AwaitReply, quint8(1));
    p.advance(1);
    QCOMPARE(p.rxd(), QStringLiteral(" X X X X"));
    QCOMPARE(p.state().AwaitReply, quint8(0));
    QCOMPARE(p.txd(), QStringLiteral(" C R   P R E S S U R E CR "));
    p.advance(499);
    QCOMPARE(p.txd(), QStringLiteral(" C R   P R E S S U R E CR "));
    p.advance(1);
    QCOMPARE(p.txd(), QString());
    QCOMPARE(p.rxd(), QString());
    QCOMPARE(p.status(), QString());

    // With a reply: decoded at once, no marker at 2000, cleared at 2500.
    p.click("Command95");
    p.reply("512\r");
    QCOMPARE(p.status(), QStringLiteral("650 hPa"));
    QCOMPARE(p.state().PressureHpa, qint16(650));
    p.advance(2000);
    QCOMPARE(p.rxd(), QStringLiteral(" 5 1 2 CR "));
    QCOMPARE(p.state().RxBuffer.text(), QString());
    p.advance(499);
    QCOMPARE(p.status(), QStringLiteral("650 hPa"));
    p.advance(1);
    QCOMPARE(p.status(), QString());
    QCOMPARE(p.rxd(), QString());
}

void TestWindow::sendIntervalsStayInForce()
{
    // A button that writes no intervals of its own (POWER ON) runs on SEND's 2000 / 2500.
    ShownPanel p;
    p.altK();
    p.doubleClickPicture();
    p.click("Command95");
    p.advance(3000);
    p.click("Command17");
    QCOMPARE(p.takeWritten(), QByteArray("\rC00\r"));
    p.advance(1999);
    QCOMPARE(p.rxd(), QString());
    p.advance(1);
    QCOMPARE(p.rxd(), QStringLiteral(" X X X X"));
    p.advance(500);
    QCOMPARE(p.txd(), QString());

    // A release of a held button puts 500 / 1000 back.
    p.press("Command1");
    p.release("Command1");
    QCOMPARE(p.form->Timer2.Interval(), 500);
    QCOMPARE(p.form->Timer4.Interval(), 1000);
}

void TestWindow::cls()
{
    ShownPanel p;
    p.altK();
    p.doubleClickPicture();
    QTest::keyClicks(p.text1(), QStringLiteral("CR7"));
    p.takeWritten();
    p.click("Command96");
    QCOMPARE(p.text1()->text(), QString());
    QCOMPARE(p.takeWritten(), QByteArray());
    QCOMPARE(p.txd(), QString());
    QVERIFY(!p.form->Timer2.Enabled());
    QVERIFY(!p.form->Timer4.Enabled());
    QCOMPARE(p.state().ManualCommand, QString()); // only SEND writes it

    p.click("Command96"); // on an empty line too
    QCOMPARE(p.text1()->text(), QString());
    QCOMPARE(p.takeWritten(), QByteArray());
}

// Enter in the command line sends as the SEND button does, once per press; with Shift or
// Ctrl it does nothing, and the typed text stays either way.
void TestWindow::enterInText1ClicksSend_data()
{
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("sends");
    QTest::newRow("Return") << Qt::Key_Return << Qt::KeyboardModifiers() << true;
    QTest::newRow("keypad Enter") << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier)
                                  << true;
    QTest::newRow("Shift+Return") << Qt::Key_Return << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                  << false;
    QTest::newRow("Ctrl+Return") << Qt::Key_Return << Qt::KeyboardModifiers(Qt::ControlModifier)
                                 << false;
    QTest::newRow("Shift+keypad Enter")
        << Qt::Key_Enter << (Qt::ShiftModifier | Qt::KeypadModifier) << false;
    QTest::newRow("Ctrl+keypad Enter")
        << Qt::Key_Enter << (Qt::ControlModifier | Qt::KeypadModifier) << false;
}

void TestWindow::enterInText1ClicksSend()
{
    QFETCH(Qt::Key, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, sends);

    ShownPanel p;
    p.altK();
    p.doubleClickPicture();
    p.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(p.form.get()));
    p.text1()->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), p.text1());
    QTest::keyClicks(p.text1(), QStringLiteral("CR7"));
    QSignalSpy sendClicks(p.control<QPushButton>("Command95"), &QPushButton::clicked);
    p.takeWritten();

    QTest::keyPress(p.text1(), key, modifiers);
    QKeyEvent repeat(QEvent::KeyPress, key, modifiers, QString(), true);
    QApplication::sendEvent(p.text1(), &repeat);
    QTest::keyRelease(p.text1(), key, modifiers);

    QCOMPARE(sendClicks.count(), sends ? 1 : 0);
    QCOMPARE(p.takeWritten(), sends ? QByteArray("CR7\r") : QByteArray());
    QCOMPARE(p.state().ManualCommand, sends ? QStringLiteral("CR7") : QString());
    QCOMPARE(p.txd(), sends ? QStringLiteral(" C R 7 CR ") : QString());
    QCOMPARE(p.form->Timer2.Enabled(), sends);
    QCOMPARE(p.text1()->text(), QStringLiteral("CR7"));
    QCOMPARE(QApplication::focusWidget(), p.text1()); // typing goes on where it was
    if (sends) {
        p.reply("11\r");
        QCOMPARE(p.status(), QStringLiteral(" No1 ON  : 1 Lamp mode(No1 USE)"));
    }
}

// ---- accessibility -----------------------------------------------------------------------

void TestWindow::accessibleNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("accessible");

    const auto row = [](const char *name, const char *caption, const char *accessible) {
        QTest::newRow(accessible) << QString::fromLatin1(name) << QString::fromUtf8(caption)
                                  << QString::fromLatin1(accessible);
    };
    row("Command17", "ON", "POWER ON");
    row("Command18", "OFF", "POWER OFF");
    row("Command19", "ON", "SOUND MUTE ON");
    row("Command22", "OFF", "NO SHOW OFF");
    row("Command25", "ON", "FREEZE ON");
    row("Command24", "OFF", "MENU OFF");
    row("Command62", "ON", "ON Start ON");
    row("Command28", "OFF", "Power management OFF");
    row("Command43", "Ready", "Power management Ready");
    row("Command27", "PC", "INPUT MODE SET PC");
    row("Command29", "Video", "INPUT MODE SET Video");
    row("Command64", "RGB", "PC source RGB");
    row("Command82", "Video", "Video source Video");
    row("Command31", "Regular", "AV Size Regular");
    row("Command1", "+", "VOL +");
    row("Command2", "-", "VOL -");
    row("Command35", "-", "Brightness -");
    row("Command48", "+", "D.Zoom +");
    row("Command51", "-", "Keystone -");
    row("Command5", "↑", "Cursor up");
    row("Command7", "↓", "Cursor down");
    row("Command9", "←", "Cursor left");
    row("Command8", "→", "Cursor right");
    row("Command6", "SELECT", "SELECT");
    row("Command4", "STAND", "Picture mode STAND");
    row("Command12", "Breen B.", "Picture mode Breen B.");
    row("Command44", "STATUS", "Query STATUS");
    row("Command54", "TEMP", "Query TEMP");
    row("Command13", "A-IMAGE", "A-IMAGE");
    row("Command3", "DISPLAY CLEAR", "DISPLAY CLEAR");
    row("Command59", "C01", "C01");
    row("Command16", "END", "END");
    row("Command33", "COM", "COM");
    row("Command95", "SEND", "SEND");
    row("Command96", "CLS", "CLS");
    row("Option1", "COM1", "COM1");
    row("Option2", "COM2", "COM2");
    row("Option9", "19200", "19200");
    row("Option10", "9600", "9600");
}

void TestWindow::accessibleNames()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, accessible);
    Panel p;
    auto *button = p.control<QAbstractButton>(name.toLatin1().constData());
    QVERIFY(button);
    QCOMPARE(button->text(), caption); // the visible caption stays as designed
    QCOMPARE(accessibleNameOf(button), accessible);
}

void TestWindow::accessibleNamesTellButtonsApart()
{
    Panel p;
    p.form->QWidget::show();
    std::map<QString, QStringList> byCaption;
    std::set<QString> names;
    for (QAbstractButton *button : p.form->findChildren<QAbstractButton *>()) {
        const QString spoken = accessibleNameOf(button);
        QVERIFY2(!spoken.isEmpty(), qPrintable(button->objectName()));
        QVERIFY2(names.insert(spoken).second, qPrintable(spoken));
        byCaption[button->text()].append(spoken);
    }
    const auto isButton = [](const ControlSpec &row) {
        return row.kind == Kind::CommandButton || row.kind == Kind::OptionButton;
    };
    QCOMPARE(qsizetype(names.size()), std::ranges::count_if(controlTable(), isButton));
    QCOMPARE(byCaption[QStringLiteral("ON")].size(), 6);
    QCOMPARE(byCaption[QStringLiteral("OFF")].size(), 7);
    QCOMPARE(byCaption[QStringLiteral("+")].size(), 4);
    QCOMPARE(byCaption[QStringLiteral("-")].size(), 4);
    QCOMPARE(byCaption[QStringLiteral("Video")].size(), 2);
}

void TestWindow::command34IsReadByItsCaption()
{
    // Its caption is what it does, and it changes: the name follows it.
    ShownPanel p;
    p.altK();
    QCOMPARE(accessibleNameOf(p.command34()), Close);
    p.click("Command34");
    QCOMPARE(accessibleNameOf(p.command34()), Show);
    p.click("Command34");
    QCOMPARE(accessibleNameOf(p.command34()), Hide);
}

void TestWindow::text1IsNamedByItsLabel()
{
    Panel p;
    QCOMPARE(accessibleNameOf(p.control("Text1")), QStringLiteral("CMD"));
}

void TestWindow::keyboardFocusShows_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("coloured") << "Command17";
    QTest::newRow("grey") << "Command34";
    QTest::newRow("standard") << "Command33";
    QTest::newRow("small") << "Command1";
}

void TestWindow::keyboardFocusShows()
{
    // Keyboard users see which button Space would press.
    QFETCH(QString, name);
    ShownPanel p;
    p.altK();
    p.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(p.form.get()));
    auto *button = p.control<QPushButton>(name.toLatin1().constData());
    auto *other = p.control<QPushButton>("Command18");
    other->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), other);
    const QImage plain = button->grab().toImage();
    button->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), button);
    const QImage focused = button->grab().toImage();
    QCOMPARE(focused.size(), plain.size());

    // A dotted ring two pixels inside the edge, in the caption's colour; its top and bottom
    // rows are dotted one pixel in three.
    int ring = 0;
    const QRect inner = button->rect().adjusted(2, 2, -2, -2);
    for (int x = inner.left(); x <= inner.right(); ++x) {
        for (const int y : {inner.top(), inner.bottom()}) {
            if (focused.pixel(x, y) != plain.pixel(x, y) && qGray(focused.pixel(x, y)) < 64)
                ++ring;
        }
    }
    QVERIFY2(ring >= inner.width() / 2, qPrintable(QString::number(ring)));
}

QTEST_MAIN(TestWindow)
#include "test_window.moc"
