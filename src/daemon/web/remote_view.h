// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The projectors of the other vx62d hosts on the same MQTT broker, as the start page shows
// them: under their host's id, with a few buttons whose commands go out on the bus. The
// daemon implements it over what the bus says; every word here came from another host, so
// the pages treat it like any other hostile text.

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace vx62::daemon::web {

struct RemoteTile
{
    QString host; // the other daemon's id
    QString name; // its projector's name
    QString power;
    QString input;
    QString pictureMute; // "on", "off", or empty: not known
    QString line;        // "connected", "lost", or "host offline"
    bool online = false; // its host and its line are both up

    bool operator==(const RemoteTile &) const = default;
};

class RemoteView : public QObject
{
    Q_OBJECT

public:
    // The most the pages show: a page is one message, and a browser one document.
    static constexpr int MostShown = 1000;
    using Done = std::function<void(bool ok, const QString &words)>;

    using QObject::QObject;

    // Whether the other hosts are followed now; the start page has their section only then.
    virtual bool following() const = 0;
    // Sorted by host, then name.
    virtual std::vector<RemoteTile> tiles() const = 0;
    // False when it is not known (any more).
    virtual bool tile(const QString &host, const QString &name, RemoteTile *tile) const = 0;
    // Sends one of remoteActions(); `done` runs once, later, from the event loop, with the
    // other host's answer or why there is none. `who` goes to the log.
    virtual void perform(const QString &host, const QString &name, const QString &action,
                         const QString &who, Done done) = 0;

Q_SIGNALS:
    // One projector came, moved, or went; empty host and name: any may have.
    void changed(const QString &host, const QString &name);
};

// The actions a remote projector's tile offers, in its order.
struct RemoteControl
{
    const char *action;
    const char *caption;
};
const std::vector<RemoteControl> &remoteControls();
bool isRemoteAction(const QString &action);

} // namespace vx62::daemon::web
