// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "network_transport.h"

#include "links.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace vx62 {

namespace {

// The entry points of vx62-network.so (network_module.cpp).
using ModuleMaker = Link *(*)(const NetworkDevice &device);
// These must match the extern "C" names that network_module.cpp exports; C linkage keeps them
// unmangled, so resolve() finds them by these plain strings.
constexpr char ModuleMakerName[] = "vx62_network_link";
constexpr char ModuleVersionName[] = "vx62_network_version";

// At most one of these is used: builtIn, set at start by a program that links the transport,
// always wins, and loaded is set only once a library has passed the version check.
NetworkLinkMaker builtIn = nullptr;
ModuleMaker loaded = nullptr;

} // namespace

void setBuiltInNetworkTransport(NetworkLinkMaker maker)
{
    builtIn = maker;
}

QStringList networkTransportPaths()
{
    const QDir program(QCoreApplication::applicationDirPath());
    return {program.filePath(QLatin1String(NetworkTransportFile)),
            QDir::cleanPath(program.filePath(QStringLiteral(VX62_TRANSPORT_DIR_FROM_BIN "/") +
                                             QLatin1String(NetworkTransportFile)))};
}

SerialResult loadNetworkTransport()
{
    // Either source being ready makes this a no-op, so the library is looked for and loaded at
    // most once.
    if (builtIn || loaded)
        return SerialResult::ok();
    const QStringList paths = networkTransportPaths();
    QString path;
    // The first path that exists wins, so a copy beside the program shadows the installed one.
    for (const QString &candidate : paths) {
        if (QFileInfo::exists(candidate)) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty())
        return SerialResult::failed(
            QStringLiteral("the network transport %1 is missing (looked for %2)")
                .arg(QLatin1String(NetworkTransportFile), paths.join(QLatin1String(" and "))));
    // Every symbol bound now: a transport that does not fit this program fails here, in
    // words, rather than at its first call.
    QLibrary module(path);
    module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!module.load())
        return SerialResult::failed(QStringLiteral("cannot load the network transport %1: %2")
                                        .arg(path, module.errorString()));
    // The version is exported as a char array, so the resolved address is the string itself; a
    // missing symbol or a different VX62_VERSION means the library is refused and unloaded.
    const auto *version = reinterpret_cast<const char *>(module.resolve(ModuleVersionName));
    const auto maker = reinterpret_cast<ModuleMaker>(module.resolve(ModuleMakerName));
    if (!version || !maker || qstrcmp(version, VX62_VERSION) != 0) {
        module.unload();
        return SerialResult::failed(
            QStringLiteral("the network transport %1 is not the one of vx62 %2")
                .arg(path, QLatin1String(VX62_VERSION)));
    }
    loaded = maker; // stays loaded for the life of the program
    return SerialResult::ok();
}

std::unique_ptr<Link> makeNetworkLink(const NetworkDevice &device, QString &failure)
{
    if (builtIn)
        return builtIn(device);
    if (const SerialResult ready = loadNetworkTransport(); !ready.isOk()) {
        failure = ready.failure;
        return nullptr;
    }
    // The module hands back a bare pointer from new; ownership passes to the caller here.
    return std::unique_ptr<Link>(loaded(device));
}

} // namespace vx62
