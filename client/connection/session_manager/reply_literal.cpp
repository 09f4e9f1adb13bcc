#include "client/connection/session_manager/reply_literal.h"

#include "client/connection/session_manager/hex_digit.h"

#include <string>

namespace orben {
namespace {

// A cursor over the reply. Every read checks the end first, so no input can read past it.
class Parser {
public:
    // Keeps a reference to the text, not a copy, so the text must outlive the parser.
    explicit Parser(const QString& text) : m_text(text) {}

    QList<LiteralEntry> reply() {
        skipBlanks();
        expect(u'[', "the reply must begin with '['");
        QList<LiteralEntry> entries;
        sequence(u']', [&] { entries.append(entry()); });
        skipBlanks();
        // A second value after the list, as in "[] []", is refused and not ignored.
        if (!atEnd())
            fail("unexpected text after the closing ']'");
        return entries;
    }

private:
    LiteralEntry entry() {
        const QChar open = peek();
        if (open != u'[' && open != u'(')
            fail("an entry must be a list '[...]' or a tuple '(...)'");
        ++m_pos;
        LiteralEntry items;
        sequence(open == u'[' ? u']' : u')', [&] { items.append(item()); });
        return items;
    }

    // Elements separated by commas up to `close`; empty and trailing-comma forms allowed.
    template <class Element>
    void sequence(char16_t close, Element element) {
        skipBlanks();
        if (take(close))
            return;
        // With "('x',)" the item is read, the comma is taken, and the ')' found next ends the
        // list. A lone comma, as in "[,]", fails, because element() is called on it.
        for (;;) {
            element();
            skipBlanks();
            if (take(close))
                return;
            expect(u',', close == u']' ? "expected ',' or ']'" : "expected ',' or ')'");
            skipBlanks();
            if (take(close))
                return;
        }
    }

    LiteralItem item() {
        const QChar c = peek();
        if (c == u'\'' || c == u'"')
            return {LiteralItem::Kind::String, string()};
        if (c == u'-' || c == u'+' || isDigit(c))
            return {LiteralItem::Kind::Integer, integer()};
        if (c == u'[' || c == u'(')
            fail("an item must be a string or an integer, not a nested list");
        fail("expected a quoted string or an integer");
    }

    // Keeps a minus and drops a plus: "+7" gives "7" and "-7" gives "-7". No range is checked
    // here; toInteger() does that.
    QString integer() {
        QString digits;
        if (peek() == u'-')
            digits.append(u'-');
        if (peek() == u'-' || peek() == u'+')
            ++m_pos;
        // Marks where the digits start; if m_pos has not moved past it, there was a sign and
        // nothing else.
        const qsizetype first = m_pos;
        while (!atEnd() && isDigit(m_text[m_pos]))
            digits.append(m_text[m_pos++]);
        if (m_pos == first)
            fail("a sign must be followed by decimal digits");
        return digits;
    }

    // Called with the cursor on the opening quote, which also decides the closing one: between
    // double quotes a single quote is plain text, and the other way round.
    QString string() {
        const QChar quote = m_text[m_pos++];
        QString out;
        for (;;) {
            if (atEnd())
                fail("unterminated string");
            const QChar c = m_text[m_pos++];
            if (c == quote)
                return out;
            if (c == u'\n' || c == u'\r')
                fail("line break inside a string");
            if (c == u'\\')
                escape(out);
            else
                out.append(c);
        }
    }

    void escape(QString& out) {
        if (atEnd())
            fail("unterminated string");
        const QChar c = m_text[m_pos++];
        switch (c.unicode()) {
        case u'\\':
            out.append(u'\\');
            return;
        case u'\'':
            out.append(u'\'');
            return;
        case u'"':
            out.append(u'"');
            return;
        case u'n':
            out.append(u'\n');
            return;
        case u't':
            out.append(u'\t');
            return;
        case u'r':
            out.append(u'\r');
            return;
        case u'x':
            appendCodePoint(out, hexDigits(2));
            return;
        case u'u':
            appendCodePoint(out, hexDigits(4));
            return;
        case u'U':
            appendCodePoint(out, hexDigits(8));
            return;
        default:
            // Steps back so that the position in the error is that of the unknown letter, not of
            // the character after it.
            --m_pos;
            fail("unknown escape sequence");
        }
    }

    char32_t hexDigits(int count) {
        char32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (atEnd())
                fail("unterminated string");
            const std::optional<int> digit = hex_digit_value(m_text[m_pos]);
            if (!digit)
                fail("bad hexadecimal digit in an escape");
            value = value * 16 + char32_t(*digit);
            ++m_pos;
        }
        return value;
    }

    void appendCodePoint(QString& out, char32_t cp) {
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            fail("escape names no character");
        out.append(QString::fromUcs4(&cp, 1));
    }

    static bool isDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }
    static bool isBlank(QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
    }

    bool atEnd() const { return m_pos >= m_text.size(); }
    // At the end of the text this gives the null character, which equals no bracket, comma, quote,
    // sign or digit, so callers can compare without an end check of their own.
    QChar peek() const { return atEnd() ? QChar() : m_text[m_pos]; }
    void skipBlanks() {
        while (!atEnd() && isBlank(m_text[m_pos]))
            ++m_pos;
    }
    bool take(char16_t c) {
        if (peek() != QChar(c))
            return false;
        ++m_pos;
        return true;
    }
    void expect(char16_t c, const char* why) {
        if (!take(c))
            fail(why);
    }
    [[noreturn]] void fail(const char* why) const {
        const std::string where = atEnd() ? std::string("end of text") : "position " + std::to_string(m_pos);
        throw ReplyLiteralError(std::string(why) + " at " + where);
    }

    const QString& m_text;
    qsizetype m_pos = 0;
};

// Pads with zeros because the parser reads a fixed number of digits: code 0x07 becomes \x07.
QString hexEscape(char32_t cp) {
    if (cp <= 0xFF)
        return QStringLiteral("\\x%1").arg(uint(cp), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u%1").arg(uint(cp), 4, 16, QLatin1Char('0'));
}

} // namespace

// The strings ' 42 ' and '+42' give 42; 'abc', an empty string and 9223372036854775808, one past
// the largest qint64, give nothing. An integer item has already lost its plus in the parser.
std::optional<qint64> LiteralItem::toInteger() const {
    QString digits = text.trimmed();
    if (kind == Kind::String && digits.startsWith(u'+'))
        digits.remove(0, 1);
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

QList<LiteralEntry> parse_reply_literal(const QString& text) { return Parser(text).reply(); }

// Line breaks must be escaped, since the parser refuses raw ones. A double quote passes unchanged
// because the item is delimited by single quotes.
QString quote_literal_string(const QString& s) {
    QString out = QStringLiteral("'");
    for (const QChar c : s) {
        switch (c.unicode()) {
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\'':
            out += QLatin1String("\\'");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                out += hexEscape(c.unicode());
            else
                out += c;
        }
    }
    out += u'\'';
    return out;
}

// No entries give "[]" and one entry without items gives "[[]]"; the parser accepts both.
QString to_reply_literal(const QList<QStringList>& entries) {
    QStringList written;
    for (const QStringList& entry : entries) {
        QStringList items;
        for (const QString& item : entry)
            items << quote_literal_string(item);
        written << u'[' + items.join(QStringLiteral(", ")) + u']';
    }
    return u'[' + written.join(QStringLiteral(", ")) + u']';
}

} // namespace orben
