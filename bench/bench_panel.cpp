// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The panel's hot paths on a real Form1 with a fake line: a click, a receive event as the
// buffer grows (its cost must not grow with it), and a second of noise at full speed.

#include "engine/serial/fake_serial_control.h"
#include "panel/form1.h"
#include "window/layout.h"
#include "window/message_boxes.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

namespace {

struct Bench
{
    vx62::ManualClock clock;
    vx62::FakeSerialControl serial;
    vx62::RecordingMessageBoxes boxes;
    vx62::Form1 form{clock, serial, boxes};
    Bench() { (void)form.Form_Load(); }

    void arrive(const QByteArray &bytes)
    {
        serial.receive(bytes);
        QCoreApplication::processEvents();
    }
};

void clickSendsAndShows(benchmark::State &state)
{
    Bench b;
    auto *power = b.form.findChild<QPushButton *>(QStringLiteral("Command17"));
    for (auto _ : state) {
        power->click();
        b.serial.written.clear();
        b.serial.outputs.clear();
    }
}
BENCHMARK(clickSendsAndShows);

// The last command sent, as typed on the manual command line; "" sends none.
const char *const LastQueries[] = {"", "CR0", "CR9", "CR PRESSURE"};

// One byte arrives onto a buffer that already holds range(0) characters, after the query
// range(1) of LastQueries: the cost must stay flat whatever the buffer and the query.
void receiveOneByteOnto(benchmark::State &state)
{
    Bench b;
    const char *query = LastQueries[state.range(1)];
    if (*query) {
        b.form.findChild<QLineEdit *>(QStringLiteral("Text1"))->setText(QString::fromLatin1(query));
        b.form.Command95_Click();
    }
    const QByteArray before(state.range(0), '0');
    for (auto _ : state) {
        state.PauseTiming();
        b.form.Timer2_Timer(); // empties the buffer
        b.arrive(before);
        state.ResumeTiming();
        b.arrive("0");
    }
    state.SetLabel(*query ? query : "no query");
    state.counters["buffer"] = double(b.form.state().RxBuffer.text().size());
}
BENCHMARK(receiveOneByteOnto)->ArgsProduct({{0, 1000, 16000, 32000}, {0, 1, 2, 3}});

// A status reply decoded while the buffer fills, as a reply in pieces is.
void receiveStatusReplyInPieces(benchmark::State &state)
{
    Bench b;
    b.form.findChild<QPushButton *>(QStringLiteral("Command44"))->click();
    for (auto _ : state) {
        b.arrive("0");
        b.arrive("0\r");
        b.form.Timer2_Timer();
    }
}
BENCHMARK(receiveStatusReplyInPieces);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vx62::registerFontSubstitutions();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
