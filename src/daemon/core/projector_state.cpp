// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/core/projector_state.h"

#include <algorithm>
#include <span>
#include <string_view>

namespace vx62::daemon {

namespace {

// CR0, read by its first two characters: the power, and what PJLink's ERST makes of it.
struct PowerRow
{
    std::string_view code;
    Power power;
    bool lampsLit; // every lamp in use should be lit
    int lamp;      // fault levels: 0 none, 1 warning, 2 error
    int temperature;
    int other;
};

// clang-format off
constexpr PowerRow PowerTable[] = {
    {"00", Power::On,      true,  0, 0, 0}, // Power ON
    {"80", Power::Off,     false, 0, 0, 0}, // Stand by
    {"40", Power::Warming, false, 0, 0, 0}, // Count down
    {"20", Power::Cooling, false, 0, 0, 0}, // Cooling down
    {"10", Power::Failure, false, 0, 0, 2}, // Power Fail
    {"08", Power::On,      true,  0, 1, 0}, // Temperature Warning
    {"02", Power::On,      true,  0, 0, 0}, // NO Key input
    {"04", Power::Off,     false, 0, 0, 0}, // Lamp OFF by PWR Management
    {"28", Power::Cooling, false, 0, 2, 0}, // Temperature Warning & cooling down
    {"24", Power::Cooling, false, 0, 0, 0}, // Cooling down, PWR Management
    {"88", Power::Off,     false, 0, 1, 0}, // Temperature Warning and recovered
    {"21", Power::Cooling, false, 2, 0, 0}, // Cooling down (All Lamp FAIL)
    {"81", Power::Off,     false, 2, 0, 0}, // Cooling down & stand-by (All Lamp FAIL)
};
// clang-format on

// CR7: how many lamps this mode uses, and which of them are lit.
struct LampRow
{
    std::string_view code;
    int lamps;
    bool first;
    bool second;
};

constexpr LampRow LampTable[] = {
    {"00", 2, false, false}, {"01", 2, true, false},  {"02", 2, false, true},
    {"03", 2, true, true},   {"10", 1, false, false}, {"11", 1, true, false},
    {"20", 1, false, false}, {"22", 1, true, false},
};

// The row whose code `reply` begins with; -1 for none.
template <typename Row, std::size_t N> int find(const Row (&table)[N], QByteArrayView reply)
{
    for (std::size_t i = 0; i < N; ++i)
        if (reply.size() >= 2 && reply.first(2) == QByteArrayView(table[i].code.data(), 2))
            return int(i);
    return -1;
}

// The codes whose replies the state is read from.
constexpr std::u16string_view ReadCodes[] = {u"CR0", u"CR1", u"CRA", u"CR3", u"CR7", u"CR6"};

// Power, the input (mode and source), the mutes, and power management, which can put the
// lamps out.
constexpr std::u16string_view StateCodes[] = {
    u"C00", u"C02", u"C05", u"C07", u"C50", u"C51", u"C54", u"C33",
    u"C34", u"C0B", u"C0C", u"C0D", u"C0E", u"C2A", u"C2B", u"C2E",
};

bool among(QStringView code, std::span<const std::u16string_view> codes)
{
    return std::any_of(codes.begin(), codes.end(), [code](std::u16string_view known) {
        return code == QStringView(known.data(), qsizetype(known.size()));
    });
}

// " 35.5  41.0": two numbers between blanks.
std::optional<std::array<double, 2>> temperatures(const QByteArray &reply)
{
    const QList<QByteArray> fields = reply.simplified().split(' ');
    if (fields.size() != 2)
        return std::nullopt;
    std::array<double, 2> degrees{};
    for (std::size_t i = 0; i < 2; ++i) {
        bool ok = false;
        degrees[i] = fields[qsizetype(i)].toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    return degrees;
}

template <typename T>
void set(T &value, T next, ProjectorState::Parts &parts, ProjectorState::Part part)
{
    if (value == next)
        return;
    value = std::move(next);
    parts |= part;
}

} // namespace

ProjectorState::ProjectorState(Scheduler &scheduler, WallClock wallClock)
    : m_scheduler(scheduler), m_wallClock(std::move(wallClock))
{
    if (!m_wallClock)
        m_wallClock = [] { return QDateTime::currentDateTimeUtc(); };
}

bool ProjectorState::changesState(QStringView code)
{
    return among(code, StateCodes);
}

void ProjectorState::take(const QString &code, const ExchangeResult &result)
{
    Parts parts;
    switch (result.kind) {
    case ReplyKind::LineDown:
        setLine(Line::Lost, result.failure, parts);
        break;
    case ReplyKind::NoReply:
        setLine(Line::Silent, QString(), parts);
        break;
    case ReplyKind::Ack:
    case ReplyKind::Nak:
    case ReplyKind::Answer:
    case ReplyKind::Garbled:
        setLine(Line::Up, QString(), parts);
        if (among(code, ReadCodes))
            readReply(code, result, parts);
        break;
    }
    if (parts)
        Q_EMIT changed(parts);
}

void ProjectorState::lineOpened(const QString &failure)
{
    Parts parts;
    setLine(failure.isEmpty() ? Line::Up : Line::Lost, failure, parts);
    if (parts)
        Q_EMIT changed(parts);
}

void ProjectorState::lineSays(const QString &text)
{
    Parts parts;
    if (text.contains(u" lost"))
        setLine(Line::Lost, text, parts);
    else if (text.endsWith(u" is back"))
        setLine(Line::Up, QString(), parts);
    if (parts)
        Q_EMIT changed(parts);
}

void ProjectorState::setLine(Line line, const QString &why, Parts &parts)
{
    if (m_values.line == line)
        return;
    m_values.line = line;
    m_values.lineSince = m_scheduler.clockTime();
    m_values.lineSinceWall = m_wallClock();
    m_values.lineWhy = line == Line::Lost ? why : QString();
    parts |= LinePart;
    if (line == Line::Up)
        return;
    // What the projector may have changed meanwhile is no longer known.
    set(m_values.power, Power::Unknown, parts, PowerPart);
    set(m_values.input, Input::Unknown, parts, InputPart);
    set(m_values.pictureMute, std::optional<bool>(), parts, MutesPart);
    set(m_values.soundMute, std::optional<bool>(), parts, MutesPart);
    set(m_values.lampsLit, std::vector<bool>(), parts, LampsPart);
    set(m_values.temperatures, std::optional<std::array<double, 2>>(), parts, TemperaturesPart);
    m_powerRow = -1;
    updateFaults(parts);
}

// A query that got no answer of its form leaves its values unknown.
void ProjectorState::readReply(QStringView code, const ExchangeResult &result, Parts &parts)
{
    const bool answered = result.kind == ReplyKind::Answer;
    const QByteArray &reply = result.reply;
    if (code == u"CR0") {
        m_powerRow = answered ? find(PowerTable, reply) : -1;
        set(m_values.power, m_powerRow < 0 ? Power::Unknown : PowerTable[m_powerRow].power, parts,
            PowerPart);
        updateFaults(parts);
    } else if (code == u"CR1") {
        Input input = Input::Unknown;
        if (answered && !reply.isEmpty()) {
            switch (reply[0]) {
            case '1':
                input = Input::Rgb;
                break;
            case '2':
                input = Input::Scart;
                break;
            case '3':
                input = Input::Video;
                break;
            case '4':
                input = Input::Component;
                break;
            default:
                break;
            }
        }
        set(m_values.input, input, parts, InputPart);
    } else if (code == u"CRA") {
        // "00" to "03"; no signal ("80") and not on ("FF") hide the mutes.
        std::optional<bool> picture;
        std::optional<bool> sound;
        if (answered && reply.size() == 2 && reply[0] == '0' && reply[1] >= '0' &&
            reply[1] <= '3') {
            const int bits = reply[1] - '0';
            picture = (bits & 1) != 0;
            sound = (bits & 2) != 0;
        }
        set(m_values.pictureMute, picture, parts, MutesPart);
        set(m_values.soundMute, sound, parts, MutesPart);
    } else if (code == u"CR3") {
        set(m_values.lampHours, answered ? std::optional<int>(reply.toInt()) : std::nullopt, parts,
            LampsPart);
    } else if (code == u"CR7") {
        std::vector<bool> lit;
        if (const int row = answered ? find(LampTable, reply) : -1; row >= 0) {
            lit.push_back(LampTable[row].first);
            if (LampTable[row].lamps == 2)
                lit.push_back(LampTable[row].second);
        }
        set(m_values.lampsLit, std::move(lit), parts, LampsPart);
        updateFaults(parts);
    } else if (code == u"CR6") {
        set(m_values.temperatures, answered ? temperatures(reply) : std::nullopt, parts,
            TemperaturesPart);
    }
}

// As ERST reads them: CR0 tells the temperature and the rest; a lamp that should be lit and
// is not is a lamp fault, which needs CR7 as well. The projector reports no fan, cover or
// filter trouble.
void ProjectorState::updateFaults(Parts &parts)
{
    std::array<std::optional<int>, FaultKinds> faults;
    if (m_powerRow >= 0) {
        const PowerRow &power = PowerTable[m_powerRow];
        faults[std::size_t(Fault::Fan)] = 0;
        faults[std::size_t(Fault::Cover)] = 0;
        faults[std::size_t(Fault::Filter)] = 0;
        faults[std::size_t(Fault::Temperature)] = power.temperature;
        faults[std::size_t(Fault::Other)] = power.other;
        const std::vector<bool> &lit = m_values.lampsLit;
        if (!power.lampsLit) {
            faults[std::size_t(Fault::Lamp)] = power.lamp;
        } else if (!lit.empty()) {
            const auto on = std::count(lit.begin(), lit.end(), true);
            const int level = on == 0 ? 2 : on < qsizetype(lit.size()) ? 1 : 0;
            faults[std::size_t(Fault::Lamp)] = std::max(power.lamp, level);
        }
    }
    set(m_values.faults, faults, parts, FaultsPart);
}

} // namespace vx62::daemon
