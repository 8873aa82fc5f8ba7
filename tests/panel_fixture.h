// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// A real Form1 on virtual time and a fake serial line, started as the program starts it.

#include "engine/serial/fake_serial_control.h"
#include "panel/form1.h"
#include "window/layout.h"
#include "window/message_boxes.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <memory>

struct Panel
{
    vx62::ManualClock clock;
    vx62::FakeSerialControl serial;
    vx62::RecordingMessageBoxes boxes;
    std::unique_ptr<vx62::Form1> form;

    // Starts the panel unless told not to (a test of start-up itself starts it by hand).
    explicit Panel(bool load = true)
    {
        vx62::registerFontSubstitutions();
        form = std::make_unique<vx62::Form1>(clock, serial, boxes);
        if (load) {
            const vx62::SerialResult loaded = form->Form_Load();
            QVERIFY2(loaded.isOk(), qPrintable(loaded.failure));
        }
    }

    const vx62::PanelState &state() const { return form->state(); }

    template <typename T = QWidget> T *control(const char *name) const
    {
        return form->findChild<T *>(QLatin1String(name));
    }
    // What the line shows, or shows as soon as the window reveals it.
    QString caption(const char *label) const { return form->caption(control<QLabel>(label)); }
    QString txd() const { return caption("Label11"); }
    QString rxd() const { return caption("Label12"); }
    QString status() const { return caption("Label22"); }

    // Moves virtual time on; ticks due on the way run in order.
    void advance(int ms) { clock.advance(std::chrono::milliseconds(ms)); }
    // Lets one display frame pass: arrivals that came within the last frame show now.
    void nextFrame() { advance(static_cast<int>(vx62::Form1::DisplayFrame.count())); }
    // The projector answers; the receive event is handled before this returns.
    void reply(const QByteArray &bytes)
    {
        serial.receive(bytes);
        QCoreApplication::processEvents();
    }
    void click(const char *button)
    {
        QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton);
    }
    void press(const char *button, Qt::MouseButton mouse = Qt::LeftButton)
    {
        QTest::mousePress(control<QPushButton>(button), mouse);
    }
    void release(const char *button, Qt::MouseButton mouse = Qt::LeftButton)
    {
        QTest::mouseRelease(control<QPushButton>(button), mouse);
    }
    // Everything written to the line since the last call, then forgotten.
    QByteArray takeWritten() { return std::exchange(serial.written, {}); }
};
