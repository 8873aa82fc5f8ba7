// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// What the start-up box adds after the reason when COM1 was not named on the command line:
// the ports this machine has and the one command that starts on one and remembers it.

#include "app/port_memory.h"

#include <QString>

namespace vx62 {

class PortList;

// Empty when --com1 named the device: the user chose it and knows what to change.
QString startFailureAdvice(const PortList &ports, const StartPorts &chosen,
                           const QString &memoryPath);

} // namespace vx62
