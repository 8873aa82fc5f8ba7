#pragma once
// MSComm1 on a real serial device through QSerialPort.

#include "serial_control.h"

#include <QSerialPort>

namespace vx62 {

class QtSerialControl final : public SerialControl
{
    Q_OBJECT

public:
    // The devices behind port numbers 1 and 2.
    QtSerialControl(QString com1Device, QString com2Device, QObject *parent = nullptr);

    qint16 CommPort() const override { return m_commPort; }
    SerialResult setCommPort(qint16 port) override;
    QString Settings() const override { return m_settings; }
    SerialResult setSettings(const QString &settings) override;
    bool PortOpen() const override { return m_port.isOpen(); }
    SerialResult setPortOpen(bool open) override;
    SerialResult setOutput(const QString &text) override;
    QString Input() override;
    qint16 CommEvent() const override { return m_commEvent; }
    QString deviceName(qint16 port) const override;

private:
    SerialResult applySettings(const LineSettings &settings);
    QString portLabel() const;
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void raise(qint16 event);

    QString m_devices[2];
    qint16 m_commPort = 1;
    QString m_settings = QStringLiteral("9600,N,8,1");
    qint16 m_commEvent = 0;
    QString m_lost; // why the device went away, until the next successful open
    QSerialPort m_port;
};

} // namespace vx62
