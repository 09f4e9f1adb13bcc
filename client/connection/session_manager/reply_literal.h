#pragma once
// The list literals a session manager replies with, e.g.
//   [('alice', 'Alice O\'Neill', '1001'), ['bob', "", '1002', 7]]
// An outer list of entries; each entry a list or tuple of items; each item a string in
// single or double quotes or a decimal integer. Inside strings: \\ \' \" \n \t \r \xHH
// \uXXXX \UXXXXXXXX. White space may surround every punctuation mark, and a trailing comma
// before a closing bracket is allowed (a one-item tuple is written "('x',)").
//
// The parser is hand-written because no library reads this notation; it takes any input
// (a reply comes from the network) and either returns the value or throws
// ReplyLiteralError with the position and the reason, never anything worse.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace orben {

class ReplyLiteralError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One item of an entry: a string or an integer. Integers keep their decimal text, so that
// a number too large for 64 bits is still read (and compared as text like every uid).
struct LiteralItem {
    enum class Kind { String, Integer };
    Kind kind = Kind::String;
    QString text; // the string's characters, or the integer's decimal digits with its sign

    // The item as text: the string itself, or the integer's decimal form.
    const QString& toText() const { return text; }
    // The item as an integer: an integer item, or a string holding a decimal integer;
    // nothing when it is neither or does not fit 64 bits.
    std::optional<qint64> toInteger() const;

    bool operator==(const LiteralItem&) const = default;
};

using LiteralEntry = QList<LiteralItem>;

// Parses a whole reply: surrounding white space is allowed, anything else after the
// closing bracket is an error.
QList<LiteralEntry> parse_reply_literal(const QString& text);

// Writes entries of strings as a list literal that parse_reply_literal reads back
// unchanged, e.g. [['alice', '', '1001']]. Used for log lines about replaced replies.
QString to_reply_literal(const QList<QStringList>& entries);

// A string item quoted the way parse_reply_literal reads it back.
QString quote_literal_string(const QString& s);

} // namespace orben
