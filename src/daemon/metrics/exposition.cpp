// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/metrics/exposition.h"

#include <QLocale>

#include <cmath>

namespace vx62::daemon::metrics {

namespace {

// Escapes a label value byte by byte over its UTF-8 form. Only backslash, double quote and newline
// are rewritten, so a value such as a"b comes out as a\"b.
QByteArray escaped(const QString &value)
{
    QByteArray out;
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Formats a sample value. NaN and the infinities get the spellings the text format asks for. A
// whole number below 1e15 in size prints with no decimal point, so 3.0 becomes "3" while 0.5 stays
// "0.5".
QByteArray number(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // The 1e15 bound keeps the cast to qint64 within range and within the integers a double holds
    // exactly.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QByteArray::number(qint64(value));
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

void Exposition::family(QByteArrayView name, QByteArrayView type, QByteArrayView help)
{
    m_text.append("# HELP ").append(name).append(' ').append(help).append('\n');
    m_text.append("# TYPE ").append(name).append(' ').append(type).append('\n');
}

// Writes the label set. An `extra` label always comes last, after the caller's labels. With no
// labels and no extra, no braces are written at all.
void Exposition::labels(std::initializer_list<Label> labels, const Label *extra)
{
    if (labels.size() == 0 && !extra)
        return;
    m_text.append('{');
    bool first = true;
    const auto one = [&](const Label &label) {
        if (!first)
            m_text.append(',');
        first = false;
        m_text.append(label.first).append("=\"").append(escaped(label.second)).append('"');
    };
    for (const Label &label : labels)
        one(label);
    if (extra)
        one(*extra);
    m_text.append('}');
}

void Exposition::value(double value)
{
    m_text.append(' ').append(number(value)).append('\n');
}

void Exposition::sample(QByteArrayView name, std::initializer_list<Label> labels, double value)
{
    m_text.append(name);
    this->labels(labels);
    this->value(value);
}

// The per-bucket counts are summed into a running total, so the buckets come out cumulative. For
// example, bounds {1,5} with counts {2,3,4} give le="1" 2, le="5" 5, le="+Inf" 9, and _count 9.
void Exposition::histogram(QByteArrayView name, std::initializer_list<Label> labels,
                           std::span<const double> bounds, std::span<const quint64> counts,
                           double sum)
{
    quint64 total = 0;
    // The loop runs bounds.size()+1 times so that the +Inf bucket takes the last count. A missing
    // count counts as 0, and counts beyond that one are never read.
    for (std::size_t i = 0; i <= bounds.size(); ++i) {
        total += i < counts.size() ? counts[i] : 0;
        const Label le{"le", i < bounds.size() ? QString::fromLatin1(number(bounds[i]))
                                               : QStringLiteral("+Inf")};
        m_text.append(name).append("_bucket");
        this->labels(labels, &le);
        value(double(total));
    }
    m_text.append(name).append("_sum");
    this->labels(labels);
    value(sum);
    m_text.append(name).append("_count");
    this->labels(labels);
    value(double(total));
}

} // namespace vx62::daemon::metrics
