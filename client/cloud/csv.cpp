#include "client/cloud/csv.h"

namespace orben {
namespace {

// Reader state for one pass over the text.
class CsvReader {
public:
    explicit CsvReader(const QString& text) : m_text(text) {}

    QList<CsvRecord> read() {
        while (m_pos < m_text.size())
            m_records << readRecord();
        return m_records;
    }

private:
    CsvRecord readRecord() {
        CsvRecord record;
        for (;;) {
            record << readField();
            if (m_pos >= m_text.size())
                return record;
            const QChar c = m_text.at(m_pos++);
            if (c == u',')
                continue;
            // A line break ends the record; "\r\n" counts as one.
            if (c == u'\r' && m_pos < m_text.size() && m_text.at(m_pos) == u'\n')
                ++m_pos;
            return record;
        }
    }

    // Reads up to (not including) the next separator or line break outside quotes.
    CsvField readField() {
        CsvField field;
        if (m_pos < m_text.size() && m_text.at(m_pos) == u'"') {
            field.quoted = true;
            ++m_pos;
            readQuoted(field.value);
        }
        // Text after a closing quote (or an unquoted field) runs to the separator.
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            if (c == u',' || c == u'\n' || c == u'\r')
                break;
            field.value += c;
            ++m_pos;
        }
        return field;
    }

    void readQuoted(QString& out) {
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos++);
            if (c != u'"') {
                out += c;
                continue;
            }
            if (m_pos < m_text.size() && m_text.at(m_pos) == u'"') {
                out += u'"';
                ++m_pos;
                continue;
            }
            return; // closing quote
        }
    }

    const QString& m_text;
    qsizetype m_pos = 0;
    QList<CsvRecord> m_records;
};

} // namespace

QList<CsvRecord> read_csv(const QString& text) { return CsvReader(text).read(); }

} // namespace orben
