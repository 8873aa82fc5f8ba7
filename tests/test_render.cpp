// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "engine/render.h"

#include <QTest>

#include <initializer_list>

using namespace vx62;

namespace {

// Builds a string from UTF-16 code units one by one, so rows can hold control codes, lone code
// units and surrogate halves.
QString chars(std::initializer_list<char16_t> codes)
{
    QString s;
    for (const char16_t c : codes)
        s.append(QChar(c));
    return s;
}

} // namespace

class TestRender : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rendersTokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");

        // An empty text still gives one blank: each line starts with one, and each token adds its
        // own trailing blank.
        QTest::newRow("empty") << QString() << " ";
        QTest::newRow("blank, lower end of the printable row") << " "
                                                               << "   ";
        // Codes 32 to 122 print as themselves; anything outside prints "?", except the named codes
        // below.
        QTest::newRow("z, upper end of the printable row") << "z"
                                                           << " z ";
        QTest::newRow("a") << "a"
                           << " a ";
        QTest::newRow("exclamation mark") << "!"
                                          << " ! ";
        QTest::newRow("upper case and punctuation") << "AZ.-+&"
                                                    << " A Z . - + & ";
        QTest::newRow("{ just above the printable row") << "{"
                                                        << " ? ";
        QTest::newRow("| } ~") << "|}~"
                               << " ? ? ? ";
        QTest::newRow("DEL 127") << chars({127}) << " ? ";
        QTest::newRow("128") << chars({128}) << " ? ";
        QTest::newRow("255") << chars({255}) << " ? ";
        QTest::newRow("ideographic space 0x3000") << chars({0x3000}) << " ? ";
        QTest::newRow("0xFFFF") << chars({0xFFFF}) << " ? ";
        QTest::newRow("surrogate pair is two characters") << chars({0xD83D, 0xDE00}) << " ? ? ";
        QTest::newRow("NUL") << chars({0}) << " ? ";
        QTest::newRow("tab") << chars({9}) << " ? ";
        QTest::newRow("code 1") << chars({1}) << " ? ";
        QTest::newRow("code 31, just below blank") << chars({31}) << " ? ";
        QTest::newRow("ACK") << chars({6}) << " ACK ";
        // Code 20 prints as "&" with no blank after it, so the next token follows it directly.
        QTest::newRow("code 20 has no blank after it") << chars({20}) << " &";
        QTest::newRow("code 20 then CR") << chars({20, 13}) << " &CR ";
        QTest::newRow("two code 20") << chars({20, 20}) << " &&";
        QTest::newRow("CR") << chars({13}) << " CR ";
        QTest::newRow("LF") << chars({10}) << " LF ";
        QTest::newRow("CR LF") << chars({13, 10}) << " CR LF ";
        // Only 6, 10, 13 and 20 have names of their own; their neighbours print "?".
        QTest::newRow("codes next to the named ones")
            << chars({5, 7, 11, 12, 14, 19, 21}) << " ? ? ? ? ? ? ? ";
        QTest::newRow("command C00") << "C00\r"
                                     << " C 0 0 CR ";
        QTest::newRow("reply 00") << "00\r"
                                  << " 0 0 CR ";
        QTest::newRow("reply led by ACK") << chars({6, u'0', u'0', 13}) << " ACK 0 0 CR ";
        QTest::newRow("CR PRESSURE") << "CR PRESSURE\r"
                                     << " C R   P R E S S U R E CR ";
    }

    void rendersTokens()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        // Each row's text is rendered in one call, with no text before it.
        QCOMPARE(RenderLine(text), line);
    }

    // The decoder relies on this: a printable reply's k-th character stands at position 2k.
    void printableCharactersStandAtEvenPositions()
    {
        // Every printable code from 32 to 122, 91 characters in all.
        QString text;
        for (char16_t c = 32; c <= 122; ++c)
            text.append(QChar(c));
        const QString line = RenderLine(text);
        // One leading blank plus two places for each character: 1 + 2 × 91 = 183.
        QCOMPARE(line.size(), 1 + 2 * text.size());
        for (qsizetype k = 1; k <= text.size(); ++k) {
            // Indexes count from 0, so the k-th character at index 2k − 1 stands at position 2k:
            // the first at index 1, the second at index 3.
            QCOMPARE(line.at(2 * k - 1), text.at(k - 1)); // position 2k, counted from 1
            QCOMPARE(line.at(2 * k - 2), QChar(u' '));
        }
        QCOMPARE(line.back(), QChar(u' '));
    }

    void appendingAnySplitEqualsRenderingTheWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("reply 00") << "00\r";
        QTest::newRow("every kind of token")
            << chars({6, u'0', 20, 13, 10, 0, u' ', u'z', u'{', 127, 0x3000, u'A', 13});
    }

    void appendingAnySplitEqualsRenderingTheWhole()
    {
        QFETCH(QString, text);
        const QString whole = RenderLine(text);
        // Every split into three pieces, empty pieces included (i = j, i = 0, j = size); equal
        // results show a token never depends on where an earlier call stopped.
        for (qsizetype i = 0; i <= text.size(); ++i) {
            for (qsizetype j = i; j <= text.size(); ++j) {
                QString line = RenderLine(QStringView(text).first(i));
                appendTokens(line, QStringView(text).sliced(i, j - i));
                appendTokens(line, QStringView(text).sliced(j));
                QCOMPARE(line, whole);
            }
        }
    }

    void appendingOneCharacterAtATime()
    {
        // Code 20 arrives right before CR in separate calls, and still renders "&CR" with no blank
        // between.
        const QString text = chars({6, u'1', u'2', 20, 13, 10, 0xFF, u'x'});
        QString line = RenderLine(QString());
        for (const QChar c : text)
            appendTokens(line, QStringView(&c, 1));
        QCOMPARE(line, QStringLiteral(" ACK 1 2 &CR LF ? x "));
    }

    void appendingLeavesSharedCopiesAlone()
    {
        QString line = RenderLine(u"0");
        // The copy shares line's data; appending must leave the copy's text as it was.
        const QString copy = line;
        appendTokens(line, u"0\r");
        QCOMPARE(line, QStringLiteral(" 0 0 CR "));
        QCOMPARE(copy, QStringLiteral(" 0 "));
    }

    void appendingTheLineToItself()
    {
        QString line = QStringLiteral(" a ");
        // Appending " a " to itself gives " a " + "  " + "a " + "  ", that is " a   a   "; the
        // text is read through a view of the buffer the append grows.
        line.squeeze(); // no spare room: the append must reallocate under the view
        appendTokens(line, line);
        QCOMPARE(line, QStringLiteral(" a   a   "));

        // 1000 characters render to 2001; the view from index 500 covers the last 1501.
        QString longer = RenderLine(QString(1000, u'x'));
        longer.squeeze();
        // Appended tokens come with no leading blank, so the expected tail is the rendered slice
        // minus its first character.
        const QString expected = longer + RenderLine(QStringView(longer).sliced(500)).sliced(1);
        appendTokens(longer, QStringView(longer).sliced(500));
        QCOMPARE(longer, expected);
    }

    // No 16-bit length limit: everything past 32767 characters is rendered too.
    void rendersLongTextsInFull()
    {
        // 39,998 sevens, an ACK at index 20000 and a CR at the end.
        QString text(40000, u'7');
        text[39999] = QChar(13);
        text[20000] = QChar(6);
        const QString line = RenderLine(text);
        // One leading blank, two places for each seven, "ACK " and "CR ".
        QCOMPARE(line.size(), 1 + 2 * 39998 + 4 + 3);
        QVERIFY(line.endsWith(QStringLiteral("7 CR ")));
        // The ACK follows 20,000 sevens, which take 1 + 2 × 20000 places before it.
        QCOMPARE(line.mid(1 + 2 * 20000, 6), QStringLiteral("ACK 7 "));
    }

    void framesCommands_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("framed");

        QTest::newRow("button code") << QString() << "C00"
                                     << "C00\r";
        QTest::newRow("status query") << QString() << "CR0"
                                      << "CR0\r";
        QTest::newRow("empty code") << QString() << QString() << "\r";
        QTest::newRow("typed text with blanks") << QString() << "CR PRESSURE"
                                                << "CR PRESSURE\r";
        QTest::newRow("code holding a CR of its own") << QString() << "C8F\r"
                                                      << "C8F\r\r";
        QTest::newRow("prefix goes first") << "@01"
                                           << "C00"
                                           << "@01C00\r";
    }

    void framesCommands()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, code);
        QFETCH(QString, framed);
        // The frame is prefix, code and one CR, with nothing in the code changed: a code holding a
        // CR of its own still gets another.
        QCOMPARE(frameCommand(prefix, code), framed);
    }
};

// Expands to a main function without a GUI application object, since rendering and framing need no
// windows.
QTEST_GUILESS_MAIN(TestRender)
#include "test_render.moc"
