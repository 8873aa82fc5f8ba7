// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/config.h"
#include "daemon/daemon.h"
#include "daemon/web/sessions.h"
#include "daemon/web_projector.h"
#include "engine/serial/qt_serial_control.h"
#include "engine/signals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// One line per event on standard error, which the journal takes.
void logLine(const QString &text)
{
    write(stderr, text + u'\n');
}

// The connection limits need more descriptors than the usual soft limit of 1024: one per
// client, line and port. Raised as far as the hard limit allows.
void raiseDescriptorLimit(const vx62::daemon::Limits &limits)
{
    struct rlimit files = {};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return;
    const rlim_t wanted = rlim_t(limits.clientsInTotal) * 2 + 256;
    if (files.rlim_cur >= wanted)
        return;
    files.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, files.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &files);
}

} // namespace

int main(int argc, char *argv[])
{
    using namespace vx62::daemon;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vx62d"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VX62_VERSION));

    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("Presents VX62 projectors on RS-232C lines as PJLink Class 1 projectors "
                       "on the network."));
    const QCommandLineOption help = options.addHelpOption();
    const QCommandLineOption version = options.addVersionOption();
    const QCommandLineOption configFile(
        {QStringLiteral("config")},
        QStringLiteral("The configuration (default %1).").arg(QLatin1StringView(DefaultConfigFile)),
        QStringLiteral("FILE"), QString::fromLatin1(DefaultConfigFile));
    const QCommandLineOption checkConfig(
        {QStringLiteral("check-config")},
        QStringLiteral("Check the configuration, print what would run, and exit."));
    options.addOption(configFile);
    options.addOption(checkConfig);
    if (!options.parse(QCoreApplication::arguments()) || !options.positionalArguments().isEmpty()) {
        const QString error = options.errorText().isEmpty()
                                  ? QStringLiteral("unexpected argument: %1")
                                        .arg(options.positionalArguments().join(u' '))
                                  : options.errorText();
        write(stderr, QStringLiteral("vx62d: %1\nTry 'vx62d --help'.\n").arg(error));
        return 2;
    }
    if (options.isSet(help)) {
        write(stdout, options.helpText());
        return 0;
    }
    if (options.isSet(version)) {
        write(stdout, QStringLiteral("vx62d %1\n").arg(QCoreApplication::applicationVersion()));
        return 0;
    }

    const QString file = options.value(configFile);
    auto loaded = loadConfig(file);
    if (const auto *fault = std::get_if<QString>(&loaded)) {
        write(stderr, QStringLiteral("vx62d: %1\n").arg(*fault));
        return 2;
    }
    const Config &config = std::get<Config>(loaded);
    // The page is refused at start-up, not on the first request: a non-loopback address
    // without a password is a fault of the file.
    std::optional<vx62::daemon::web::WebConfig> webSettings;
    if (config.web.listen) {
        auto settings = WebFront::settings(config.web);
        if (const auto *fault = std::get_if<QString>(&settings)) {
            write(stderr, QStringLiteral("vx62d: %1: %2\n").arg(file, *fault));
            return 2;
        }
        webSettings = std::get<vx62::daemon::web::WebConfig>(settings);
    }
    if (options.isSet(checkConfig)) {
        write(stdout, describe(config));
        return 0;
    }

    const Limits limits;
    raiseDescriptorLimit(limits);
    // Caught before the lines open, so that an early SIGHUP reloads rather than ends; the
    // notifier reads what came meanwhile once the loop runs.
    const int signalFd = vx62::catchSignals({SIGTERM, SIGINT, SIGHUP});
    // A client that goes while we write to it is noticed by the socket, not by a signal.
    ::signal(SIGPIPE, SIG_IGN);
    vx62::QtScheduler scheduler;
    Daemon daemon(
        scheduler, limits,
        [](const QString &device) {
            return std::make_unique<vx62::QtSerialControl>(device, device);
        },
        logLine);
    if (const QStringList failures = daemon.apply(config); !failures.isEmpty()) {
        for (const QString &failure : failures)
            write(stderr, QStringLiteral("vx62d: %1\n").arg(failure));
        return 1;
    }

    // The page's views point at the running projectors: a reload builds it anew after them.
    // Who is signed in outlives it, unless the password changes.
    std::unique_ptr<WebFront> web;
    const auto webSessions = std::make_shared<vx62::daemon::web::Sessions>();
    const auto startWeb = [&](std::optional<vx62::daemon::web::WebConfig> settings) {
        web.reset();
        if (!settings)
            return QString();
        settings->sessions = webSessions;
        web = std::make_unique<WebFront>(*settings, daemon, scheduler);
        const QString failure = web->start();
        if (!failure.isEmpty()) {
            web.reset();
            return QStringLiteral("web page: %1").arg(failure);
        }
        logLine(QStringLiteral("web page on %1 port %2")
                    .arg(settings->address.toString())
                    .arg(web->port()));
        return QString();
    };
    if (const QString failure = startWeb(webSettings); !failure.isEmpty()) {
        write(stderr, QStringLiteral("vx62d: %1\n").arg(failure));
        return 1;
    }

    std::optional<QSocketNotifier> signalNotifier;
    if (signalFd >= 0) {
        signalNotifier.emplace(signalFd, QSocketNotifier::Read);
        QObject::connect(
            &*signalNotifier, &QSocketNotifier::activated, &daemon, [&, file, signalFd] {
                char numbers[16];
                ssize_t n = 0;
                bool end = false, reload = false;
                while ((n = ::read(signalFd, numbers, sizeof numbers)) > 0) {
                    for (ssize_t i = 0; i < n; ++i) {
                        end = end || numbers[i] == SIGTERM || numbers[i] == SIGINT;
                        reload = reload || numbers[i] == SIGHUP;
                    }
                }
                if (end) {
                    web.reset();
                    daemon.stop();
                    logLine(QStringLiteral("stopped"));
                    QCoreApplication::exit(0);
                    return;
                }
                if (!reload)
                    return;
                auto again = loadConfig(file);
                if (const auto *fault = std::get_if<QString>(&again)) {
                    logLine(QStringLiteral("reload refused, the running configuration stays: %1")
                                .arg(*fault));
                    return;
                }
                const Config &next = std::get<Config>(again);
                std::optional<vx62::daemon::web::WebConfig> nextWeb;
                if (next.web.listen) {
                    auto settings = WebFront::settings(next.web);
                    if (const auto *fault = std::get_if<QString>(&settings)) {
                        logLine(QStringLiteral("reload refused, the running configuration stays: "
                                               "%1: %2")
                                    .arg(file, *fault));
                        return;
                    }
                    nextWeb = std::get<vx62::daemon::web::WebConfig>(settings);
                }
                logLine(QStringLiteral("reloading %1").arg(file));
                web.reset();
                for (const QString &failure : daemon.apply(next))
                    logLine(failure);
                if (const QString failure = startWeb(nextWeb); !failure.isEmpty())
                    logLine(failure);
            });
    }
    return QCoreApplication::exec();
}
