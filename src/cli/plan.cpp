// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/plan.h"

#include "engine/actions.h"
#include "engine/buttons.h"
#include "engine/serial/device_name.h"

namespace vx62::cli {

namespace {

Parsed usage(QString error)
{
    Parsed p;
    p.kind = Parsed::Kind::Usage;
    p.error = std::move(error);
    return p;
}

// toInt accepts a leading '+', which is refused here: "+5" fails while "5" passes, and so does
// anything outside low..high.
std::optional<int> readInt(const QString &text, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < low || value > high || text.startsWith(u'+'))
        return std::nullopt;
    return value;
}

} // namespace

QString defaultPort()
{
    // The panel's COM1.
#ifdef Q_OS_WIN
    return QStringLiteral("COM1");
#else
    return QStringLiteral("/dev/ttyS0");
#endif
}

// Parsing runs in two passes. The first collects options and action names; the second resolves the
// names. As a result, --help or --version anywhere wins even over unknown actions.
Parsed parseCommandLine(const QStringList &arguments)
{
    Parsed parsed;
    Plan &plan = parsed.plan;
    std::optional<int> timeout;
    bool list = false, help = false, version = false, optionsEnded = false;
    QStringList names;

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        // An argument counts as a name after "--", when it does not start with '-', or when it is
        // "-" on its own.
        if (optionsEnded || !arg.startsWith(u'-') || arg == u"-") {
            // raw takes the next argument verbatim, even one that starts with '-', so "raw -x"
            // sends "-x".
            if (arg == RawAction) {
                if (i + 1 == arguments.size())
                    return usage(QStringLiteral("raw needs the TEXT to send"));
                // names keeps "raw" directly followed by its text; the second loop relies on this
                // when it reads names[++i].
                names << arg << arguments[++i];
            } else {
                names << arg;
            }
            continue;
        }
        if (arg == u"--") {
            optionsEnded = true;
            continue;
        }
        QString option = arg, value;
        bool inlineValue = false;
        // Only long options split at '=': "--port=/dev/ttyUSB0" gives option "--port" and value
        // "/dev/ttyUSB0", while "-h=x" stays whole and is reported as unknown.
        if (const qsizetype eq = arg.indexOf(u'='); arg.startsWith(u"--") && eq > 0) {
            option = arg.left(eq);
            value = arg.mid(eq + 1);
            inlineValue = true;
        }
        // Without an inline value, the next argument is consumed as is, whatever it starts with. A
        // missing one yields nullopt, which each option reports as a usage error.
        const auto takeValue = [&]() -> std::optional<QString> {
            if (inlineValue)
                return value;
            if (i + 1 == arguments.size())
                return std::nullopt;
            return arguments[++i];
        };
        const bool flag = option == u"--json" || option == u"--list" || option == u"--help" ||
                          option == u"-h" || option == u"--version" || option == u"-v";
        if (flag && inlineValue)
            return usage(QStringLiteral("%1 takes no value").arg(option));
        if (option == u"--json") {
            plan.json = true;
        } else if (option == u"--list") {
            list = true;
        } else if (option == u"--help" || option == u"-h") {
            help = true;
        } else if (option == u"--version" || option == u"-v") {
            version = true;
        } else if (option == u"--port") {
            const auto port = takeValue();
            if (!port || port->isEmpty())
                return usage(QStringLiteral("--port needs a device or URL"));
            if (const auto error = deviceNameError(*port))
                return usage(QStringLiteral("--port %1").arg(*error));
            // Each --port adds another port, and duplicates are kept.
            plan.ports << *port;
        } else if (option == u"--speed") {
            const auto speed = takeValue();
            if (!speed || (*speed != u"19200" && *speed != u"9600"))
                return usage(QStringLiteral("--speed takes 19200 or 9600"));
            // Only the two strings above reach toInt(), and the last --speed given wins.
            plan.speed = speed->toInt();
        } else if (option == u"--timeout") {
            const auto ms = takeValue();
            // One --timeout applies to every step and overrides each action's own replyWatch; a
            // later one replaces an earlier one.
            timeout = ms ? readInt(*ms, 1, MaxTimeout) : std::nullopt;
            if (!timeout)
                return usage(
                    QStringLiteral("--timeout takes milliseconds, 1 to %1").arg(MaxTimeout));
        } else {
            return usage(QStringLiteral("unknown option %1").arg(arg));
        }
    }

    // Help outranks version, which outranks list; the first two ignore any actions given alongside
    // them.
    if (help) {
        parsed.kind = Parsed::Kind::Help;
        return parsed;
    }
    if (version) {
        parsed.kind = Parsed::Kind::Version;
        return parsed;
    }
    if (list) {
        if (!names.isEmpty())
            return usage(QStringLiteral("--list takes no action"));
        parsed.kind = Parsed::Kind::List;
        return parsed;
    }
    if (names.isEmpty())
        return usage(QStringLiteral("no action given"));

    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names[i] == RawAction) {
            // The first pass guarantees that a text follows "raw", so this index is in range.
            const QString &text = names[++i];
            plan.steps.push_back(
                {RawAction.toString(), text, timeout.value_or(SendPair.replyWatch)});
            continue;
        }
        const Action *action = findAction(names[i]);
        if (!action)
            return usage(QStringLiteral("unknown action \"%1\"; closest: %2")
                             .arg(names[i], closestActions(names[i]).join(QStringLiteral(", "))));
        plan.steps.push_back({action->name, action->code, timeout.value_or(action->replyWatch)});
    }
    // The default is added only when no --port was given at all.
    if (plan.ports.isEmpty())
        plan.ports << defaultPort();
    return parsed;
}

QString helpText()
{
    return QStringLiteral(
               "Usage: vx62 [--port DEVICE_OR_URL]... [--speed 19200|9600] [--timeout MS] [--json] "
               "ACTION...\n"
               "       vx62 --list | --help | --version\n"
               "\n"
               "Sends the VX62 panel's commands to one or more projectors on serial lines and\n"
               "prints each reply, rendered and decoded as the panel shows it.\n"
               "\n"
               "Options:\n"
               "  --port DEVICE_OR_URL  Serial device or network serial server\n"
               "                        (rfc2217://HOST:PORT, tcp://HOST:PORT); repeat for\n"
               "                        several projectors, which run side by side\n"
               "                        (default %1).\n"
               "  --speed 19200|9600    Line speed (default 19200); no parity, 8 bits, 1 stop.\n"
               "  --timeout MS          Wait this long for each reply instead of the panel's\n"
               "                        reply watch for that command.\n"
               "  --json                One JSON object per exchange.\n"
               "  --list                Print every action with its code.\n"
               "  -h, --help            Print this help.\n"
               "  -v, --version         Print the version.\n"
               "\n"
               "Actions: the panel's buttons by group and caption (power-on, power-off,\n"
               "sound-mute-on, vol+, picture-mode-cinema, query-status, ...), the queries\n"
               "query-mute, query-lamps, query-identity and query-pressure, and raw TEXT,\n"
               "which sends TEXT as typed. Each output line holds the port, the action, the\n"
               "reply as the panel's RXD line shows it (\" X X X X\" when none came) and the\n"
               "decoded status, separated by tabs.\n"
               "\n"
               "Exit status: 0 every exchange got a reply, 3 some got none (or only part of\n"
               "one), 4 some were refused (NAK), 5 some reply was garbled (not of the form its\n"
               "command expects), 1 a port could not be used, 2 usage; the highest that\n"
               "applies.\n")
        .arg(defaultPort());
}

QString listText()
{
    QString text;
    for (const Action &a : actions())
        text += a.name + u'\t' + a.code + u'\n';
    // raw is listed last, with TEXT standing for both its argument and the code it sends.
    text += RawAction.toString() + QStringLiteral(" TEXT\tTEXT\n");
    return text;
}

} // namespace vx62::cli
