// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// Form1, the panel's one window.
//
//   state record   PanelState: the ten members every handler reads and writes
//   start and end  Form_Load, start(), Command16_Click ("END")
//   send and show  Hyouji, FrameCommand; the decoder is decodeReply() (decoder.h)
//   timers         Timer1 repeat, Timer2 reply watch, Timer3 settings-frame hide,
//                  Timer4 display clear; all on the injected Scheduler
//   serial link    MSComm1 (injected), port and speed selection, the settings frame, OnComm
//   buttons        one click handler and one press/release pair for the button tables
//   data view      Form_KeyDown (Alt+K), Image1_DblClick, Command34, SEND and CLS
//
// The controls are built from the layout tables and found by their control names.

#include "engine/decoder.h"
#include "engine/receive_buffer.h"
#include "engine/serial/serial_control.h"
#include "engine/timer.h"

#include <QHash>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vx62 {

class MessageBoxes;
struct ClickButton;
struct HoldButton;

inline const QString WindowTitle = QStringLiteral("NAVO   VX62   CONTROL   Ver.1.40");

struct PanelState
{
    quint8 RepeatCode = 0;
    quint8 AwaitReply = 0;
    quint8 CursorPace = 0;
    QString LastCommand;
    ReceiveBuffer RxBuffer;
    qint16 PressureHpa = 0;
    qint16 DataViewOpen = 0;
    QString ManualCommand;
    QString PortSettings;
    QString CommandPrefix;
};

// Where start-up puts the window's top-left corner on a screen of this geometry: centred
// on the design size, a negative edge left as it is.
QPoint startUpPosition(const QRect &screenArea);

class Form1 : public QWidget
{
    Q_OBJECT

public:
    Form1(Scheduler &scheduler, SerialControl &serial, MessageBoxes &boxes,
          QWidget *parent = nullptr);
    ~Form1() override;

    // Runs Form_Load and shows the window. A port that cannot be opened is reported in a
    // box and the window is never shown; returns whether the panel is up.
    bool start();
    // Why start() failed, as the serial layer said it.
    const QString &startFailure() const { return m_startFailure; }
    // Says, in the box start() shows, that the panel cannot start for `failure`.
    void reportStartFailure(const QString &failure);
    // Asked only when start-up fails: what the box adds after the reason, if anything.
    void setStartFailureAdvice(std::function<QString()> advice) { m_advice = std::move(advice); }

    const PanelState &state() const { return m; }
    // The outer height in twips, as last set.
    int windowHeight() const { return m_heightTwips; }
    void setWindowHeight(int twips);
    // The full rendered RXD line; the label shows only what fits.
    const QString &rxdLine() const;
    // The STATUS line as the decoder last left it, shown or about to be at the frame's end.
    QString statusLine() const;
    // What a label shows; for a display line out of sight (below the window's edge), what it
    // will show the moment it comes into sight.
    QString caption(const QLabel *label) const;

    SerialResult Form_Load();
    void Command16_Click();

    QString FrameCommand(QStringView code) const;
    void Hyouji(const QString &text, quint8 Direction);
    void Hyouji(const ReceiveBuffer &text, quint8 Direction);
    void DecodeReply();

    void Timer1_Timer();
    void Timer2_Timer();
    void Timer3_Timer();
    void Timer4_Timer();

    void Option1_Click();
    void Option2_Click();
    void Option9_Click();
    void Option10_Click();
    void Command33_Click();
    void MSComm1_OnComm();

    void click(const ClickButton &button);
    void press(const HoldButton &button);
    void release(const HoldButton &button);

    void Form_KeyDown(int KeyCode, Qt::KeyboardModifiers Shift);
    void Image1_DblClick();
    void Command34_Click();
    void Command95_Click();
    void Command96_Click();

    Timer Timer1;
    Timer Timer2;
    Timer Timer3;
    Timer Timer4;

    // Arrivals faster than this repaint the RXD and STATUS lines once per frame.
    static constexpr Millis DisplayFrame{16};

Q_SIGNALS:
    // "END": the program is to end with this status.
    void programEnd(int status);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void connectControls();
    void selectPort(qint16 port, qint16 fallback);
    void selectSpeed(const QString &settings);
    void showLine(const QString &text, const QString &line, quint8 Direction);
    void setCaption(QLabel *label, const QString &text);
    void showArrival();
    void showPendingLines();
    void setRxdLine(const QString &line);
    int lineIndex(const QLabel *label) const;
    void showLinesInSight();
    void emptyRxBuffer();
    void send(QStringView code);
    void releaseHeldButton();
    QPushButton *buttonForEnter(QObject *watched, const QKeyEvent &key) const;

    template <typename T> T *control(const char *name) const;

    PanelState m;
    SerialControl &MSComm1;
    MessageBoxes &m_boxes;
    int m_heightTwips = 0;
    QString m_startFailure;
    std::function<QString()> m_advice;
    // While the RXD line shows the receive buffer it reads the buffer's own rendering, so an
    // arrival never copies what came before it.
    bool m_rxdFromBuffer = false;
    QString m_rxdLine;
    ReplyProgress m_decoding; // what the decoder has read of rxdLine()
    // The first arrival shows at once and opens a display frame; what arrives during the
    // frame shows when it ends, latest text only.
    Timer m_displayFrame;
    bool m_rxdPending = false; // Label12 is to show the buffer's rendering
    std::optional<QString> m_statusPending;
    // The display lines below the window's edge are not drawn at all: a line out of sight
    // keeps its latest text here and shows it when the window grows to reveal it, and
    // arrivals open no display frame.
    std::array<bool, 3> m_inSight{};                   // Label11, Label12, Label22
    std::array<std::optional<QString>, 3> m_unshown{}; // text written while out of sight
    const HoldButton *m_held = nullptr;                // the press-and-hold button now down
    QHash<const QObject *, const HoldButton *> m_holdButtons;

    QLabel *Label11 = nullptr;
    QLabel *Label12 = nullptr;
    QLabel *Label22 = nullptr;
    QWidget *Frame8 = nullptr;
    QRadioButton *Option1 = nullptr;
    QPushButton *Command34 = nullptr;
    QLineEdit *Text1 = nullptr;
    QPushButton *Command95 = nullptr;
    QWidget *Image1 = nullptr;
};

} // namespace vx62
