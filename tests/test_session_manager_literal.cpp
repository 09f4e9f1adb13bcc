// The reply-literal parser and writer used for session manager replies.
#include "client/connection/session_manager/reply_literal.h"

#include <QTest>

using namespace orben;

namespace {
// The parser keeps an integer's digits as text, so expected values are built from a string. That
// is how a number beyond 64 bits can still be compared.
LiteralItem S(const QString& s) { return {LiteralItem::Kind::String, s}; }
LiteralItem I(const QString& digits) { return {LiteralItem::Kind::Integer, digits}; }
using Entries = QList<LiteralEntry>;
} // namespace

// QTest stores column values in a QVariant, which needs this type registered. The macro has to
// stand outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(orben::LiteralItem)

class TestSessionManagerLiteral : public QObject {
    Q_OBJECT
private slots:
    // QTest runs a function ending in _data first, then calls the function of the same name once
    // per row. Column names and types must match the QFETCH lines there.
    void parsesValidReplies_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Entries>("expected");
        QTest::newRow("empty list") << "[]" << Entries{};
        // Blanks and newlines may stand around brackets and commas, and round and square entries
        // may be mixed in one reply.
        QTest::newRow("blanks everywhere") << " \n[ \t( 'a' , 1 ) ,\n[ \"b\" ] ] \n"
                                           << Entries{{S("a"), I("1")}, {S("b")}};
        // An empty entry still counts: this gives two entries without items, unlike "[]", which
        // gives no entry at all.
        QTest::newRow("empty entries") << "[(), []]" << Entries{{}, {}};
        QTest::newRow("users") << "[('alice', 'Alice Smith', '1001'), ['bob', '', '1002']]"
                               << Entries{{S("alice"), S("Alice Smith"), S("1001")}, {S("bob"), S(""), S("1002")}};
        QTest::newRow("one-item tuple") << "[('a',)]" << Entries{{S("a")}};
        QTest::newRow("trailing commas") << "[('a', 'b',), ['c',],]" << Entries{{S("a"), S("b")}, {S("c")}};
        // After C++ unescaping the parser sees \' and \" and a doubled backslash, and must return
        // each as the single character it stands for.
        QTest::newRow("quote escapes") << "[('O\\'Neill', \"say \\\"hi\\\"\", 'back\\\\slash')]"
                                       << Entries{{S("O'Neill"), S("say \"hi\""), S("back\\slash")}};
        QTest::newRow("other quote unescaped") << "[(\"it's\", 'a \"b\"')]" << Entries{{S("it's"), S("a \"b\"")}};
        QTest::newRow("control escapes") << "[('a\\nb\\tc\\rd')]" << Entries{{S("a\nb\tc\rd")}};
        // The length 4 is passed because the third character is NUL, which would otherwise end the
        // expected string after "Az". The last escape, \xe9, is the code point U+00E9, not a UTF-8
        // byte.
        QTest::newRow("hex escapes") << "[('\\x41\\x7a\\x00\\xe9')]"
                                     << Entries{{S(QString::fromUtf16(u"Az\u0000\u00e9", 4))}};
        // The eight-digit escape lies above U+FFFF, so it must become a surrogate pair, two QChars
        // in the QString.
        QTest::newRow("unicode escapes") << "[('\\u00fc\\U0001F600')]"
                                         << Entries{{S(QString::fromUtf8("\xc3\xbc\xf0\x9f\x98\x80"))}};
        QTest::newRow("raw non-ascii") << QString::fromUtf8("[('J\xc3\xbcrgen', '\xe6\x9d\x8e')]")
                                       << Entries{{S(QString::fromUtf8("J\xc3\xbcrgen")),
                                                   S(QString::fromUtf8("\xe6\x9d\x8e"))}};
        // A leading plus is dropped ("+7" becomes "7") while a minus stays part of the text.
        QTest::newRow("integers") << "[(0, -5, +7, 5901)]" << Entries{{I("0"), I("-5"), I("7"), I("5901")}};
        // Parsing must not depend on the value fitting a machine integer; the same digits are
        // refused later, in toInteger().
        QTest::newRow("huge integer") << "[(123456789012345678901234567890,)]"
                                      << Entries{{I("123456789012345678901234567890")}};
        QTest::newRow("brackets inside strings") << "[('[(,)]', \"]\")]" << Entries{{S("[(,)]"), S("]")}};
        // Quoted numbers stay strings and the bare 5903 becomes an Integer, so the kind follows
        // from the quoting and not from the content.
        QTest::newRow("display entry")
            << "[('1001', 'login01:3', '1920x1080', '10:42', '10.1.20.5', 5903, '1002', 'V')]"
            << Entries{{S("1001"), S("login01:3"), S("1920x1080"), S("10:42"), S("10.1.20.5"), I("5903"), S("1002"),
                        S("V")}};
    }
    void parsesValidReplies() {
        QFETCH(QString, text);
        QFETCH(Entries, expected);
        QCOMPARE(parse_reply_literal(text), expected);
    }

    void rejectsMalformedReplies_data() {
        QTest::addColumn<QString>("text");
        const char* rows[] = {
            "",
            "   ",
            "FAILED MAC",
            "ERROR",
            "{}",
            "()",
            "[",
            "]",
            "[(",
            "[('a']",
            "[('a')",
            "['a']",
            "[1]",
            "[[['a']]]",
            "[(('a',),)]",
            "[('a' 'b')]",
            "[('a',,'b')]",
            "[(,)]",
            "[,]",
            "[('a)]",
            "[(\"a')]",
            "[('a\\')]",
            "[('\\q')]",
            "[('\\x4')]",
            "[('\\xZZ')]",
            "[('\\x4g')]",
            "[('\\u00G1')]",
            "[('\\x\xd9\xa3\xd9\xa3')]", // Arabic-Indic digits
            "[('\\U0001F60 ')]",
            "[('\\ud800')]",
            "[('\\U00110000')]",
            "[('\\u12')]",
            "[('a\nb')]",
            "[] x",
            "[][]",
            "[(1e3,)]",
            "[(-,)]",
            "[(1.5,)]",
            "[(abc,)]",
            "[(None,)]",
            "[(u'a',)]",
            "[('a'",
            "[('a',",
            "[('a'\\)]",
            "\\",
            "'a'",
            "[(\"\\",
        };
        // The text doubles as the row name, so a failure shows which reply was accepted. It is
        // decoded as UTF-8 for the row with non-ASCII digits.
        for (const char* row : rows)
            QTest::newRow(row) << QString::fromUtf8(row);
    }
    void rejectsMalformedReplies() {
        QFETCH(QString, text);
        // Just ReplyLiteralError counts as a rejection; any other exception leaves the test
        // function and fails the run.
        try {
            const auto entries = parse_reply_literal(text);
            QFAIL(qPrintable(QStringLiteral("accepted, %1 entries").arg(entries.size())));
        } catch (const ReplyLiteralError& e) {
            QVERIFY(QByteArray(e.what()).contains(" at "));
        }
    }

    void writerRoundTrips_data() {
        QTest::addColumn<QStringList>("items");
        QTest::newRow("plain") << QStringList{"alice", "", "1001"};
        QTest::newRow("quotes") << QStringList{"O'Neill", "\"quoted\"", "'\"mixed'\""};
        // These catch a wrong order of escaping: a backslash added before a quote must not be
        // doubled afterwards, and two backslashes followed by n must not come back as a newline.
        QTest::newRow("backslashes") << QStringList{"\\", "a\\'b", "\\\\n"};
        // Characters 1 and 0x7f are included because they lack a short escape such as \n, \t or
        // \r.
        QTest::newRow("controls") << QStringList{"a\nb", "\t", "\r", QString(QChar(1)), QString(QChar(0x7f))};
        QTest::newRow("unicode") << QStringList{QString::fromUtf8("Ren\xc3\xa9\xf0\x9f\x98\x80")};
        QTest::newRow("punctuation") << QStringList{"[(", ",", ")]", " "};
    }
    void writerRoundTrips() {
        QFETCH(QStringList, items);
        // The same items are written twice so that the separator between entries is exercised too.
        const QString text = to_reply_literal({items, items});
        // The writer takes plain strings, so "1001" has to come back as a String item and not as
        // an Integer.
        LiteralEntry expected;
        for (const QString& s : items)
            expected << S(s);
        QCOMPARE(parse_reply_literal(text), (Entries{expected, expected}));
        // A raw newline inside quotes is something the parser refuses, so the writer has to escape
        // it.
        QVERIFY2(!text.contains(u'\n'), qPrintable(text));
    }

    void writerForm() {
        // Fixes the exact text: square brackets at both levels, single quotes, a comma and one
        // blank between items, and digits left in quotes.
        QCOMPARE(to_reply_literal({{"alice", "", "501"}}), QStringLiteral("[['alice', '', '501']]"));
        QCOMPARE(to_reply_literal({}), QStringLiteral("[]"));
        // Single quotes are kept even when the text holds one, which is then escaped instead of
        // switching to double quotes.
        QCOMPARE(quote_literal_string("it's\n"), QStringLiteral("'it\\'s\\n'"));
    }

    void itemAsInteger_data() {
        QTest::addColumn<LiteralItem>("item");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("value");
        QTest::newRow("integer") << I("5903") << true << qint64(5903);
        QTest::newRow("negative") << I("-5") << true << qint64(-5);
        // A number is usable whether or not the sender quoted it, so callers need not look at the
        // kind first.
        QTest::newRow("string of digits") << S("5903") << true << qint64(5903);
        QTest::newRow("string with blanks") << S(" 22 ") << true << qint64(22);
        QTest::newRow("word") << S("port") << false << qint64(0);
        QTest::newRow("empty string") << S("") << false << qint64(0);
        // The kind is Integer, but thirty digits exceed the qint64 maximum of 9223372036854775807,
        // so the result is empty rather than wrapped or clamped.
        QTest::newRow("too large") << I("123456789012345678901234567890") << false << qint64(0);
    }
    void itemAsInteger() {
        QFETCH(LiteralItem, item);
        QFETCH(bool, valid);
        QFETCH(qint64, value);
        const auto n = item.toInteger();
        // The optional is checked before it is dereferenced. In rows that are not valid, the value
        // 0 is a filler and is not compared.
        QCOMPARE(n.has_value(), valid);
        if (valid)
            QCOMPARE(*n, value);
    }
};

QTEST_GUILESS_MAIN(TestSessionManagerLiteral)
#include "test_session_manager_literal.moc"
