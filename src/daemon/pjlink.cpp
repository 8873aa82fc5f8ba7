// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/pjlink.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

namespace vx62::daemon::pjlink {

namespace {

constexpr qsizetype DigestLength = 32;
constexpr char Cr = '\r';

QByteArrayView view(std::string_view text)
{
    return {text.data(), static_cast<qsizetype>(text.size())};
}

// ---------------------------------------------------------------------------------------
// Answers

enum class Error : quint8 {
    Undefined,        // ERR1
    OutOfParameter,   // ERR2
    UnavailableTime,  // ERR3
    ProjectorFailure, // ERR4
};

QByteArrayView errorText(Error error)
{
    switch (error) {
    case Error::Undefined:
        return "ERR1";
    case Error::OutOfParameter:
        return "ERR2";
    case Error::UnavailableTime:
        return "ERR3";
    case Error::ProjectorFailure:
        return "ERR4";
    }
    return "ERR4";
}

QByteArray answerLine(QByteArrayView header, QByteArrayView body, QByteArrayView value)
{
    QByteArray line;
    line.reserve(header.size() + body.size() + value.size() + 2);
    line.append(header).append(body).append('=').append(value).append(Cr);
    return line;
}

QByteArray answerLine(QByteArrayView body, QByteArrayView value)
{
    return answerLine("%1", body, value);
}

QByteArray errorLine(QByteArrayView body, Error error)
{
    return answerLine(body, errorText(error));
}

// What an answer quotes of a client's line: no control byte, so that it stays one line.
QByteArray quoted(QByteArrayView bytes)
{
    QByteArray out = bytes.toByteArray();
    for (char &c : out)
        if (static_cast<quint8>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

// A value or the error that stands for it.
struct Outcome
{
    QByteArray value;
    std::optional<Error> error;

    static Outcome of(QByteArray value) { return {std::move(value), std::nullopt}; }
    static Outcome failed(Error error) { return {{}, error}; }
};

// Text from the configuration or the projector, made fit for one answer line: no control
// bytes (a CR would end the line early), and no more than the protocol allows, cut between
// UTF-8 characters.
QByteArray fieldText(QByteArrayView text, qsizetype most)
{
    qsizetype end = std::min(text.size(), most);
    if (end < text.size())
        while (end > 0 && (static_cast<quint8>(text[end]) & 0xC0) == 0x80)
            --end;
    return quoted(text.first(end));
}

// ---------------------------------------------------------------------------------------
// The projector's replies

// CR0, read as the panel reads it: its first two characters.
struct PowerRow
{
    std::string_view code;
    char power;     // POWR ?: '0' off, '1' on, '2' cooling, '3' warming up; 0: ERR4
    bool lampsLit;  // every lamp in use should be lit
    char lampError; // ERST, 0 none, 1 warning, 2 error
    char temperatureError;
    char otherError;
};

// clang-format off
constexpr std::array<PowerRow, 13> PowerTable{{
    {"00", '1', true,  0, 0, 0}, // Power ON
    {"80", '0', false, 0, 0, 0}, // Stand by
    {"40", '3', false, 0, 0, 0}, // Count down
    {"20", '2', false, 0, 0, 0}, // Cooling down
    {"10", 0,   false, 0, 0, 2}, // Power Fail
    {"08", '1', true,  0, 1, 0}, // Temperature Warning
    {"02", '1', true,  0, 0, 0}, // NO Key input
    {"04", '0', false, 0, 0, 0}, // Lamp OFF by PWR Management
    {"28", '2', false, 0, 2, 0}, // Temperature Warning & cooling down
    {"24", '2', false, 0, 0, 0}, // Cooling down, PWR Management
    {"88", '0', false, 0, 1, 0}, // Temperature Warning and recovered
    {"21", '2', false, 2, 0, 0}, // Cooling down (All Lamp FAIL)
    {"81", '0', false, 2, 0, 0}, // Cooling down & stand-by (All Lamp FAIL)
}};
// clang-format on

const PowerRow *findPower(QByteArrayView reply)
{
    for (const PowerRow &row : PowerTable)
        if (reply.startsWith(view(row.code)))
            return &row;
    return nullptr;
}

// CR7: which lamps there are in this mode and which of them are lit.
struct LampRow
{
    std::string_view code;
    int lamps;               // 1 or 2
    std::array<bool, 2> lit; // in PJLink's order of lamps
};

constexpr std::array<LampRow, 8> LampTable{{
    {"00", 2, {false, false}}, // All OFF : 2 Lamp mode
    {"01", 2, {true, false}},  // No1 ON : 2 Lamp mode
    {"02", 2, {false, true}},  // No2 ON : 2 Lamp mode
    {"03", 2, {true, true}},   // No1,2 ON : 2 Lamp mode
    {"10", 1, {false, false}}, // All OFF : 1 Lamp mode (No1 USE)
    {"11", 1, {true, false}},  // No1 ON : 1 Lamp mode (No1 USE)
    {"20", 1, {false, false}}, // All OFF : 1 Lamp mode (No2 USE)
    {"22", 1, {true, false}},  // No2 ON : 1 Lamp mode (No2 USE)
}};

const LampRow *findLamps(QByteArrayView reply)
{
    for (const LampRow &row : LampTable)
        if (reply.startsWith(view(row.code)))
            return &row;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Commands and their parameters

enum class Command : quint8 {
    Power,
    Input,
    AvMute,
    ErrorStatus,
    Lamp,
    InputList,
    Name,
    Maker,
    Model,
    Info,
    Class,
};

struct CommandRow
{
    std::string_view body;
    Command command;
};

constexpr std::array<CommandRow, 11> Commands{{
    {"POWR", Command::Power},
    {"INPT", Command::Input},
    {"AVMT", Command::AvMute},
    {"ERST", Command::ErrorStatus},
    {"LAMP", Command::Lamp},
    {"INST", Command::InputList},
    {"NAME", Command::Name},
    {"INF1", Command::Maker},
    {"INF2", Command::Model},
    {"INFO", Command::Info},
    {"CLSS", Command::Class},
}};

std::optional<Command> findCommand(QByteArrayView body)
{
    for (const CommandRow &row : Commands)
        if (body == view(row.body))
            return row.command;
    return std::nullopt;
}

// A setting and the operation codes that make it, in order; every one must be acknowledged.
struct SettingRow
{
    std::string_view parameter;
    std::array<std::string_view, 2> codes; // "" where fewer
};

constexpr std::array<SettingRow, 2> PowerSettings{{
    {"1", {"C00", ""}},
    {"0", {"C02", ""}},
}};

// Input mode first, then its source: INPUT MODE SET, then the source of that row.
constexpr std::array<SettingRow, 5> InputSettings{{
    {"11", {"C05", "C50"}}, // RGB
    {"12", {"C05", "C51"}}, // Scart
    {"13", {"C05", "C54"}}, // Component
    {"21", {"C07", "C33"}}, // Video
    {"22", {"C07", "C34"}}, // S-Video
}};

// NO SHOW is the picture's mute, SOUND MUTE the sound's.
constexpr std::array<SettingRow, 6> MuteSettings{{
    {"10", {"C0E", ""}},
    {"11", {"C0D", ""}},
    {"20", {"C0C", ""}},
    {"21", {"C0B", ""}},
    {"30", {"C0E", "C0C"}},
    {"31", {"C0D", "C0B"}},
}};

constexpr std::string_view InputList = "11 12 13 21 22";

// CR1: the input's number, read as the panel reads it (its first character). The projector
// tells Video and S-Video apart by no reply, so both read as 21.
struct InputRow
{
    std::string_view code;
    std::string_view input;
};

constexpr std::array<InputRow, 4> InputTable{{
    {"1", "11"}, // RGB
    {"2", "12"}, // Scart
    {"3", "21"}, // Video or S-Video
    {"4", "13"}, // Component
}};

// CRA: the mutes.
struct MuteRow
{
    std::string_view code;
    std::string_view mutes; // "": ERR3
};

// "FF" (not on: stand-by, warming up, cooling, lamps out by power management, power failure):
// nothing is projected, so no mute is in force, and none can be set until the projector is
// on; a cool-down clears them. Clients ask AVMT ? while warming up, and an ERR3 there reads
// as a projector that is off.
// "80" (on, no signal): the projector keeps its mutes, and accepts new ones, but does not
// tell them; any value could contradict the OK of a mute just set, so the answer is the
// one PJLink has for a value not available now.
constexpr std::array<MuteRow, 6> MuteTable{{
    {"00", "30"},
    {"01", "11"},
    {"02", "21"},
    {"03", "31"},
    {"80", ""},
    {"FF", "30"},
}};

// PJLink's limits on the identity answers.
constexpr qsizetype NameLength = 64;
constexpr qsizetype InfoLength = 32;

// ---------------------------------------------------------------------------------------
// Reading replies into answers

Outcome powerStatus(std::span<const QByteArray> replies)
{
    const PowerRow *row = findPower(replies[0]);
    if (row == nullptr || row->power == 0)
        return Outcome::failed(Error::ProjectorFailure);
    return Outcome::of(QByteArray(1, row->power));
}

Outcome inputStatus(std::span<const QByteArray> replies)
{
    for (const InputRow &row : InputTable)
        if (replies[0].startsWith(view(row.code)))
            return Outcome::of(view(row.input).toByteArray());
    return Outcome::failed(Error::ProjectorFailure);
}

Outcome muteStatus(std::span<const QByteArray> replies)
{
    for (const MuteRow &row : MuteTable)
        if (replies[0].startsWith(view(row.code)))
            return row.mutes.empty() ? Outcome::failed(Error::UnavailableTime)
                                     : Outcome::of(view(row.mutes).toByteArray());
    return Outcome::failed(Error::ProjectorFailure);
}

// CR0, then CR7.
Outcome errorStatus(std::span<const QByteArray> replies)
{
    const PowerRow *power = findPower(replies[0]);
    const LampRow *lamps = findLamps(replies[1]);
    if (power == nullptr || lamps == nullptr)
        return Outcome::failed(Error::ProjectorFailure);
    char lamp = power->lampError;
    if (power->lampsLit) {
        const auto inUse = std::span(lamps->lit).first(static_cast<std::size_t>(lamps->lamps));
        const auto lit = std::count(inUse.begin(), inUse.end(), true);
        if (lit == 0)
            lamp = std::max<char>(lamp, 2);
        else if (lit < lamps->lamps)
            lamp = std::max<char>(lamp, 1);
    }
    // Fan, lamp, temperature, cover open, filter, other.
    const std::array<char, 6> levels{0, lamp, power->temperatureError, 0, 0, power->otherError};
    QByteArray value;
    for (const char level : levels)
        value.append(static_cast<char>('0' + level));
    return Outcome::of(value);
}

// CR3, then CR7. The projector counts one lamp time; every lamp shows it.
Outcome lampStatus(std::span<const QByteArray> replies)
{
    const QByteArray &hours = replies[0];
    const bool digits =
        !hours.isEmpty() && hours.size() <= 5 &&
        std::all_of(hours.begin(), hours.end(), [](char c) { return c >= '0' && c <= '9'; });
    const LampRow *lamps = findLamps(replies[1]);
    if (!digits || lamps == nullptr)
        return Outcome::failed(Error::ProjectorFailure);
    const QByteArray count = QByteArray::number(hours.toInt());
    QByteArray value;
    for (int i = 0; i < lamps->lamps; ++i) {
        if (i > 0)
            value.append(' ');
        value.append(count).append(' ').append(lamps->lit[static_cast<std::size_t>(i)] ? '1' : '0');
    }
    return Outcome::of(value);
}

Outcome infoText(std::span<const QByteArray> replies)
{
    return Outcome::of(fieldText(replies[0], InfoLength));
}

using Reading = Outcome (*)(std::span<const QByteArray>);

// ---------------------------------------------------------------------------------------
// Jobs

QByteArray readyAnswer(QByteArrayView body, const Outcome &outcome)
{
    return outcome.error ? errorLine(body, *outcome.error) : answerLine(body, outcome.value);
}

// What every job keeps: the request it answers, the codes it sends, and its outcome once
// known. A job cut short (the line gone, the client gone) answers as a projector failure.
class CodesJob : public Job
{
public:
    QByteArray answer() const override
    {
        return readyAnswer(m_body, m_outcome.value_or(Outcome::failed(Error::ProjectorFailure)));
    }

protected:
    CodesJob(QByteArray body, std::vector<QString> codes)
        : m_body(std::move(body)), m_codes(std::move(codes))
    {
    }

    QByteArray m_body;
    std::vector<QString> m_codes;
    std::optional<Outcome> m_outcome;
};

// Sends its operation codes in order and answers OK once every one is acknowledged. A
// refusal is ERR3, unless CR0 then tells that the projector has failed.
class OperationJob : public CodesJob
{
public:
    OperationJob(QByteArray body, const SettingRow &row) : CodesJob(std::move(body), {})
    {
        for (const std::string_view code : row.codes)
            if (!code.empty())
                m_codes.push_back(QString::fromLatin1(code.data(), qsizetype(code.size())));
    }

    std::optional<QString> next() override
    {
        if (m_outcome)
            return std::nullopt;
        if (m_checking)
            return QStringLiteral("CR0");
        return m_codes[m_at];
    }

    void take(const ExchangeResult &result) override
    {
        if (m_outcome)
            return;
        if (m_checking) {
            m_outcome = checked(result);
            return;
        }
        switch (result.kind) {
        case ReplyKind::Ack:
            if (++m_at == m_codes.size())
                m_outcome = Outcome::of("OK");
            return;
        case ReplyKind::Nak:
            m_checking = true;
            return;
        case ReplyKind::Answer:
        case ReplyKind::Garbled:
        case ReplyKind::NoReply:
        case ReplyKind::LineDown:
            m_outcome = Outcome::failed(Error::ProjectorFailure);
            return;
        }
    }

private:
    static Outcome checked(const ExchangeResult &result)
    {
        switch (result.kind) {
        case ReplyKind::Answer:
            if (const PowerRow *row = findPower(result.reply); row != nullptr && row->power == 0)
                return Outcome::failed(Error::ProjectorFailure);
            return Outcome::failed(Error::UnavailableTime);
        case ReplyKind::Nak:
            return Outcome::failed(Error::UnavailableTime);
        case ReplyKind::Ack:
        case ReplyKind::Garbled:
        case ReplyKind::NoReply:
        case ReplyKind::LineDown:
            return Outcome::failed(Error::ProjectorFailure);
        }
        return Outcome::failed(Error::ProjectorFailure);
    }

    std::size_t m_at = 0;
    bool m_checking = false;
};

// Asks its queries in order and reads the replies into the answer.
class QueryJob : public CodesJob
{
public:
    QueryJob(QByteArray body, std::vector<QString> codes, Reading reading)
        : CodesJob(std::move(body), std::move(codes)), m_reading(reading)
    {
    }

    std::optional<QString> next() override
    {
        if (m_outcome)
            return std::nullopt;
        return m_codes[m_replies.size()];
    }

    void take(const ExchangeResult &result) override
    {
        if (m_outcome)
            return;
        switch (result.kind) {
        case ReplyKind::Answer:
            m_replies.push_back(result.reply);
            if (m_replies.size() == m_codes.size())
                m_outcome = m_reading(m_replies);
            return;
        case ReplyKind::Nak:
            m_outcome = Outcome::failed(Error::UnavailableTime);
            return;
        case ReplyKind::Ack:
        case ReplyKind::Garbled:
        case ReplyKind::NoReply:
        case ReplyKind::LineDown:
            m_outcome = Outcome::failed(Error::ProjectorFailure);
            return;
        }
    }

private:
    Reading m_reading;
    std::vector<QByteArray> m_replies;
};

using Planned = std::variant<QByteArray, std::unique_ptr<Job>>;

template <std::size_t N>
Planned setting(const QByteArray &body, const std::array<SettingRow, N> &rows,
                QByteArrayView parameter)
{
    for (const SettingRow &row : rows)
        if (parameter == view(row.parameter))
            return std::make_unique<OperationJob>(body, row);
    return errorLine(body, Error::OutOfParameter);
}

Planned query(const QByteArray &body, std::vector<QString> codes, Reading reading)
{
    return std::make_unique<QueryJob>(body, std::move(codes), reading);
}

} // namespace

// ---------------------------------------------------------------------------------------

QByteArray digest(QByteArrayView random, QByteArrayView password)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(random);
    md5.addData(password);
    return md5.result().toHex();
}

bool digestMatches(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    unsigned char differ = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

bool isQuery(QStringView code)
{
    return code.startsWith(u"CR");
}

Session::Session(QByteArray password, QByteArray random)
    : m_password(std::move(password)), m_random(std::move(random)),
      m_digest(m_password.isEmpty() ? QByteArray() : digest(m_random, m_password)),
      m_authenticated(m_password.isEmpty())
{
}

QByteArray Session::greeting() const
{
    if (m_password.isEmpty())
        return "PJLINK 0\r";
    return "PJLINK 1 " + m_random + Cr;
}

bool Session::authenticated() const
{
    return m_authenticated;
}

std::vector<Session::Event> Session::feed(QByteArrayView bytes)
{
    std::vector<Event> events;
    while (!m_closed && !bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf(Cr);
        const QByteArrayView piece = end < 0 ? bytes : bytes.first(end);
        if (m_line.size() + piece.size() > MaxLine) {
            // No PJLink command is this long: only a broken or hostile client sends it.
            m_line.clear();
            m_line.squeeze();
            m_closed = true;
            events.push_back({Event::Kind::Close, {}, {}});
            break;
        }
        m_line.append(piece);
        if (end < 0)
            break;
        bytes = bytes.sliced(end + 1);
        const QByteArray line = std::exchange(m_line, {});
        take(line, events);
    }
    return events;
}

void Session::take(QByteArrayView line, std::vector<Event> &events)
{
    // The LF of a CR LF pair.
    if (line.startsWith('\n'))
        line = line.sliced(1);
    if (line.isEmpty())
        return;

    if (!m_password.isEmpty()) {
        const bool carriesDigest = !line.startsWith('%');
        if (!m_authenticated || carriesDigest) {
            const QByteArray offered =
                line.first(std::min(line.size(), DigestLength)).toByteArray();
            if (!carriesDigest || !digestMatches(offered.toLower(), m_digest)) {
                m_closed = true;
                events.push_back({Event::Kind::Close, {}, "PJLINK ERRA\r"});
                return;
            }
            m_authenticated = true;
            line = line.sliced(DigestLength);
        }
    }

    // "%", the class, four characters of command, then nothing or a blank and the parameter.
    // Anything else is still answered, so that no client waits out its own timeout: a line
    // too short for a command quotes what there is ("%1POW=ERR1"), one without the header
    // quotes its first four bytes under ours ("%1POWR=ERR1"). An answer is never longer
    // than twelve bytes, whatever the line.
    if (!line.startsWith('%')) {
        const QByteArray body = quoted(line.first(std::min<qsizetype>(line.size(), 4)));
        events.push_back({Event::Kind::Answer, {}, errorLine(body, Error::Undefined)});
        return;
    }
    if (line.size() < 6) {
        events.push_back({Event::Kind::Answer, {}, answerLine(quoted(line), {}, "ERR1")});
        return;
    }
    const QByteArrayView header = line.first(2);
    const QByteArrayView body = line.sliced(2, 4);
    if (header != "%1") {
        events.push_back(
            {Event::Kind::Answer, {}, answerLine(quoted(header), quoted(body), "ERR1")});
        return;
    }
    const QByteArrayView rest = line.sliced(6);
    const QByteArray shown = quoted(body);
    if (shown != body) {
        // No command holds a control byte; every Run names the command its answer quotes.
        events.push_back({Event::Kind::Answer, {}, errorLine(shown, Error::Undefined)});
        return;
    }
    if (!rest.isEmpty() && !rest.startsWith(' ')) {
        const Error error = findCommand(body) ? Error::OutOfParameter : Error::Undefined;
        events.push_back({Event::Kind::Answer, {}, errorLine(body, error)});
        return;
    }
    Request request{body.toByteArray(),
                    rest.isEmpty() ? QByteArray() : rest.sliced(1).toByteArray()};
    events.push_back({Event::Kind::Run, std::move(request), {}});
}

std::variant<QByteArray, std::unique_ptr<Job>> plan(const Request &request,
                                                    const Identity &identity)
{
    const QByteArray &body = request.command;
    const std::optional<Command> command = findCommand(body);
    if (!command)
        return errorLine(quoted(body.left(4)), Error::Undefined);

    const QByteArrayView parameter = request.parameter;
    const bool asks = request.isQuery();
    switch (*command) {
    case Command::Power:
        if (asks)
            return query(body, {QStringLiteral("CR0")}, powerStatus);
        return setting(body, PowerSettings, parameter);
    case Command::Input:
        if (asks)
            return query(body, {QStringLiteral("CR1")}, inputStatus);
        return setting(body, InputSettings, parameter);
    case Command::AvMute:
        if (asks)
            return query(body, {QStringLiteral("CRA")}, muteStatus);
        return setting(body, MuteSettings, parameter);
    case Command::ErrorStatus:
    case Command::Lamp:
    case Command::InputList:
    case Command::Name:
    case Command::Maker:
    case Command::Model:
    case Command::Info:
    case Command::Class:
        break;
    }

    // The rest only answer a query.
    if (!asks)
        return errorLine(body, Error::OutOfParameter);
    switch (*command) {
    case Command::ErrorStatus:
        return query(body, {QStringLiteral("CR0"), QStringLiteral("CR7")}, errorStatus);
    case Command::Lamp:
        return query(body, {QStringLiteral("CR3"), QStringLiteral("CR7")}, lampStatus);
    case Command::InputList:
        return answerLine(body, view(InputList));
    case Command::Name:
        return answerLine(body, fieldText(identity.name, NameLength));
    case Command::Maker:
        return answerLine(body, fieldText(identity.maker, InfoLength));
    case Command::Model:
        return answerLine(body, fieldText(identity.model, InfoLength));
    case Command::Info:
        if (identity.info)
            return answerLine(body, fieldText(*identity.info, InfoLength));
        return query(body, {QStringLiteral("CR9")}, infoText);
    case Command::Class:
        return answerLine(body, "1");
    case Command::Power:
    case Command::Input:
    case Command::AvMute:
        break;
    }
    return errorLine(body, Error::Undefined);
}

} // namespace vx62::daemon::pjlink
