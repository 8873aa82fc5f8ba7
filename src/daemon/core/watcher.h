// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The one part of the daemon that decides when a projector's line is asked for its state.
//
// It reads the state every `watch` interval in the background, every 5 s at most while the
// projector warms up or cools down (so that the end of it shows without a page open), and
// every second while a page (or another face that shows the state live) watches; a line that has
// just opened or come back is read a moment later, a projector heard again after silence at once,
// and a command that changes the power, the input or the mutes, whoever sent it, is followed by a
// read right away. The reads are PJLink's own queries (POWR, INPT, AVMT, LAMP ?) and CR6 for the
// temperatures, through the projector's queue one at a time: a client's identical query
// waiting at the same time shares the exchange, and the reads never hold more than one place
// in the queue, and none when the queue is full: a read that finds it so waits until an
// exchange has moved it on. What the replies say reaches the state model through the projector's
// hook, like every other exchange on the line.

#include "daemon/core/projector_state.h"
#include "engine/timer.h"

#include <QObject>
#include <QPointer>

#include <bitset>

namespace vx62::daemon {

class Projector;

class Watcher final : public QObject
{
    Q_OBJECT

public:
    static constexpr Millis WatchedPace{1000};
    // The longest pace while the power is on its way up or down.
    static constexpr Millis ChangingPace{5000};
    // From a line's opening (or its return) to the first read: a projector whose line was
    // just plugged in, or which was just switched on at the mains, gets time to wake.
    static constexpr Millis Settle{5000};

    Watcher(Projector &projector, ProjectorState &state, Scheduler &scheduler, Millis watch);
    ~Watcher() override;

    Millis watch() const { return m_watch; }
    // One more (or one fewer) face that shows the state live: the pace is a second while
    // there is any.
    void setWatched(bool watched);
    bool watched() const { return m_watchers > 0; }
    // Rounds begun, for tests and benchmarks.
    int rounds() const { return m_rounds; }
    // Reads the state now, unless a read is under way.
    void read();
    // Whether a round of reads is under way.
    bool reading() const { return m_outstanding || m_pending.any(); }

private:
    void exchanged(const QString &code, const ExchangeResult &result);
    void stateChanged(ProjectorState::Parts parts);
    void repace();
    void beginRound();
    void submitNext();
    void answered();

    static constexpr std::size_t Reads = 5;

    Projector &m_projector;
    ProjectorState &m_state;
    Millis m_watch;
    Timer m_pace;
    Timer m_settle;
    int m_watchers = 0;
    int m_rounds = 0;
    std::bitset<Reads> m_pending; // of this round, not yet asked
    bool m_outstanding = false;   // one read is in the queue or on the line
    std::size_t m_current = 0;    // which
    Line m_line = Line::Unknown;  // as the state said at its last change
};

} // namespace vx62::daemon
