// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// vx62-sim's command line: the model's settings and the ways the transport misbehaves.

#include "model.h"

#include <QStringList>

#include <chrono>
#include <optional>

namespace vx62::sim {

struct Options
{
    Config config;
    bool silent = false;
    Millis delay{0};
    bool pieces = false;
    bool garbage = false;
    int streamBytesPerSecond = 0; // 0: no stream
    int hangupAfter = 0;          // 0: never
    bool log = false;
    bool paced = true; // output at the line's speed; --no-pacing writes it at once
};

// Gaps between the bytes of a reply under --pieces.
inline constexpr Millis PieceGap{20};

struct ParseResult
{
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    Options options;
    QString text; // help text, version line, or error message followed by usage
};

ParseResult parseOptions(const QStringList &arguments);

} // namespace vx62::sim
