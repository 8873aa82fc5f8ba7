// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// RxBuffer: the text received since it was last emptied, with its rendering kept alongside
// so that an arrival costs only the rendering of what is new. It keeps at most its first
// Capacity characters until it is emptied, so a stream of noise costs bounded memory.

#include "engine/render.h"

#include <QString>

namespace vx62 {

class ReceiveBuffer
{
public:
    static constexpr qsizetype Capacity = 32767;

    const QString &text() const { return m_text; }
    // RenderLine(text()), always.
    const QString &rendered() const { return m_rendered; }
    bool isEmpty() const { return m_text.isEmpty(); }

    void append(QStringView more)
    {
        const QStringView kept = more.left(Capacity - m_text.size());
        m_text += kept;
        appendTokens(m_rendered, kept);
    }
    void clear()
    {
        m_text.clear();
        m_rendered = QStringLiteral(" ");
    }

private:
    QString m_text;
    QString m_rendered = QStringLiteral(" ");
};

} // namespace vx62
