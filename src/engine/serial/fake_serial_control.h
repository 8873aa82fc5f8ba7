#pragma once
// An in-memory MSComm1 for tests and benchmarks: records what the panel did to the line and
// lets the test play the projector's side.

#include "serial_control.h"

#include <QByteArray>
#include <QStringList>

#include <limits>
#include <set>

namespace vx62 {

class FakeSerialControl final : public SerialControl
{
    Q_OBJECT

public:
    using SerialControl::SerialControl;

    qint16 CommPort() const override { return m_commPort; }
    SerialResult setCommPort(qint16 port) override;
    QString Settings() const override { return m_settings; }
    SerialResult setSettings(const QString &settings) override;
    bool PortOpen() const override { return m_open; }
    SerialResult setPortOpen(bool open) override;
    SerialResult setOutput(const QString &text) override;
    QString Input() override;
    void purgeInput() override;
    qint16 CommEvent() const override { return m_commEvent; }
    QString deviceName(qint16 port) const override;

    // The projector's side.
    void setPortAvailable(qint16 port, bool available);
    // Opens after this many successful ones fail as if another program held the port.
    int opensAllowed = std::numeric_limits<int>::max();
    // Bytes arrive; OnComm follows through the event loop.
    void receive(const QByteArray &bytes);
    // A line or error condition other than reception; OnComm follows through the event loop.
    void raiseOther(qint16 event);

    // What the panel did.
    QByteArray written;   // every byte handed to the line, in order
    QStringList outputs;  // each Output assignment
    int opens = 0;        // successful opens
    int closes = 0;       // closes of an open port
    int purges = 0;       // purgeInput calls
    QString lineSettings; // settings in force on the line while open

private:
    void post(qint16 event);

    qint16 m_commPort = 1;
    QString m_settings = QStringLiteral("9600,N,8,1");
    bool m_open = false;
    qint16 m_commEvent = 0;
    QByteArray m_pending;
    std::set<qint16> m_unavailable;
};

} // namespace vx62
