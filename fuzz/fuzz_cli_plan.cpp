// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62's command line: any arguments give a plan, help, the version, the list or a usage
// error that says what is wrong; a plan's ports name devices and its steps are known actions
// or raw text, each with a reply watch in range.
//
// Input: the arguments, separated by NUL bytes (UTF-8).

#include "check.h"

#include "cli/plan.h"
#include "engine/actions.h"
#include "engine/serial/device_name.h"

using namespace vx62;
using namespace vx62::cli;
using vx62::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QStringList arguments;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!bytes.isEmpty())
        for (const QByteArray &argument : bytes.split('\0'))
            arguments << QString::fromUtf8(argument);

    const Parsed parsed = parseCommandLine(arguments);
    const QString shown = arguments.join(u' ');
    if (parsed.kind == Parsed::Kind::Usage) {
        expect(!parsed.error.isEmpty(), "a usage error says what is wrong", shown);
        return 0;
    }
    if (parsed.kind != Parsed::Kind::Run)
        return 0;
    const Plan &plan = parsed.plan;
    expect(plan.speed == 19200 || plan.speed == 9600, "the line runs at a speed the panel has",
           shown);
    expect(!plan.steps.empty(), "a run has something to send", shown);
    for (const QString &port : plan.ports)
        expect(!vx62::deviceNameError(port), "every port names a device", shown + u' ' + port);
    for (const Step &step : plan.steps) {
        expect(step.replyWatch >= 0 && step.replyWatch <= MaxTimeout, "a reply watch lies in range",
               shown);
        if (step.action == RawAction)
            continue;
        const Action *action = findAction(step.action);
        expect(action != nullptr, "a step names a known action", shown + u' ' + step.action);
    }

    // Nearest names: never more than asked for, and an exact name is its own nearest.
    for (const QString &argument : arguments) {
        const QStringList near = closestActions(argument);
        expect(near.size() <= 3, "at most three suggestions", argument);
        if (findAction(argument) != nullptr)
            expect(!near.isEmpty() && near.first() == argument, "a known name is nearest itself",
                   argument);
    }
    return 0;
}
