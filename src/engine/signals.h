// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// Signals handled from the event loop: the handler only writes the signal's number into a
// socket pair, and a notifier on the other end reads it between events.

#include <initializer_list>

namespace vx62 {

// Catches `numbers` for the rest of the process. Returns the descriptor to watch for reading
// (one byte per signal, its number), or -1 when no socket pair could be made.
int catchSignals(std::initializer_list<int> numbers);

} // namespace vx62
