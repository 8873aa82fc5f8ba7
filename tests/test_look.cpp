// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The real program in a real X server: vx62-control on Xvfb, driven by real key presses and
// mouse clicks (xdotool), photographed at each window height (ImageMagick import). Each
// photograph is checked for the colours of controls of the bands that height shows, and kept
// in the build tree for a person to look at.
//
// Before them, offscreen and in this process: every command button of a real Form1, in each
// state of the data view, is drawn on a recording device, and the text it draws must lie
// inside the button's content rect, where the style clips it. The photographs are checked
// for the same: no caption's ink on the edge of a button's content rect.
//
// The steps build on one another, in the order declared: 5350 at start-up, Alt+K to 7200,
// a double-click on the picture to 9100, "COM" to show the settings frame, "CLOSE" to 5350
// and the space bar on the focused Command34 to 6645 (the mouse cannot reach it at 5350),
// then "END".

#include "end_process.h"
#include "panel_fixture.h"
#include "window/layout.h"
#include "xvfb_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QProcess>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextItem>

#include <algorithm>
#include <map>
#include <optional>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

using namespace vx62;

namespace {

constexpr int WaitMs = 10000; // bound for every wait on the X server or the program
const QString Title = QStringLiteral("^NAVO   VX62   CONTROL   Ver\\.1\\.40$");

const QColor Grey(192, 192, 192), White(255, 255, 255), Cyan(192, 255, 255), Green(192, 255, 192),
    Pink(255, 192, 192), Yellow(255, 255, 192), Orange(255, 128, 0), Teal(0, 192, 192),
    Peach(255, 224, 192), Apricot(255, 192, 128);

// A control's rectangle on the client area, in pixels, from the layout tables.
QRect placeOf(const char *name)
{
    const ControlSpec *row = findControl(name);
    if (!row)
        return {};
    QPoint at(toPixels(row->left), toPixels(row->top));
    for (const ControlSpec *c = findControl(row->container); c; c = findControl(c->container))
        at += QPoint(toPixels(c->left), toPixels(c->top));
    return {at, QSize(toPixels(row->width), toPixels(row->height))};
}

// The colour that covers most of a control's face, inside its edge and whatever its
// caption; only the part inside the image counts.
std::optional<QColor> faceColour(const QImage &image, const char *name)
{
    const QRect face = placeOf(name).adjusted(2, 2, -2, -2).intersected(image.rect());
    if (face.isEmpty())
        return std::nullopt;
    std::map<QRgb, int> counts;
    for (int y = face.top(); y <= face.bottom(); ++y) {
        for (int x = face.left(); x <= face.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    }
    const auto most = std::ranges::max_element(
        counts, [](const auto &a, const auto &b) { return a.second < b.second; });
    return QColor::fromRgb(most->first);
}

int darkPixels(const QImage &image, const char *name)
{
    const QRect face = placeOf(name).adjusted(2, 2, -2, -2).intersected(image.rect());
    int dark = 0;
    for (int y = face.top(); y <= face.bottom(); ++y) {
        for (int x = face.left(); x <= face.right(); ++x)
            dark += qGray(image.pixel(x, y)) < 96;
    }
    return dark;
}

// A paint device that keeps where each run of text was drawn: from its baseline, the
// font's ascent above and descent below, its advance to the right. Nothing is rasterised.
class TextRecorder : public QPaintDevice
{
public:
    explicit TextRecorder(QSize size) : m_size(size) {}

    QList<QRectF> boxes() const { return m_engine.boxes; }
    QPaintEngine *paintEngine() const override { return &m_engine; }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return 1 << 24;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    struct Engine : QPaintEngine
    {
        Engine() : QPaintEngine(AllFeatures) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &state) override
        {
            if (state.state() & DirtyTransform)
                transform = state.transform();
        }
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPath(const QPainterPath &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF &at, const QTextItem &item) override
        {
            const QPointF base = transform.map(at);
            boxes.append(QRectF(base.x(), base.y() - item.ascent(), item.width(),
                                item.ascent() + item.descent()));
        }
        Type type() const override { return User; }

        QTransform transform;
        QList<QRectF> boxes;
    };

    QSize m_size;
    mutable Engine m_engine;
};

// Where the button's style puts its caption, and clips it: the content rect, in the button.
QRect contentRect(const QPushButton &button)
{
    QStyleOptionButton opt;
    opt.initFrom(&button);
    opt.text = button.text();
    return button.style()->subElementRect(QStyle::SE_PushButtonContents, &opt, &button);
}

struct Expect
{
    const char *control;
    QColor colour;
};

} // namespace

class TestLook : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void captionsFitTheirButtons_data();
    void captionsFitTheirButtons();

    void compact5350();
    void dataView7200();
    void commandLine9100();
    void settingsFrameCoversCom();
    void expanded6645();
    void taskbarIcon();
    void endClosesTheProgram();

private:
    QByteArray run(const QString &program, const QStringList &args, bool *ok = nullptr);
    QString xdotool(const QStringList &args, bool *ok = nullptr);
    QRect windowGeometry();
    bool waitForClientHeight(int pixels);
    void clickAt(const char *control, int repeat = 1);
    void key(const char *keys);
    // Photographs the window until every expectation holds or the wait runs out; keeps the
    // last photograph as `file` and returns it.
    QImage photograph(const QString &file, int height, const QList<Expect> &expect);
    void verifyColours(const QImage &image, const QList<Expect> &expect);
    // Every command button wholly in the photograph, but those named: no dark ink on the
    // outermost pixels of its content rect, where a clipped caption is cut.
    void verifyCaptionsInside(const QImage &image, const QStringList &covered = {});
    void needX();

    QString m_noX; // why the real-window steps cannot run, if they cannot

    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
    XvfbProcess m_xvfb;
    QProcess m_panel;
    int m_master = -1;
    QString m_window;
    QString m_shots;
};

void TestLook::initTestCase()
{
    registerFontSubstitutions();
    for (const char *tool : {"Xvfb", "xdotool", "import"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            m_noX = QStringLiteral("%1 is not installed: no X server to look at the window in "
                                   "(scripts/setup installs it)")
                        .arg(QLatin1String(tool));
            return;
        }
    }

    const QString noServer = m_xvfb.start({QStringLiteral("-dpi"), QStringLiteral("96")});
    QVERIFY2(noServer.isEmpty(), qPrintable(noServer));
    m_env = m_xvfb.environment(m_env);

    // The program needs a device it can open as COM1: the far end of a pseudo-terminal.
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(m_master >= 0);
    QVERIFY(grantpt(m_master) == 0 && unlockpt(m_master) == 0);
    const QString device = QString::fromLocal8Bit(ptsname(m_master));

    m_shots = QStringLiteral(VX62_SCREENSHOT_DIR);
    QVERIFY(QDir().mkpath(m_shots));

    m_panel.setProcessEnvironment(m_env);
    m_panel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_panel.start(QStringLiteral(VX62_CONTROL_PATH), {QStringLiteral("--com1"), device});
    QVERIFY2(m_panel.waitForStarted(WaitMs), qPrintable(m_panel.errorString()));

    QElapsedTimer since;
    since.start();
    while (m_window.isEmpty() && since.elapsed() < WaitMs && m_panel.state() == QProcess::Running) {
        m_window = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                            QStringLiteral("--name"), Title})
                       .section(QLatin1Char('\n'), 0, 0);
        if (m_window.isEmpty())
            QTest::qWait(50);
    }
    QVERIFY2(!m_window.isEmpty(), "the panel's window never showed");
}

void TestLook::cleanupTestCase()
{
    endProcess(m_panel, WaitMs);
    m_xvfb.stop();
    if (m_master >= 0)
        ::close(m_master);
}

void TestLook::needX()
{
    if (!m_noX.isEmpty())
        QSKIP(qPrintable(m_noX));
}

void TestLook::captionsFitTheirButtons_data()
{
    QTest::addColumn<bool>("altK");
    QTest::addColumn<int>("clicks"); // on Command34, after Alt+K
    QTest::newRow("start-up") << false << 0;
    QTest::newRow("data view") << true << 0;
    QTest::newRow("collapsed") << true << 1;
    QTest::newRow("expanded") << true << 2;
}

void TestLook::captionsFitTheirButtons()
{
    QFETCH(bool, altK);
    QFETCH(int, clicks);
    Panel p;
    if (altK)
        p.form->Form_KeyDown(Qt::Key_K, Qt::AltModifier);
    for (int i = 0; i < clicks; ++i)
        p.form->Command34_Click();

    const QList<QPushButton *> buttons = p.form->findChildren<QPushButton *>();
    QVERIFY(buttons.size() > 50);
    for (QPushButton *button : buttons) {
        TextRecorder recorder(button->size());
        button->render(&recorder);
        const QList<QRectF> boxes = recorder.boxes();
        QVERIFY2(!boxes.isEmpty(), qPrintable(button->objectName()));
        QRectF needed;
        for (const QRectF &box : boxes)
            needed |= box;
        const QRect area = contentRect(*button);
        if (!QRectF(area).contains(needed))
            QFAIL(qPrintable(QStringLiteral("%1 \"%2\": its text needs %3,%4 %5x%6 but the "
                                            "button shows %7,%8 %9x%10")
                                 .arg(button->objectName(), button->text())
                                 .arg(needed.x())
                                 .arg(needed.y())
                                 .arg(needed.width())
                                 .arg(needed.height())
                                 .arg(area.x())
                                 .arg(area.y())
                                 .arg(area.width())
                                 .arg(area.height())));
    }
}

void TestLook::verifyCaptionsInside(const QImage &image, const QStringList &covered)
{
    QVERIFY(!image.isNull());
    QWidget design;
    buildControls(design);
    int checked = 0;
    for (const ControlSpec &row : controlTable()) {
        const QString name = toQString(row.name);
        const QRect place = placeOf(row.name.data());
        if (row.kind != Kind::CommandButton || covered.contains(name) ||
            !image.rect().contains(place))
            continue;
        const auto *button = design.findChild<QPushButton *>(name);
        QVERIFY2(button, qPrintable(name));
        const QRect area = contentRect(*button).translated(place.topLeft());
        const std::optional<QColor> face = faceColour(image, row.name.data());
        QVERIFY(face);
        // Text is near black: darker than a dark face, and than the shading of a light one.
        const int dark = std::min(96, qGray(face->rgb()) - 64);
        // The dotted focus ring, 2 pixels in from the button's edge, is no caption.
        const QRect ring = place.adjusted(2, 2, -3, -3);
        const auto ink = [&](int x, int y) {
            if (x == ring.left() || x == ring.right() || y == ring.top() || y == ring.bottom())
                return false;
            return qGray(image.pixel(x, y)) < dark;
        };
        for (int x = area.left(); x <= area.right(); ++x) {
            if (ink(x, area.top()) || ink(x, area.bottom()))
                QFAIL(qPrintable(name + QStringLiteral(": caption cut at the top or bottom")));
        }
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (ink(area.left(), y) || ink(area.right(), y))
                QFAIL(qPrintable(name + QStringLiteral(": caption cut at a side")));
        }
        ++checked;
    }
    QVERIFY(checked > 0);
}

QByteArray TestLook::run(const QString &program, const QStringList &args, bool *ok)
{
    QProcess p;
    p.setProcessEnvironment(m_env);
    p.start(program, args);
    const bool done =
        p.waitForFinished(WaitMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!done && p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    if (ok)
        *ok = done;
    return p.readAllStandardOutput();
}

QString TestLook::xdotool(const QStringList &args, bool *ok)
{
    return QString::fromLocal8Bit(run(QStringLiteral("xdotool"), args, ok)).trimmed();
}

QRect TestLook::windowGeometry()
{
    // X=, Y=, WIDTH=, HEIGHT= lines
    const QString out =
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), m_window});
    std::map<QString, int> v;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            v[line.left(eq)] = line.mid(eq + 1).toInt();
    }
    return {v[QStringLiteral("X")], v[QStringLiteral("Y")], v[QStringLiteral("WIDTH")],
            v[QStringLiteral("HEIGHT")]};
}

bool TestLook::waitForClientHeight(int pixels)
{
    QElapsedTimer since;
    since.start();
    while (windowGeometry().height() != pixels) {
        if (since.elapsed() > WaitMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

void TestLook::clickAt(const char *control, int repeat)
{
    const QPoint at = windowGeometry().topLeft() + placeOf(control).center();
    bool ok = false;
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
             QString::number(at.y()), QStringLiteral("click"), QStringLiteral("--repeat"),
             QString::number(repeat), QStringLiteral("--delay"), QStringLiteral("80"),
             QStringLiteral("1")},
            &ok);
    QVERIFY2(ok, control);
}

void TestLook::key(const char *keys)
{
    // No window manager: the keyboard goes to the window under the pointer. A spot of bare
    // background between the bands.
    const QPoint at = windowGeometry().topLeft() + QPoint(300, 157);
    bool ok = false;
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
             QString::number(at.y()), QStringLiteral("key"), QString::fromLatin1(keys)},
            &ok);
    QVERIFY2(ok, keys);
}

QImage TestLook::photograph(const QString &file, int height, const QList<Expect> &expect)
{
    const QString path = QDir(m_shots).filePath(file);
    QImage image;
    QElapsedTimer since;
    since.start();
    const auto holds = [&] {
        if (image.isNull() || image.height() != height)
            return false;
        for (const Expect &e : expect) {
            if (faceColour(image, e.control) != e.colour)
                return false;
        }
        return true;
    };
    // The window repaints after it has grown; wait for the paint, not for a time.
    do {
        QFile::remove(path);
        bool ok = false;
        run(QStringLiteral("import"), {QStringLiteral("-window"), m_window, path}, &ok);
        image = ok ? QImage(path) : QImage();
        if (!holds())
            QTest::qWait(50);
    } while (!holds() && since.elapsed() < WaitMs);
    qInfo("screenshot: %s", qPrintable(path));
    return image;
}

void TestLook::verifyColours(const QImage &image, const QList<Expect> &expect)
{
    QVERIFY(!image.isNull());
    for (const Expect &e : expect) {
        const std::optional<QColor> seen = faceColour(image, e.control);
        QVERIFY2(seen, e.control);
        if (*seen != e.colour)
            QFAIL(qPrintable(QStringLiteral("%1: %2, expected %3")
                                 .arg(QLatin1String(e.control), seen->name(), e.colour.name())));
    }
}

void TestLook::compact5350()
{
    needX();
    QVERIFY(waitForClientHeight(332));
    QCOMPARE(windowGeometry().width(), 633);
    const QList<Expect> expect{{"Command17", Green}, {"Command18", Pink},   {"Command64", Cyan},
                               {"Command6", Orange}, {"Command5", Peach},   {"Command1", Apricot},
                               {"Command13", Teal},  {"Command28", Yellow}, {"Command36", Cyan},
                               {"Command16", Grey},  {"Label1", Grey}};
    const QImage image = photograph(QStringLiteral("height-5350.png"), 332, expect);
    QCOMPARE(image.size(), QSize(633, 332));
    verifyColours(image, expect);
    // The display lines lie below the edge: nothing white in the strip of Frame9 in sight.
    QVERIFY(!faceColour(image, "Label11"));
    QVERIFY(!faceColour(image, "Command44"));
    QVERIFY(!faceColour(image, "Command62"));
    verifyCaptionsInside(image);
}

void TestLook::dataView7200()
{
    needX();
    key("alt+k");
    QVERIFY(waitForClientHeight(455));
    // Command59 shows its top 7 rows: its face colour fills its visible strip.
    const QList<Expect> expect{{"Label11", White},  {"Label12", White},  {"Label22", White},
                               {"Command44", Cyan}, {"Command47", Cyan}, {"Command59", Pink},
                               {"Command17", Green}};
    const QImage image = photograph(QStringLiteral("height-7200.png"), 455, expect);
    QCOMPARE(image.height(), 455);
    verifyColours(image, expect);
    QVERIFY(!faceColour(image, "Command62"));     // "ON Start" ON stays below the edge
    QVERIFY(darkPixels(image, "Command34") > 20); // "CLOSE" is written on it
    verifyCaptionsInside(image);
}

void TestLook::commandLine9100()
{
    needX();
    clickAt("Image1", 2);
    QVERIFY(waitForClientHeight(582));
    const QList<Expect> expect{{"Command62", Green}, {"Command68", Pink},  {"Command59", Pink},
                               {"Command95", Green}, {"Command96", Pink},  {"Text1", White},
                               {"Command44", Cyan},  {"Command17", Green}, {"Label11", White}};
    const QImage image = photograph(QStringLiteral("height-9100.png"), 582, expect);
    QCOMPARE(image.height(), 582);
    verifyColours(image, expect);
    QVERIFY(faceColour(image, "Command33") != Grey); // "COM", uncovered
    verifyCaptionsInside(image);
}

void TestLook::settingsFrameCoversCom()
{
    needX();
    clickAt("Command33");
    // Frame8 now lies over "COM": its grey where the button's face was.
    const QList<Expect> expect{{"Command33", Grey}, {"Command62", Green}};
    const QImage image = photograph(QStringLiteral("height-9100-settings.png"), 582, expect);
    verifyColours(image, expect);
    QVERIFY(darkPixels(image, "Option1") > 10); // "COM1" and its radio
    verifyCaptionsInside(image, {QStringLiteral("Command33")});
}

void TestLook::expanded6645()
{
    needX();
    clickAt("Command34"); // "CLOSE": collapses, and the button keeps the keyboard focus
    QVERIFY(waitForClientHeight(332));
    key("space"); // the mouse cannot reach it now; the keyboard can
    QVERIFY(waitForClientHeight(418));
    const QList<Expect> expect{{"Label11", White},  {"Label22", White},  {"Command44", Cyan},
                               {"Command45", Cyan}, {"Command54", Cyan}, {"Command17", Green}};
    const QImage image = photograph(QStringLiteral("height-6645.png"), 418, expect);
    QCOMPARE(image.height(), 418);
    verifyColours(image, expect);
    QVERIFY(!faceColour(image, "Command59"));
    QVERIFY(!faceColour(image, "Command62"));
    QVERIFY(darkPixels(image, "Command34") > 20); // "データを表示しない"
    verifyCaptionsInside(image);
}

// Taskbars and window switchers read the icon from the window's _NET_WM_ICON property.
void TestLook::taskbarIcon()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        QSKIP("xprop is missing (scripts/setup installs x11-utils)");
    bool ok = false;
    const QString icons = QString::fromLatin1(
        run(QStringLiteral("xprop"),
            {QStringLiteral("-id"), m_window, QStringLiteral("_NET_WM_ICON")}, &ok));
    QVERIFY2(ok, qPrintable(icons));
    for (const int size : {16, 32, 48, 64})
        QVERIFY2(icons.contains(QStringLiteral("Icon (%1 x %1)").arg(size)),
                 qPrintable(icons.left(200)));
}

void TestLook::endClosesTheProgram()
{
    needX();
    clickAt("Command16");
    QVERIFY(m_panel.waitForFinished(WaitMs));
    QCOMPARE(m_panel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_panel.exitCode(), 0);
}

QTEST_MAIN(TestLook)
#include "test_look.moc"
