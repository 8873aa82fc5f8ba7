// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// Simulator configurations for the model tests.

#include "model.h"

#include <chrono>
#include <functional>

namespace vx62::test {

// Durations written out here so that the rows do not lean on the defaults.
inline vx62::sim::Config base()
{
    using namespace std::chrono_literals;
    vx62::sim::Config c;
    c.countDown = 3000ms;
    c.coolDown = 5000ms;
    c.pmIdle = 60'000ms;
    c.pmWarning = 30'000ms;
    return c;
}

// base() with `change` made to it.
inline vx62::sim::Config with(const std::function<void(vx62::sim::Config &)> &change)
{
    vx62::sim::Config c = base();
    change(c);
    return c;
}

} // namespace vx62::test
