// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "engine/decoder.h"
#include "engine/render.h"

#include <QTest>

#include <QRandomGenerator>

#include <cmath>
#include <limits>

using namespace vx62;
using namespace Qt::StringLiterals;

namespace {

// Expected status for a reading that lies beyond the range after rounding. It starts with a blank,
// unlike the in-range form such as "650 hPa". Rows carrying it in computesPressure expect no
// pressure value.
const QString OutOfRange = QStringLiteral(" Pressure reading out of range");

// Decodes `rxd` as the reply to `query` sent with no prefix. The query is framed as the last
// command, so every test using this helper covers only the unprefixed case.
DecodedReply decode(const QString &query, const QString &rxd)
{
    return decodeReply(frameCommand(u"", query), u"", rxd);
}

// The nine CR queries these tests decode, plus C00. onlyExactFramedQueriesAreDecoded shows that a
// reply to C00 gets no status, so it checks that a command which is no query stays consistent when
// decoded piece by piece.
const QString AllQueries[] = {u"CR0"_s, u"CR1"_s, u"CR4"_s,         u"CR3"_s, u"CR6"_s,
                              u"CRA"_s, u"CR9"_s, u"CR PRESSURE"_s, u"CR7"_s, u"C00"_s};

// Grows the line `piece` characters at a time, decoding after each piece with the kept
// progress, and checks every result against decoding the whole line from scratch.
void checkIncremental(const QString &query, const QString &line, qsizetype piece)
{
    // Framed once, so that each decode in the loop answers the same last command.
    const QString command = frameCommand(u"", query);
    // The state that decodeReply keeps from call to call. It lives across the loop so that each
    // call can go on from where the previous one stopped.
    ReplyProgress progress;
    QString grown;
    // The last piece is clamped. For a line of 10 characters with pieces of 4, the steps start at
    // 0, 4 and 8 and add 4, 4 and 2 characters.
    for (qsizetype at = 0; at < line.size(); at += piece) {
        grown += QStringView(line).sliced(at, std::min(piece, line.size() - at));
        // Decoded with the kept progress, so only the newly added characters should need work.
        const DecodedReply kept = decodeReply(command, u"", grown, progress);
        // The same text decoded without progress, as the reference result.
        const DecodedReply whole = decodeReply(command, u"", QStringView(grown));
        // Only the status and the pressure are compared. The message names the query, how many
        // characters had arrived, and at most 80 characters of the line, so a 60000-character row
        // does not flood the log.
        QVERIFY2(kept.status == whole.status && kept.pressureHpa == whole.pressureHpa,
                 qPrintable(query + u" after "_s + QString::number(grown.size()) + u" of \""_s +
                            line.left(80) + u"\""_s));
    }
}

// Exact, unlike QCOMPARE on doubles, which is fuzzy.
QString exactly(double x)
{
    // Seventeen significant digits give a different string for every different double, so equal
    // strings mean bit-equal values.
    return QString::number(x, 'g', 17);
}

// The 1075 decimals of 2^-1075 = 5^1075 / 10^1075: exactly halfway between 0 and the smallest
// double, so which way it rounds depends on digits far behind the point.
QString halfOfSmallestDouble()
{
    // Starts with the decimal number 1, written as 1075 digits. Multiplying it 1075 times by 5
    // gives 5^1075, which has about 752 digits, so leading zeros remain and no carry is ever lost
    // at the top.
    QString digits(1075, u'0');
    digits.back() = u'1';
    for (int i = 0; i < 1075; ++i) {
        int carry = 0;
        // Schoolbook multiplication by 5 from the last digit up. The carry is at most 4, since 9 *
        // 5 + 4 = 49.
        for (qsizetype k = digits.size() - 1; k >= 0; --k) {
            const int d = (digits[k].unicode() - u'0') * 5 + carry;
            digits[k] = QChar(u'0' + d % 10);
            carry = d / 10;
        }
    }
    // Putting the 1075 digits behind the point divides by 10^1075, which gives 2^-1075.
    return "0." + digits;
}

} // namespace

// Tests decodeReply and readNumber. Replies are mostly written in their rendered form, such as " 8
// 0 CR " for the reply 80 followed by CR; other rows build that form with RenderLine.
class TestDecoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every row of every table, and the replies that match none.
    void looksUpStatus_data()
    {
        // `changes` tells whether a status is expected at all. When it is false, `status` is
        // unused.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("rxd");
        QTest::addColumn<bool>("changes");
        QTest::addColumn<QString>("status");

        // A row whose reply must look up `status` in the query's table.
        const auto row = [](const char *name, const char *query, const char *rxd,
                            const char *status) {
            QTest::newRow(name) << query << rxd << true << status;
        };
        // A row whose reply must give no status.
        const auto none = [](const char *name, const char *query, const QString &rxd) {
            QTest::newRow(name) << query << rxd << false << QString();
        };

        // For CR0 the key is read at fixed places in the rendered line: its second and fourth
        // characters. The rows below follow from that. " 0 0" is already long enough; extra
        // characters are ignored; an ACK in front or one extra leading blank moves other
        // characters into those places.
        row("CR0 00", "CR0", " 0 0 CR ", " Power ON");
        row("CR0 80", "CR0", " 8 0 CR ", " Stand by");
        row("CR0 40", "CR0", " 4 0 CR ", " Count down");
        row("CR0 20", "CR0", " 2 0 CR ", " Cooling down");
        row("CR0 10", "CR0", " 1 0 CR ", " Power Fail");
        row("CR0 08", "CR0", " 0 8 CR ", " Temperature Warning");
        row("CR0 02", "CR0", " 0 2 CR ", " NO Key input ");
        row("CR0 04", "CR0", " 0 4 CR ", " Lamp OFF by PWR Management");
        row("CR0 28", "CR0", " 2 8 CR ", " Temperature Warning & cooling down");
        row("CR0 24", "CR0", " 2 4 CR ", "Cooling down  PWR Management");
        row("CR0 88", "CR0", " 8 8 CR ", " Temperature Warning and recoverd");
        row("CR0 21", "CR0", " 2 1 CR ", " Cooling down (All Lamp FAIL)");
        row("CR0 81", "CR0", " 8 1 CR ", " Cooling down & sutandby (All Lamp FAIL)");
        row("CR0 key is the whole of a 4-character line", "CR0", " 0 0", " Power ON");
        row("CR0 only the first two reply characters count", "CR0", " 0 0 7 7 CR ", " Power ON");
        none("CR0 partial reply", "CR0", " 0 ");
        none("CR0 reply led by ACK", "CR0", " ACK 0 0 CR ");
        none("CR0 unknown status", "CR0", " 9 9 CR ");
        none("CR0 reversed digits of a known key", "CR0", " 0 1 CR ");
        none("CR0 empty line", "CR0", QString());
        none("CR0 blank line", "CR0", " ");
        none("CR0 shifted by a blank", "CR0", "  0 0 CR ");

        // For CR1 the key is the first two characters, the leading blank included. So " 2 3 CR "
        // reads as " 2", and " 1" on its own is enough.
        row("CR1 1", "CR1", " 1 CR ", " Computer ");
        row("CR1 2", "CR1", " 2 CR ", " Computer 2");
        row("CR1 3", "CR1", " 3 CR ", " Video");
        row("CR1 4", "CR1", " 4 CR ", " Input mode 4");
        row("CR1 key is two characters", "CR1", " 2 3 CR ", " Computer 2");
        row("CR1 key is the whole of a 2-character line", "CR1", " 1", " Computer ");
        none("CR1 unknown input", "CR1", " 5 CR ");
        none("CR1 first blank only", "CR1", " ");

        // CR4 takes its key from the same places as CR0, but from its own table.
        row("CR4 11", "CR4", " 1 1 CR ", " Normally");
        row("CR4 10", "CR4", " 1 0 CR ", " Top/Bottom reversal");
        row("CR4 01", "CR4", " 0 1 CR ", " Left/Right reversal");
        row("CR4 00", "CR4", " 0 0 CR ", " Top/Bottom , Left/Right reversal");
        // 80 is a key in CR0's table but not in CR4's, so no status comes out.
        none("CR4 CR0's key", "CR4", " 8 0 CR ");

        // The CRA keys are case sensitive: "FF" is found and "ff" is not.
        row("CRA 00", "CRA", " 0 0 CR ", " Video & Audio mute OFF");
        row("CRA 01", "CRA", " 0 1 CR ", " Video mute ON");
        row("CRA 02", "CRA", " 0 2 CR ", " Audio mute ON");
        row("CRA 03", "CRA", " 0 3 CR ", " Video & Audio mute ON");
        row("CRA 80", "CRA", " 8 0 CR ", " No signal");
        row("CRA FF", "CRA", " F F CR ", " Stand by");
        none("CRA ff in lower case", "CRA", " f f CR ");

        // CR7's table has no row for 12, so that reply has no status.
        row("CR7 00", "CR7", " 0 0 CR ", " All OFF : 2 Lamp mode");
        row("CR7 01", "CR7", " 0 1 CR ", " No1 ON  : 2 Lamp mode");
        row("CR7 02", "CR7", " 0 2 CR ", " No2 ON  : 2 Lamp mode");
        row("CR7 03", "CR7", " 0 3 CR ", " No1,2 ON  : 2 Lamp mode");
        row("CR7 10", "CR7", " 1 0 CR ", " All OFF : 1 Lamp mode(No1 USE)");
        row("CR7 11", "CR7", " 1 1 CR ", " No1 ON  : 1 Lamp mode(No1 USE)");
        row("CR7 20", "CR7", " 2 0 CR ", " All OFF : 1 Lamp mode(No2 USE)");
        row("CR7 22", "CR7", " 2 2 CR ", " No2 ON  : 1 Lamp mode(No2 USE)");
        none("CR7 12", "CR7", " 1 2 CR ");
    }

    // No table query ever yields a pressure. Only CR PRESSURE does, as computesPressure shows.
    void looksUpStatus()
    {
        QFETCH(QString, query);
        QFETCH(QString, rxd);
        QFETCH(bool, changes);
        QFETCH(QString, status);

        const DecodedReply reply = decode(query, rxd);
        QCOMPARE(reply.status.has_value(), changes);
        if (changes)
            QCOMPARE(*reply.status, status);
        QVERIFY(!reply.pressureHpa);
    }

    // The panel hands over the rendering of everything received so far.
    void decodesTheRenderingOfARawReply()
    {
        // A raw reply passed through RenderLine decodes the same as the hand-written rendered rows
        // above.
        const DecodedReply reply = decode(u"CR0"_s, RenderLine(u"24\r"));
        QCOMPARE(reply.status, QStringLiteral("Cooling down  PWR Management"));
    }

    void aReplyInPiecesIsDecodedOnceComplete()
    {
        // A single rendered character is too short to hold the key. Two characters are enough,
        // even before the CR arrives.
        QVERIFY(!decode(u"CR0"_s, RenderLine(u"0")).status);
        QCOMPARE(decode(u"CR0"_s, RenderLine(u"00")).status, QStringLiteral(" Power ON"));
    }

    // CR3, CR6 and CR9 look nothing up; their status quotes the reply. CR3 keeps the first 38
    // characters of the rendered line and appends " Hour Use". For example, " 0 0 CR " becomes " 0
    // 0 CR  Hour Use".
    void quotesTheReply_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("rxd");
        QTest::addColumn<QString>("status");

        QTest::newRow("CR3 short reply") << "CR3"
                                         << " 0 0 CR "
                                         << " 0 0 CR  Hour Use";
        QTest::newRow("CR3 partial reply") << "CR3"
                                           << " 0 "
                                           << " 0  Hour Use";
        QTest::newRow("CR3 empty line") << "CR3"
                                        << ""
                                        << " Hour Use";
        QTest::newRow("CR3 keeps the first 38 characters")
            << "CR3" << RenderLine(u"12345678901234567890\r")
            << " 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 Hour Use";
        QTest::newRow("CR3 line of exactly 38")
            << "CR3" << RenderLine(u"123456789012345678") + "C"
            << " 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 C Hour Use";

        // CR6 builds "  S1=" + the first 10 characters + " C  ,   S2= " + up to 8 characters from
        // the 15th + " C". For this line S1 is " 1 2 3 4 5" and S2 is " 8 9 0 1". Lines that are
        // too short leave the fields short or empty.
        QTest::newRow("CR6 long reply")
            << "CR6" << RenderLine(u"123456789012345\r") << "  S1= 1 2 3 4 5 C  ,   S2=  8 9 0 1 C";
        QTest::newRow("CR6 second piece past the end") << "CR6"
                                                       << " 1 2 CR "
                                                       << "  S1= 1 2 CR  C  ,   S2=  C";
        QTest::newRow("CR6 second piece cut at the end")
            << "CR6" << RenderLine(u"12345678") << "  S1= 1 2 3 4 5 C  ,   S2=  8  C";
        QTest::newRow("CR6 line ends just before position 15") << "CR6"
                                                               << " 1 2 3 4 5 6 7"
                                                               << "  S1= 1 2 3 4 5 C  ,   S2=  C";
        QTest::newRow("CR6 one character at position 15") << "CR6"
                                                          << " 1 2 3 4 5 6 7 "
                                                          << "  S1= 1 2 3 4 5 C  ,   S2=   C";
        QTest::newRow("CR6 empty line") << "CR6"
                                        << ""
                                        << "  S1= C  ,   S2=  C";
        // The ACK renders as three letters, which pushes the digits of both fields three places to
        // the right.
        QTest::newRow("CR6 control characters shift the fields")
            << "CR6"
            << RenderLine(u"\x06"
                          "123456789\r")
            << "  S1= ACK 1 2 3 C  ,   S2=  6 7 8 9 C";

        // CR9 returns the rendered line unchanged, at any length, even 40000 characters.
        QTest::newRow("CR9 copies the line") << "CR9"
                                             << " ACK 0 0 CR "
                                             << " ACK 0 0 CR ";
        QTest::newRow("CR9 empty line") << "CR9"
                                        << ""
                                        << "";
        QTest::newRow("CR9 long line")
            << "CR9" << RenderLine(QString(40000, u'5')) << RenderLine(QString(40000, u'5'));
    }

    void quotesTheReply()
    {
        QFETCH(QString, query);
        QFETCH(QString, rxd);
        QFETCH(QString, status);

        const DecodedReply reply = decode(query, rxd);
        QVERIFY(reply.status);
        QCOMPARE(*reply.status, status);
        QVERIFY(!reply.pressureHpa);
    }

    // A reply is decoded only when the last command is exactly the framed query: same case, same
    // blanks, one CR and nothing after it, and exactly the held prefix, neither missing nor
    // doubled. An empty last command decodes nothing.
    void onlyExactFramedQueriesAreDecoded_data()
    {
        QTest::addColumn<QString>("lastCommand");
        QTest::addColumn<QString>("prefix");

        QTest::newRow("operation C00") << "C00\r"
                                       << "";
        QTest::newRow("lower case cr0") << "cr0\r"
                                        << "";
        QTest::newRow("lower case cr pressure") << "cr pressure\r"
                                                << "";
        QTest::newRow("CR PRESSURE with two blanks") << "CR  PRESSURE\r"
                                                     << "";
        QTest::newRow("CRPRESSURE without a blank") << "CRPRESSURE\r"
                                                    << "";
        QTest::newRow("CR0 without CR") << "CR0"
                                        << "";
        QTest::newRow("CR0 with LF") << "CR0\n"
                                     << "";
        QTest::newRow("CR0 with CR LF") << "CR0\r\n"
                                        << "";
        QTest::newRow("CR0 with two CR") << "CR0\r\r"
                                         << "";
        QTest::newRow("CR0 after a blank") << " CR0\r"
                                           << "";
        QTest::newRow("CR0 before a blank") << "CR0 \r"
                                            << "";
        QTest::newRow("CR alone") << "CR\r"
                                  << "";
        QTest::newRow("CR2 is no query") << "CR2\r"
                                         << "";
        QTest::newRow("CR8 is no query") << "CR8\r"
                                         << "";
        QTest::newRow("nothing sent yet") << ""
                                          << "";
        QTest::newRow("lone CR") << "\r"
                                 << "";
        QTest::newRow("prefixed command, empty prefix") << "@CR0\r"
                                                        << "";
        QTest::newRow("unprefixed command, prefix held") << "CR0\r"
                                                         << "@";
        QTest::newRow("other prefix") << "#CR0\r"
                                      << "@";
        QTest::newRow("prefix doubled") << "@@CR0\r"
                                        << "@";
    }

    void onlyExactFramedQueriesAreDecoded()
    {
        QFETCH(QString, lastCommand);
        QFETCH(QString, prefix);
        // Lines every decoding would act on: a table key, a number, anything for CR3/6/9.
        for (const QString &rxd : {u" 0 0 CR "_s, u" 5 1 2 CR "_s, u" 1 CR "_s}) {
            const DecodedReply reply = decodeReply(lastCommand, prefix, rxd);
            QVERIFY2(!reply.status, qPrintable(rxd));
            QVERIFY2(!reply.pressureHpa, qPrintable(rxd));
        }
    }

    // The same decoding must hold whatever the prefix. The loop tries a plain character, the
    // letters CR themselves, and a control character followed by blanks.
    void queriesAreFramedWithThePrefix_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("rxd");
        QTest::addColumn<QString>("status");

        QTest::newRow("CR0") << "CR0"
                             << " 8 0 CR "
                             << " Stand by";
        QTest::newRow("CR1") << "CR1"
                             << " 3 CR "
                             << " Video";
        QTest::newRow("CR3") << "CR3"
                             << " 9 CR "
                             << " 9 CR  Hour Use";
        QTest::newRow("CR9") << "CR9"
                             << " 9 CR "
                             << " 9 CR ";
        QTest::newRow("CR PRESSURE") << "CR PRESSURE"
                                     << " 5 1 2 CR "
                                     << "650 hPa";
        QTest::newRow("CR7") << "CR7"
                             << " 2 2 CR "
                             << " No2 ON  : 1 Lamp mode(No2 USE)";
    }

    void queriesAreFramedWithThePrefix()
    {
        QFETCH(QString, query);
        QFETCH(QString, rxd);
        QFETCH(QString, status);
        // "CR" as a prefix checks that the prefix is matched as a whole string. It must not be
        // mistaken for the start of the query.
        for (const QString &prefix : {u"@"_s, u"CR"_s, u"\x02 01 "_s}) {
            const DecodedReply reply = decodeReply(frameCommand(prefix, query), prefix, rxd);
            QCOMPARE(reply.status, status);
        }
    }

    // In-range rows expect the status `hpa` followed by " hPa", and that value as the pressure.
    // Before the reading is scaled, readNumber's rules apply and it is rounded half to even: 12.5
    // gives 12, 13.5 gives 14, and -2.5 gives -2. Readings that round beyond ±6553 are out of
    // range, as are those whose product would not fit in 16 bits.
    void computesPressure_data()
    {
        QTest::addColumn<QString>("rxd");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("hpa");

        const auto row = [](const char *name, const QString &rxd, int hpa) {
            QTest::newRow(name) << rxd << QString::number(hpa) + " hPa" << hpa;
        };
        row("reading 0", " 0 CR ", 106);
        row("reading 1", " 1 CR ", 107);
        row("reading 512", " 5 1 2 CR ", 650);
        row("reading 1023", " 1 0 2 3 CR ", 1194);
        row("reading 1024", " 1 0 2 4 CR ", 1195);
        row("reading -1", " - 1 CR ", 104);
        row("reading +512", " + 5 1 2 CR ", 650);
        row("leading zeros", " 0 0 0 5 1 2 CR ", 650);
        row("no number", " A CR ", 106);
        row("single blank", " ", 106);
        row("empty line", "", 106);
        row("sign without digits", " - CR ", 106);
        row("reply led by ACK stops at the A", " ACK 5 1 2 CR ", 106);
        row("12.5 reads as 12", " 1 2 . 5 CR ", 118);
        row("13.5 reads as 14", " 1 3 . 5 CR ", 120);
        row("0.5 reads as 0", " 0 . 5 CR ", 106);
        row("1.5 reads as 2", " 1 . 5 CR ", 108);
        row("2.5 reads as 2", " 2 . 5 CR ", 108);
        row("-0.5 reads as 0", " - 0 . 5 CR ", 106);
        row("-1.5 reads as -2", " - 1 . 5 CR ", 103);
        row("-2.5 reads as -2", " - 2 . 5 CR ", 103);
        row("2.5000001 reads as 3", " 2 . 5 0 0 0 0 0 1 CR ", 109);
        row("a second point ends the number", RenderLine(u"1.2.3\r"), 107);
        row("no exponent", " 5 1 2 E 3 CR ", 650);
        row("no radix prefix", RenderLine(u"&H200\r"), 106);
        row("code 20 renders as &",
            RenderLine(u"\x14"
                       "512\r"),
            106);
        row("-816 lands exactly halfway, -762.5", " - 8 1 6 CR ", -762);
        row("highest reading 6553", " 6 5 5 3 CR ", 7077);
        row("lowest reading -6553", " - 6 5 5 3 CR ", -6865);
        row("6552.5 rounds to 6552", " 6 5 5 2 . 5 CR ", 7076);
        row("6553.4 rounds to 6553", " 6 5 5 3 . 4 CR ", 7077);
        row("-6552.5 rounds to -6552", " - 6 5 5 2 . 5 CR ", -6864);
        row("60000 leading zeros", RenderLine(QString(60000, u'0') + "512\r"), 650);
        row("60000 fraction digits", RenderLine("512." + QString(60000, u'4') + "\r"), 650);

        const auto out = [](const char *name, const QString &rxd) {
            QTest::newRow(name) << rxd << OutOfRange << 0;
        };
        out("6554", " 6 5 5 4 CR ");
        out("-6554", " - 6 5 5 4 CR ");
        out("6553.5 rounds to 6554", " 6 5 5 3 . 5 CR ");
        out("-6553.5 rounds to -6554", " - 6 5 5 3 . 5 CR ");
        // The out-of-range result follows readNumber's "just below 6553.5" row: the text becomes
        // exactly 6553.5 before rounding, and that rounds half to even up to 6554.
        out("6553.4999... converts to 6553.5", RenderLine(u"6553.49999999999999999999999999\r"));
        out("32767 fits 16 bits but not the product", " 3 2 7 6 7 CR ");
        out("32768", " 3 2 7 6 8 CR ");
        out("-32769", " - 3 2 7 6 9 CR ");
        out("999999", " 9 9 9 9 9 9 CR ");
        out("65536 would wrap to 0", " 6 5 5 3 6 CR ");
        out("60000 digits", RenderLine(QString(60000, u'9') + "\r"));
        out("-60000 digits", RenderLine("-" + QString(60000, u'9') + "\r"));
    }

    // Each row runs the CR PRESSURE query with the unprefixed framing of `decode`.
    void computesPressure()
    {
        QFETCH(QString, rxd);
        QFETCH(QString, status);
        QFETCH(int, hpa);

        const DecodedReply reply = decode(u"CR PRESSURE"_s, rxd);
        QCOMPARE(reply.status, status);
        if (status == OutOfRange)
            QCOMPARE(reply.pressureHpa, std::nullopt); // PressureHpa keeps its last value
        else
            QCOMPARE(reply.pressureHpa, std::optional<qint16>(qint16(hpa)));
    }

    // readNumber skips blanks anywhere. It takes at most one leading sign and one point, and stops
    // at the first character of any other kind. There are no exponents, radix prefixes or commas.
    // The result is the double nearest to the decimal read, with ties going to even; it becomes
    // infinity past the largest double and 0 below the smallest. Without a digit the result is 0.
    void readsNumbers_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("number");

        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("blanks") << "   " << 0.0;
        QTest::newRow("rendered 512") << " 5 1 2 CR " << 512.0;
        QTest::newRow("plain 512") << "512" << 512.0;
        QTest::newRow("blanks everywhere") << "  - 1  2 .  7 5 " << -12.75;
        QTest::newRow("plus") << "+7" << 7.0;
        QTest::newRow("fraction") << "12.5" << 12.5;
        QTest::newRow("point first") << " . 5" << 0.5;
        QTest::newRow("negative point first") << "-.25" << -0.25;
        QTest::newRow("trailing point") << "5." << 5.0;
        QTest::newRow("point alone") << "." << 0.0;
        QTest::newRow("sign alone") << "-" << 0.0;
        QTest::newRow("second point stops") << "1.2.3" << 1.2;
        QTest::newRow("second sign stops") << "--1" << 0.0;
        QTest::newRow("mixed signs stop") << "+-1" << 0.0;
        QTest::newRow("sign after digits stops") << "1-2" << 1.0;
        QTest::newRow("sign after point stops") << ".-5" << 0.0;
        QTest::newRow("letter stops") << "12abc" << 12.0;
        QTest::newRow("letter first") << " A 1" << 0.0;
        QTest::newRow("no exponent E") << "1E5" << 1.0;
        QTest::newRow("no exponent e") << "1e5" << 1.0;
        QTest::newRow("no exponent D") << "1D5" << 1.0;
        QTest::newRow("no hexadecimal &H") << "&H10" << 0.0;
        QTest::newRow("no hexadecimal 0x") << "0x10" << 0.0;
        QTest::newRow("no octal &O") << "&O10" << 0.0;
        QTest::newRow("comma is no decimal point") << "1,5" << 1.0;
        QTest::newRow("tab is no blank") << "\t5" << 0.0;
        QTest::newRow("full-width digit is no digit") << QString(QChar(0xFF15)) << 0.0;
        QTest::newRow("nearest double to 0.1") << "0.1" << 0.1;
        QTest::newRow("2^53 + 1 rounds to even") << "9007199254740993" << 9007199254740992.0;
        QTest::newRow("just below 6553.5 is 6553.5") << "6553.49999999999999999999999999" << 6553.5;
        // 1 + 10^-2001 is far closer to 1 than to the next double, so every one of those digits
        // must still be read without the result changing.
        QTest::newRow("zeros then a one far out") << "1." + QString(2000, u'0') + "1" << 1.0;
        QTest::newRow("65534 zeros then 12") << QString(65532, u'0') + "12" << 12.0;
        QTest::newRow("65534 zeros") << QString(65534, u'0') << 0.0;
        QTest::newRow("65534 nines") << QString(65534, u'9') << inf;
        QTest::newRow("minus 65533 nines") << "-" + QString(65533, u'9') << -inf;
        QTest::newRow("1e307") << "1" + QString(307, u'0') << 1e307;
        QTest::newRow("largest double")
            << "17976931348623157081452742373170435679807056752584499659891747680315726078002853"
               "87605895586327668781715404589535143824642343213268894641827684675467035375169860"
               "49910576551282076245490090389328944075868508455133942304583236903222948165808559"
               "332123348274797826204144723168738177180919299881250404026184124858368"
            << std::numeric_limits<double>::max();
        QTest::newRow("309 nines") << QString(309, u'9') << inf;
        QTest::newRow("1e400") << "1" + QString(400, u'0') << inf;
        // Exactly halfway between 0 and denorm_min, so the tie goes to the even side, 0. One
        // nonzero digit much later tips it up to denorm_min, which is why the reader cannot drop
        // trailing digits.
        QTest::newRow("halfway to the smallest double goes to even")
            << halfOfSmallestDouble() << 0.0;
        QTest::newRow("a digit far behind halfway rounds up")
            << halfOfSmallestDouble() + QString(30, u'0') + "1"
            << std::numeric_limits<double>::denorm_min();
        QTest::newRow("far below the smallest double") << "0." + QString(60000, u'0') + "1" << 0.0;
    }

    void readsNumbers()
    {
        QFETCH(QString, line);
        QFETCH(double, number);
        // Compared as 17-digit strings, so infinities and the smallest doubles must match exactly.
        QCOMPARE(exactly(readNumber(line)), exactly(number));
    }

    // Every number form above, arriving a piece at a time, decodes as the whole line does.
    void incrementalPressureMatchesWholeLine_data() { readsNumbers_data(); }
    // Pieces are about a fortieth of the line and at least one character. A 65534-character row
    // goes in pieces of 1638, and short rows go one character at a time.
    void incrementalPressureMatchesWholeLine()
    {
        QFETCH(QString, line);
        const qsizetype piece = std::max<qsizetype>(1, line.size() / 40);
        // Next, the line with a rendered CR appended, all in a single piece, so the first call
        // already sees the end of the reply.
        checkIncremental(u"CR PRESSURE"_s, line, piece);
        checkIncremental(u"CR PRESSURE"_s, line + u" CR "_s, line.size() + 4);
    }

    // Lines near the places where the reading's rounding turns, rendered as replies, for
    // every query and for a command that is none.
    void incrementalDecodingMatchesWholeLine_data()
    {
        // The rows sit near the places where a reading's rounding or range turns. A piece can then
        // end just before the digit that decides the result, and the kept progress must not have
        // settled too early.
        QTest::addColumn<QString>("line");
        const auto rendered = [](const QString &reply) { return RenderLine(reply); };
        QTest::newRow("status reply") << rendered(u"00\r"_s);
        QTest::newRow("long reply") << rendered(u"123456789012345678901234567890\r"_s);
        QTest::newRow("ACK first") << rendered(u"\x06"
                                               "512\r"_s);
        QTest::newRow("6553.5") << rendered(u"6553.5\r"_s);
        QTest::newRow("6553.4999...") << rendered(u"6553."_s + QString(70, u'4') + u"9"_s);
        QTest::newRow("-6553.5 then zeros and a one")
            << rendered(u"-6553.5"_s + QString(70, u'0') + u"1"_s);
        QTest::newRow("2.5 then 62 zeros and a one")
            << rendered(u"2.5"_s + QString(62, u'0') + u"1"_s);
        QTest::newRow("0.5 - 2^-55 and more")
            << rendered(u"0.49999999999999997224442438437108648940920829772949218750001"_s);
        QTest::newRow("6553.4999... past the kept digits")
            << rendered(u"6553.4"_s + QString(65, u'9') + u"\r"_s);
        QTest::newRow("6554") << rendered(u"6554\r"_s);
        QTest::newRow("leading zeros then 6553") << rendered(u"0000000006553\r"_s);
        QTest::newRow("digits after out of range") << rendered(QString(400, u'7'));
        QTest::newRow("empty") << u" "_s;
    }
    // Every line is run against all ten commands, with pieces of 1, 2 and 7 characters, so that
    // the cuts fall at different places.
    void incrementalDecodingMatchesWholeLine()
    {
        QFETCH(QString, line);
        for (const QString &query : AllQueries) {
            for (qsizetype piece : {1, 2, 7})
                checkIncremental(query, line, piece);
        }
    }

    void incrementalDecodingMatchesWholeLineOnRandomLines()
    {
        // A fixed seed, so that a failing line comes back on every run.
        QRandomGenerator random(20261213);
        // Number characters plus C, R, & and ?. The extra 5, 4, 9 and 0 appear more often, which
        // makes halves, runs of nines and leading zeros more likely.
        static constexpr char16_t Alphabet[] = u" +-.0123456789554499000CR&?";
        for (int i = 0; i < 3000; ++i) {
            QString line;
            const int length = random.bounded(1, 90);
            for (int k = 0; k < length; ++k)
                line += QChar(Alphabet[random.bounded(int(std::size(Alphabet)) - 1)]);
            const qsizetype piece = random.bounded(1, 6);
            checkIncremental(u"CR PRESSURE"_s, line, piece);
            checkIncremental(u"CR9"_s, line, piece);
            // Stops at the first failure so that 3000 lines do not each add a message.
            if (QTest::currentTestFailed())
                return;
        }
    }

    // A reused progress that sees a shorter line starts over rather than misread it.
    void progressOnAShorterLineStartsOver()
    {
        // The first call leaves progress from a line that is out of range.
        const QString command = frameCommand(u"", u"CR PRESSURE");
        ReplyProgress progress;
        (void)decodeReply(command, u"", u" 9 9 9 9 9 CR "_s, progress);
        // The second line is shorter than the first, so decoding must start over: 512 then gives
        // 650 hPa rather than a result carried over from 99999.
        QCOMPARE(decodeReply(command, u"", u" 5 1 2 "_s, progress).status, u"650 hPa"_s);
        // After an explicit reset, the progress decodes a new line from scratch, here 1 as 107
        // hPa.
        progress.reset();
        QCOMPARE(decodeReply(command, u"", u" 1 "_s, progress).status, u"107 hPa"_s);
    }
};

QTEST_GUILESS_MAIN(TestDecoder)
#include "test_decoder.moc"
