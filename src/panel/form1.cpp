// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "panel/form1.h"

#include "engine/buttons.h"
#include "engine/decoder.h"
#include "engine/render.h"
#include "window/icon.h"
#include "window/layout.h"
#include "window/message_boxes.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace vx62 {

namespace {

// Labels show at most this much; the full line stays in the buffer for the decoder.
constexpr qsizetype ShownCharacters = 1024;

const QString NoReply = QStringLiteral(" X X X X");
const QString Fast = QStringLiteral("19200,N,8,1");
const QString Slow = QStringLiteral("9600,N,8,1");

// The centred edges may be negative and fall on half pixels: to the nearest pixel, a half
// always upwards (towards the right or the bottom), whatever the sign, so the window keeps
// one place against the middle of any screen. (qRound would send negative halves the other
// way.)
int edgePixels(float twips)
{
    return static_cast<int>(std::floor(twips / TwipsPerPixel + 0.5f));
}

QString shownPart(const QString &text)
{
    return text.size() > ShownCharacters ? text.left(ShownCharacters) : text;
}

} // namespace

// Centred on the full design size, then shrunk: the compact window sits above the middle.
QPoint startUpPosition(const QRect &screenArea)
{
    const float designWidth = ClientWidth + BorderWidth;
    const float designHeight = DesignClientHeight + TitleAndBorderHeight;
    const float left = (float(screenArea.width() * TwipsPerPixel) - designWidth) / 2;
    const float top = (float(screenArea.height() * TwipsPerPixel) - designHeight) / 2;
    return {screenArea.left() + edgePixels(left), screenArea.top() + edgePixels(top)};
}

Form1::Form1(Scheduler &scheduler, SerialControl &serial, MessageBoxes &boxes, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      Timer1(scheduler, Millis(200)), Timer2(scheduler, Millis(DesignPair.replyWatch)),
      Timer3(scheduler, Millis(5000)), Timer4(scheduler, Millis(DesignPair.displayClear)),
      MSComm1(serial), m_boxes(boxes), m_displayFrame(scheduler, DisplayFrame)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(WindowTitle);
    // The program's icon, when it has one, is this window's too.
    if (QApplication::windowIcon().isNull())
        setWindowIcon(panelIcon());
    setAutoFillBackground(true);
    QPalette back = palette();
    back.setColor(QPalette::Window, colour(Colour::Grey));
    setPalette(back);
    setFont(vx62::font(FontId::A));

    buildControls(*this);
    Label11 = control<QLabel>("Label11");
    Label12 = control<QLabel>("Label12");
    Label22 = control<QLabel>("Label22");
    Frame8 = control<QWidget>("Frame8");
    Option1 = control<QRadioButton>("Option1");
    Command34 = control<QPushButton>("Command34");
    Text1 = control<QLineEdit>("Text1");
    Command95 = control<QPushButton>("Command95");
    Image1 = control<QWidget>("Image1");
    for (QLabel *line : {Label11, Label12, Label22})
        line->setTextFormat(Qt::PlainText); // received text is never markup

    setWindowHeight(DesignClientHeight + TitleAndBorderHeight);
    connectControls();
}

Form1::~Form1() = default;

template <typename T> T *Form1::control(const char *name) const
{
    auto *found = findChild<T *>(QLatin1String(name));
    Q_ASSERT_X(found, "Form1::control", name);
    return found;
}

void Form1::connectControls()
{
    Timer1.setOnTick([this] { Timer1_Timer(); });
    Timer2.setOnTick([this] { Timer2_Timer(); });
    Timer3.setOnTick([this] { Timer3_Timer(); });
    Timer4.setOnTick([this] { Timer4_Timer(); });
    m_displayFrame.setOnTick([this] { showPendingLines(); });

    connect(&MSComm1, &SerialControl::OnComm, this, &Form1::MSComm1_OnComm);
    connect(&MSComm1, &SerialControl::lineStatus, this,
            [this](const QString &text) { setCaption(Label22, text); });

    for (const ClickButton &row : clickButtons()) {
        auto *button = control<QPushButton>(row.name.data());
        connect(button, &QPushButton::clicked, this, [this, &row] { click(row); });
    }
    // Every mouse button presses and releases a held button alike, so the press and release
    // are taken from the mouse events rather than from the button's (left-only) signals.
    for (const HoldButton &row : holdButtons())
        m_holdButtons.insert(control<QPushButton>(row.name.data()), &row);

    connect(control<QPushButton>("Command16"), &QPushButton::clicked, this,
            &Form1::Command16_Click);
    connect(control<QPushButton>("Command33"), &QPushButton::clicked, this,
            &Form1::Command33_Click);
    connect(Command34, &QPushButton::clicked, this, &Form1::Command34_Click);
    connect(Command95, &QPushButton::clicked, this, &Form1::Command95_Click);
    connect(control<QPushButton>("Command96"), &QPushButton::clicked, this,
            &Form1::Command96_Click);

    connect(Option1, &QRadioButton::clicked, this, &Form1::Option1_Click);
    connect(control<QRadioButton>("Option2"), &QRadioButton::clicked, this, &Form1::Option2_Click);
    connect(control<QRadioButton>("Option9"), &QRadioButton::clicked, this, &Form1::Option9_Click);
    connect(control<QRadioButton>("Option10"), &QRadioButton::clicked, this,
            &Form1::Option10_Click);

    // Key preview: the window sees each key before the control that has the focus. The
    // same filter takes the held buttons' mouse events and the picture's double-click.
    installEventFilter(this);
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);
}

// The client area is the height less the title bar and borders, whatever the platform's
// are, so each height shows the same bands everywhere. Client heights of 4975 and 8725 twips
// (331.67 and 581.67 pixels) round to 332 and 582; 6270 and 6825 are whole (418 and 455).
void Form1::setWindowHeight(int twips)
{
    m_heightTwips = twips;
    setFixedSize(toPixels(ClientWidth), toPixels(twips - TitleAndBorderHeight));
    showLinesInSight();
}

int Form1::lineIndex(const QLabel *label) const
{
    return label == Label11 ? 0 : label == Label12 ? 1 : label == Label22 ? 2 : -1;
}

// A line comes into sight showing the latest state: what was written to it meanwhile, then
// what arrived after that.
void Form1::showLinesInSight()
{
    const std::array<QLabel *, 3> lines{Label11, Label12, Label22};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool wasInSight =
            std::exchange(m_inSight[i], lines[i]->mapTo(this, QPoint(0, 0)).y() < height());
        if (!m_inSight[i] || wasInSight)
            continue;
        if (m_unshown[i])
            lines[i]->setText(shownPart(*std::exchange(m_unshown[i], std::nullopt)));
        if (i == 1 && m_rxdPending)
            setCaption(Label12, rxdLine());
        if (i == 2 && m_statusPending)
            setCaption(Label22, *std::exchange(m_statusPending, std::nullopt));
    }
    // With every line out of sight, the reply watch and display clear change nothing on
    // screen: their ticks need not wake the loop between a held button's sends.
    const bool outOfSight = std::ranges::none_of(m_inSight, [](bool inSight) { return inSight; });
    Timer2.setDeferrable(outOfSight);
    Timer4.setDeferrable(outOfSight);
}

// ---- start and end ---------------------------------------------------------------------

bool Form1::start()
{
    if (const SerialResult loaded = Form_Load(); !loaded.isOk()) {
        reportStartFailure(loaded.failure);
        return false;
    }
    show();
    return true;
}

void Form1::reportStartFailure(const QString &failure)
{
    m_startFailure = failure;
    QString text = QStringLiteral("The serial port %1 could not be opened, so the panel "
                                  "cannot start.\n\n%2")
                       .arg(MSComm1.deviceName(MSComm1.CommPort()), failure);
    if (const QString advice = m_advice ? m_advice() : QString(); !advice.isEmpty())
        text += QStringLiteral("\n\n") + advice;
    m_boxes.warning(nullptr, WindowTitle, text);
}

SerialResult Form1::Form_Load()
{
    m.PortSettings = Fast;
    m.CommandPrefix = QString();

    move(startUpPosition((screen() ? screen() : QGuiApplication::primaryScreen())->geometry()));
    setWindowHeight(CompactHeight);

    m.RepeatCode = 0;
    m.AwaitReply = 0;
    emptyRxBuffer();

    if (SerialResult r = MSComm1.setCommPort(1); !r.isOk())
        return r;
    if (SerialResult r = MSComm1.setSettings(m.PortSettings); !r.isOk())
        return r;
    if (SerialResult r = MSComm1.setPortOpen(true); !r.isOk())
        return r;

    Option1->setChecked(true);
    Option1_Click();
    return SerialResult::ok();
}

void Form1::Command16_Click()
{
    (void)MSComm1.setPortOpen(false); // a port already closed is no reason to stay
    for (Timer *t : {&Timer1, &Timer2, &Timer3, &Timer4, &m_displayFrame})
        t->setEnabled(false);
    hide();
    Q_EMIT programEnd(0);
}

// ---- send and show ---------------------------------------------------------------------

QString Form1::FrameCommand(QStringView code) const
{
    return frameCommand(m.CommandPrefix, code);
}

void Form1::send(QStringView code)
{
    m.LastCommand = FrameCommand(code);
    Hyouji(m.LastCommand, 1);
}

void Form1::Hyouji(const QString &text, quint8 Direction)
{
    showLine(text, RenderLine(text), Direction);
}

void Form1::Hyouji(const ReceiveBuffer &text, quint8 Direction)
{
    showLine(text.text(), text.rendered(), Direction);
}

void Form1::showLine(const QString &text, const QString &line, quint8 Direction)
{
    if (Direction == 1) {
        if (const SerialResult sent = MSComm1.setOutput(text); !sent.isOk()) {
            // Never a box here: it would swallow the release of a held button.
            setCaption(Label22, sent.failure);
            return;
        }
        setCaption(Label11, line);
        Timer2.setEnabled(true);
        m.AwaitReply = 1;
        Timer4.setEnabled(true);
        return;
    }
    if (&line == &m.RxBuffer.rendered()) {
        if (!m_rxdFromBuffer)
            m_decoding.reset();
        m_rxdFromBuffer = true;
        m_rxdLine.clear();
        m_rxdPending = true;
    } else {
        setRxdLine(line);
    }
    DecodeReply();
    showArrival();
}

const QString &Form1::rxdLine() const
{
    return m_rxdFromBuffer ? m.RxBuffer.rendered() : m_rxdLine;
}

QString Form1::statusLine() const
{
    return m_statusPending ? *m_statusPending : caption(Label22);
}

QString Form1::caption(const QLabel *label) const
{
    const int i = lineIndex(label);
    if (i < 0 || m_inSight[i])
        return label->text();
    if (label == Label12 && m_rxdPending)
        return shownPart(rxdLine());
    if (label == Label22 && m_statusPending)
        return *m_statusPending;
    return m_unshown[i] ? shownPart(*m_unshown[i]) : label->text();
}

void Form1::setRxdLine(const QString &line)
{
    m_rxdFromBuffer = false;
    m_rxdLine = line;
    m_decoding.reset();
    setCaption(Label12, line);
}

void Form1::emptyRxBuffer()
{
    // The line keeps showing what it showed; taking over the buffer's rendering here is
    // free, since the buffer starts a new one.
    if (m_rxdFromBuffer) {
        m_rxdLine = m.RxBuffer.rendered();
        m_rxdFromBuffer = false;
        m_decoding.reset();
    }
    m.RxBuffer.clear();
}

void Form1::setCaption(QLabel *label, const QString &text)
{
    // A line written directly outdates what an arrival left waiting for it.
    if (label == Label12)
        m_rxdPending = false;
    else if (label == Label22)
        m_statusPending.reset();
    if (const int i = lineIndex(label); i >= 0 && !m_inSight[i]) {
        m_unshown[i] = text;
        return;
    }
    if (const QString shown = shownPart(text); shown != label->text())
        label->setText(shown);
}

void Form1::showArrival()
{
    if (!m_inSight[1] && !m_inSight[2])
        return; // shown when the lines come into sight
    if (m_displayFrame.Enabled())
        return; // shown when the frame ends
    showPendingLines();
    m_displayFrame.setEnabled(true);
}

void Form1::showPendingLines()
{
    if ((!m_rxdPending && !m_statusPending) || (!m_inSight[1] && !m_inSight[2])) {
        m_displayFrame.setEnabled(false); // a quiet frame: the next arrival shows at once
        return;
    }
    if (m_rxdPending)
        setCaption(Label12, rxdLine());
    if (m_statusPending)
        setCaption(Label22, *std::exchange(m_statusPending, std::nullopt));
}

void Form1::DecodeReply()
{
    const DecodedReply decoded = decodeReply(m.LastCommand, m.CommandPrefix, rxdLine(), m_decoding);
    if (decoded.pressureHpa)
        m.PressureHpa = *decoded.pressureHpa;
    // Only what the label can show waits, never a share of the growing buffer.
    if (decoded.status)
        m_statusPending = shownPart(*decoded.status);
}

// ---- reply watch and display clear -----------------------------------------------------

void Form1::Timer2_Timer()
{
    if (m.AwaitReply == 1)
        setRxdLine(NoReply);
    Timer2.setEnabled(false);
    emptyRxBuffer();
    m.AwaitReply = 0;
}

void Form1::Timer4_Timer()
{
    setCaption(Label11, QString());
    setRxdLine(QString());
    setCaption(Label22, QString());
    Timer4.setEnabled(false);
}

// ---- serial link -----------------------------------------------------------------------

void Form1::selectPort(qint16 port, qint16 fallback)
{
    // Every failure is trapped; the last one is what the box reports.
    QString failure;
    const auto trap = [&failure](const SerialResult &r) {
        if (!r.isOk())
            failure = r.failure;
    };

    bool wasOpen = false;
    if (MSComm1.PortOpen()) {
        trap(MSComm1.setPortOpen(false));
        wasOpen = true;
    }
    trap(MSComm1.setCommPort(port));
    if (failure.isEmpty() && wasOpen)
        trap(MSComm1.setPortOpen(true));

    if (!failure.isEmpty()) {
        m_boxes.warning(this, WindowTitle, failure);
        (void)MSComm1.setCommPort(fallback);
        return;
    }
    Frame8->hide();
}

void Form1::Option1_Click()
{
    selectPort(1, 2);
}

void Form1::Option2_Click()
{
    selectPort(2, 1);
}

void Form1::selectSpeed(const QString &settings)
{
    m.PortSettings = settings;
    if (const SerialResult r = MSComm1.setSettings(m.PortSettings); !r.isOk())
        m_boxes.warning(this, WindowTitle, r.failure);
    Frame8->hide();
}

void Form1::Option9_Click()
{
    selectSpeed(Fast);
}

void Form1::Option10_Click()
{
    selectSpeed(Slow);
}

void Form1::Command33_Click()
{
    Frame8->show();
    Timer3.setEnabled(true);
}

void Form1::Timer3_Timer()
{
    Frame8->hide();
    Timer3.setEnabled(false);
}

void Form1::MSComm1_OnComm()
{
    if (MSComm1.CommEvent() != comEvReceive)
        return;
    const QString arrived = MSComm1.Input();
    m.RxBuffer.append(arrived);
    m.AwaitReply = 0;
    Hyouji(m.RxBuffer, 2);
}

// ---- buttons ---------------------------------------------------------------------------

void Form1::click(const ClickButton &button)
{
    if (button.replyWatch != 0) {
        Timer2.setInterval(button.replyWatch);
        Timer4.setInterval(button.displayClear);
    }
    send(toQString(button.code));
    if (button.setsCursorPace) {
        Timer1.setInterval(CursorMenuRepeat);
        m.CursorPace = 1;
    }
}

void Form1::press(const HoldButton &button)
{
    const auto intervals = holdIntervals(button.kind);
    if (!intervals) { // an arrow: its pace is whatever CursorPace and Timer1 say
        if (m.CursorPace == 1) {
            Timer2.setInterval(150);
            Timer4.setInterval(190);
        } else if (m.CursorPace == 3) {
            Timer2.setInterval(5);
            Timer4.setInterval(5);
        }
    }
    m_held = &button;
    m.RepeatCode = button.repeatCode;
    send(toQString(button.code));
    if (intervals) {
        Timer1.setInterval(intervals->repeat);
        Timer2.setInterval(intervals->replyWatch);
        Timer4.setInterval(intervals->displayClear);
    }
    Timer1.setEnabled(true);
}

void Form1::Timer1_Timer()
{
    if (m.RepeatCode == 0)
        return;
    if (const HoldButton *held = holdButtonFor(m.RepeatCode))
        send(toQString(held->code));
    Timer1.setEnabled(true);
}

void Form1::release(const HoldButton &button)
{
    // The mouse release of a hold that a deactivation or popup already ended comes late, if
    // at all; by then it would only undo the exchange that runs now.
    if (!m_held)
        return;
    m_held = nullptr;
    m.RepeatCode = 0;
    Timer1.setEnabled(false);
    Timer2.setEnabled(false);
    Timer4.setEnabled(true);
    setCaption(Label11, QString());
    setRxdLine(QString());
    Timer2.setInterval(DesignPair.replyWatch);
    Timer4.setInterval(DesignPair.displayClear);
    emptyRxBuffer();
    if (button.kind == HoldGroup::DZoom) {
        Timer1.setInterval(CursorZoomRepeat);
        m.CursorPace = 3;
    }
}

void Form1::releaseHeldButton()
{
    // A held button whose release can no longer arrive stops as a release would stop it.
    if (m_held)
        release(*m_held);
}

// Enter on a focused command button clicks it, as users of the panel's platform expect;
// Space is the button's own. Enter in the command line clicks SEND, as the operator who has
// just typed a command expects. A held key clicks once: a repeat would flood the line. Held
// buttons act on the mouse alone.
QPushButton *Form1::buttonForEnter(QObject *watched, const QKeyEvent &key) const
{
    const bool enter = key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
    const auto modifiers = key.modifiers() & ~Qt::KeypadModifier;
    if (!enter || modifiers != Qt::NoModifier || key.isAutoRepeat())
        return nullptr;
    if (watched == Text1)
        return Command95;
    auto *button = qobject_cast<QPushButton *>(watched);
    return button && !m_holdButtons.contains(watched) ? button : nullptr;
}

// ---- data view and command line --------------------------------------------------------

void Form1::Form_KeyDown(int KeyCode, Qt::KeyboardModifiers Shift)
{
    const auto bits = Shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (bits != Qt::AltModifier || KeyCode != Qt::Key_K)
        return;
    setWindowHeight(DataViewHeight);
    m.DataViewOpen = 1;
    Command34->setText(QStringLiteral("CLOSE"));
    Command34->show();
}

void Form1::Image1_DblClick()
{
    if (m.DataViewOpen != 1)
        return;
    setWindowHeight(CommandLineHeight);
    Command34->setText(QStringLiteral("CLOSE"));
    Command34->show();
}

void Form1::Command34_Click()
{
    Timer3.setEnabled(false);
    m.DataViewOpen = 0;
    if (windowHeight() < 6000) {
        setWindowHeight(ExpandedHeight);
        Command34->setText(QStringLiteral("データを表示しない"));
    } else {
        setWindowHeight(CompactHeight);
        Command34->setText(QStringLiteral("データを表示する"));
    }
    Timer3.setEnabled(true);
}

void Form1::Command95_Click()
{
    Timer2.setInterval(SendPair.replyWatch);
    Timer4.setInterval(SendPair.displayClear);
    m.ManualCommand = Text1->text();
    send(m.ManualCommand);
}

void Form1::Command96_Click()
{
    Text1->clear();
}

// ---- events ----------------------------------------------------------------------------

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        // Seen once, at its first receiver (the focused control, or the window when nothing
        // has the focus), not again as it propagates to the parents; never consumed.
        QWidget *first = QApplication::focusWidget();
        if (watched == (first ? static_cast<QObject *>(first) : this)) {
            const auto *key = static_cast<QKeyEvent *>(event);
            Form_KeyDown(key->key(), key->modifiers());
            if (QPushButton *button = buttonForEnter(watched, *key)) {
                button->click();
                return true;
            }
        }
        return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: // a quick second press is a press all the same
        if (const HoldButton *row = m_holdButtons.value(watched))
            press(*row);
        else if (watched == Image1 && event->type() == QEvent::MouseButtonDblClick)
            Image1_DblClick();
        return false; // the button still draws itself pressed
    case QEvent::MouseButtonRelease:
        if (const HoldButton *row = m_holdButtons.value(watched))
            release(*row);
        return false;
    case QEvent::FocusOut:
        // An opening popup takes the mouse along with the focus; the release goes to it.
        if (static_cast<QFocusEvent *>(event)->reason() == Qt::PopupFocusReason)
            releaseHeldButton();
        return false;
    default:
        return false;
    }
}

void Form1::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        releaseHeldButton();
    else if (event->type() == QEvent::WindowStateChange && isMinimized())
        releaseHeldButton();
    QWidget::changeEvent(event);
}

void Form1::hideEvent(QHideEvent *event)
{
    releaseHeldButton();
    QWidget::hideEvent(event);
}

} // namespace vx62
