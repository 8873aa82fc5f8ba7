// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/config.h"
#include "daemon/daemon.h"
#include "daemon/fleet/fleet.h"
#include "daemon/log_writer.h"
#include "daemon/metrics/daemon_metrics.h"
#include "daemon/metrics/metrics_server.h"
#include "daemon/mqtt/mqtt_face.h"
#include "daemon/mqtt/remote_web.h"
#include "daemon/web/sessions.h"
#include "daemon/web_projector.h"
#include "engine/serial/qt_serial_control.h"
#include "engine/signals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>

#include <malloc.h>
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

// One descriptor per client, a few per projector (its port, its line) and per web page
// connection, and some for the program itself.
constexpr rlim_t DescriptorsPerProjector = 4;
constexpr rlim_t DescriptorsOfTheProgram = 32;
constexpr rlim_t DescriptorsOfThePage = 128;

// The soft limit of descriptors is raised as far as the connection limits need and the hard
// limit allows; when the hard limit is lower, the connection limits are lowered to fit it.
// Returns what was lowered, in words.
QString fitDescriptors(vx62::daemon::Limits &limits, int projectors, bool page)
{
    struct rlimit files = {};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return {};
    const rlim_t fixed = DescriptorsOfTheProgram + DescriptorsPerProjector * rlim_t(projectors) +
                         (page ? DescriptorsOfThePage : 0);
    const rlim_t wanted = fixed + rlim_t(limits.clientsInTotal);
    if (files.rlim_cur < wanted) {
        files.rlim_cur =
            files.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, files.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_max == RLIM_INFINITY || files.rlim_max >= wanted)
        return {};
    const int room = files.rlim_max > fixed ? int(files.rlim_max - fixed) : 1;
    limits.clientsInTotal = std::max(1, room);
    limits.clientsPerProjector = std::min(limits.clientsPerProjector, limits.clientsInTotal);
    limits.clientsPerAddress = std::min(limits.clientsPerAddress, limits.clientsPerProjector);
    return QStringLiteral("only %1 descriptors may be open (the hard limit): at most %2 PJLink "
                          "connections in all and %3 per projector")
        .arg(files.rlim_max)
        .arg(limits.clientsInTotal)
        .arg(limits.clientsPerProjector);
}

// What a burst of clients freed stays with malloc, mostly between blocks still in use, where
// its own trimming (the top of the heap only) cannot reach it: an attack left 20 MB behind.
// While the daemon is busy (it logs each client) the heap is looked at every 10 s and given
// back once it has changed by more than a little; a look that finds it as it was, or with
// little free, stops the looking, so that an idle daemon never wakes for it.
class HeapTrim
{
public:
    HeapTrim()
    {
        m_timer.setTimerType(Qt::VeryCoarseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
    }

    // Something happened: a first look soon, which ends the looking after a mere start.
    void stir()
    {
        if (!m_timer.isActive())
            m_timer.start(std::chrono::seconds(1));
    }

private:
    static constexpr std::size_t Slack = 1024 * 1024;

    static bool moved(std::size_t a, std::size_t b) { return (a > b ? a - b : b - a) > Slack; }

    void look()
    {
        const struct mallinfo2 heap = ::mallinfo2();
        if (heap.fordblks < Slack || (heap.fordblks == m_lastFree && heap.uordblks == m_lastUsed))
            m_timer.stop();
        else if (m_timer.interval() != 10'000)
            m_timer.start(std::chrono::seconds(10));
        m_lastFree = heap.fordblks;
        m_lastUsed = heap.uordblks;
        if (heap.fordblks < Slack ||
            (!moved(heap.fordblks, m_trimmedFree) && !moved(heap.uordblks, m_trimmedUsed)))
            return;
        ::malloc_trim(0);
        m_trimmedFree = heap.fordblks;
        m_trimmedUsed = heap.uordblks;
    }

    QTimer m_timer;
    std::size_t m_lastFree = 0, m_lastUsed = 0;
    std::size_t m_trimmedFree = 0, m_trimmedUsed = 0;
};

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
    const QCommandLineOption verbose(
        {QStringLiteral("verbose")},
        QStringLiteral("Log every connection and disconnection as well."));
    options.addOption(configFile);
    options.addOption(checkConfig);
    options.addOption(verbose);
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
        write(stdout,
              describeRuns(config, QDateTime::currentDateTime(), QTimeZone::systemTimeZone()));
        return 0;
    }

    LogWriter logWriter;
    const auto logLine = [&logWriter](const QString &text) { logWriter.line(text); };
    Limits limits;
    limits.logConnections = options.isSet(verbose);
    if (const QString lowered =
            fitDescriptors(limits, int(config.projectors.size()), webSettings.has_value());
        !lowered.isEmpty())
        logLine(lowered);
    // Caught before the lines open, so that an early SIGHUP reloads rather than ends; the
    // notifier reads what came meanwhile once the loop runs.
    const int signalFd = vx62::catchSignals({SIGTERM, SIGINT, SIGHUP});
    // A client that goes while we write to it is noticed by the socket, not by a signal.
    ::signal(SIGPIPE, SIG_IGN);
    vx62::QtScheduler scheduler;
    HeapTrim heapTrim;
    Daemon daemon(
        scheduler, limits,
        [](const QString &device) {
            return std::make_unique<vx62::QtSerialControl>(device, device);
        },
        [&heapTrim, &logLine](const QString &text) {
            logLine(text);
            heapTrim.stir();
        });
    if (const QStringList failures = daemon.apply(config); !failures.isEmpty()) {
        for (const QString &failure : failures)
            logLine(QStringLiteral("vx62d: %1").arg(failure));
        return 1;
    }

    Fleet fleet(
        daemon, scheduler, [] { return QDateTime::currentDateTime(); }, QTimeZone::systemTimeZone(),
        logLine);
    fleet.apply(config);

    // The page's views point at the running projectors: a reload builds it anew after them.
    // Who is signed in outlives it, unless the password changes.
    // The other hosts' projectors, over whichever MQTT face runs now.
    vx62::daemon::mqtt::RemoteWeb remoteWeb(fleet.log());
    std::unique_ptr<WebFront> web;
    const auto webSessions = std::make_shared<vx62::daemon::web::Sessions>();
    const auto startWeb = [&](std::optional<vx62::daemon::web::WebConfig> settings) {
        web.reset();
        if (!settings)
            return QString();
        settings->sessions = webSessions;
        web = std::make_unique<WebFront>(*settings, daemon, scheduler, &fleet, &remoteWeb);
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
        logLine(QStringLiteral("vx62d: %1").arg(failure));
        return 1;
    }

    // Away from the broker is no fault: the face tries again by itself.
    std::unique_ptr<vx62::daemon::mqtt::Face> mqtt;
    const auto startMqtt = [&](const std::optional<MqttConfig> &settings) {
        if (mqtt && settings && mqtt->config() == *settings) {
            mqtt->apply();
            return;
        }
        remoteWeb.setFleet(nullptr);
        if (mqtt)
            mqtt->stop();
        mqtt.reset();
        if (!settings)
            return;
        mqtt = std::make_unique<vx62::daemon::mqtt::Face>(*settings, daemon, fleet.actions(),
                                                          scheduler, logLine,
                                                          QCoreApplication::applicationVersion());
        remoteWeb.setFleet(mqtt->fleet());
        mqtt->start();
    };
    startMqtt(config.mqtt);

    std::unique_ptr<vx62::daemon::metrics::MetricsServer> metrics;
    const auto startMetrics = [&](const std::optional<MetricsConfig> &settings) {
        metrics.reset();
        if (!settings)
            return QString();
        metrics = std::make_unique<vx62::daemon::metrics::MetricsServer>(
            settings->listen.address, settings->listen.port, settings->token, scheduler, [&] {
                vx62::daemon::metrics::Extras extras;
                if (web)
                    extras.webSessions = webSessions->live(scheduler.clockTime());
                if (mqtt)
                    extras.mqttConnected = mqtt->connected();
                return vx62::daemon::metrics::render(daemon, extras);
            });
        if (const QString failure = metrics->start(); !failure.isEmpty()) {
            metrics.reset();
            return QStringLiteral("metrics on %1: %2").arg(settings->listen.toString(), failure);
        }
        logLine(QStringLiteral("metrics on %1").arg(settings->listen.toString()));
        return QString();
    };
    if (const QString failure = startMetrics(config.metrics); !failure.isEmpty()) {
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
                    if (mqtt)
                        mqtt->stop();
                    mqtt.reset();
                    metrics.reset();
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
                fleet.apply(next);
                startMqtt(next.mqtt);
                if (const QString failure = startMetrics(next.metrics); !failure.isEmpty())
                    logLine(failure);
                if (const QString failure = startWeb(nextWeb); !failure.isEmpty())
                    logLine(failure);
            });
    }
    return QCoreApplication::exec();
}
