// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The serial settings text, both ways: whatever is accepted reads back the same once written
// out, and every setting written out is accepted as itself.
//
// Input: any text; its first bytes also choose a setting to write out.

#include "check.h"

#include "engine/serial/serial_control.h"

using namespace vx62;
using vx62::fuzz::expect;

namespace {

QString letter(QSerialPort::Parity parity)
{
    switch (parity) {
    case QSerialPort::NoParity:
        return QStringLiteral("N");
    case QSerialPort::EvenParity:
        return QStringLiteral("E");
    case QSerialPort::OddParity:
        return QStringLiteral("O");
    case QSerialPort::MarkParity:
        return QStringLiteral("M");
    case QSerialPort::SpaceParity:
        return QStringLiteral("S");
    }
    return QStringLiteral("?");
}

QString stops(QSerialPort::StopBits bits)
{
    switch (bits) {
    case QSerialPort::OneStop:
        return QStringLiteral("1");
    case QSerialPort::OneAndHalfStop:
        return QStringLiteral("1.5");
    case QSerialPort::TwoStop:
        return QStringLiteral("2");
    }
    return QStringLiteral("?");
}

QString written(const LineSettings &s)
{
    return QStringLiteral("%1,%2,%3,%4")
        .arg(s.baudRate)
        .arg(letter(s.parity))
        .arg(int(s.dataBits))
        .arg(stops(s.stopBits));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Text to settings to text.
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto parsed = parseSettings(text)) {
        expect(parsed->baudRate > 0, "an accepted speed is positive", text);
        expect(text.count(u',') == 3, "an accepted text has four fields", text);
        const auto again = parseSettings(written(*parsed));
        expect(again && *again == *parsed, "accepted settings read back the same", text);
    }

    // Settings to text to settings.
    fuzz::Input in(data, size);
    constexpr QSerialPort::Parity Parities[] = {QSerialPort::NoParity, QSerialPort::EvenParity,
                                                QSerialPort::OddParity, QSerialPort::MarkParity,
                                                QSerialPort::SpaceParity};
    constexpr QSerialPort::StopBits Stops[] = {QSerialPort::OneStop, QSerialPort::OneAndHalfStop,
                                               QSerialPort::TwoStop};
    LineSettings s;
    s.baudRate = qint32(in.u32() % 0x7fffffffu) + 1;
    s.parity = Parities[in.byte() % std::size(Parities)];
    s.dataBits = QSerialPort::DataBits(5 + in.byte() % 4);
    s.stopBits = Stops[in.byte() % std::size(Stops)];
    const auto back = parseSettings(written(s));
    expect(back && *back == s, "written settings read back as themselves", written(s));
    return 0;
}
