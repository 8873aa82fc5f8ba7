// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// Prometheus's text format (version 0.0.4): each family's HELP and TYPE, then its samples.
// Label values are escaped as the format asks; names are the caller's constants.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <initializer_list>
#include <span>
#include <utility>

namespace vx62::daemon::metrics {

using Label = std::pair<QByteArrayView, QString>;

class Exposition
{
public:
    // Begins family `name`: "gauge", "counter" or "histogram".
    void family(QByteArrayView name, QByteArrayView type, QByteArrayView help);
    void sample(QByteArrayView name, std::initializer_list<Label> labels, double value);
    // A histogram's samples: cumulative counts per upper bound, its sum and count.
    void histogram(QByteArrayView name, std::initializer_list<Label> labels,
                   std::span<const double> bounds, std::span<const quint64> counts, double sum);

    const QByteArray &text() const { return m_text; }

private:
    void labels(std::initializer_list<Label> labels, const Label *extra = nullptr);
    void value(double value);

    QByteArray m_text;
};

} // namespace vx62::daemon::metrics
