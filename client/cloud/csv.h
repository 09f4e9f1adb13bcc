#pragma once
// A CSV reader for the OpenStack command-line client's "-f csv" output: comma-separated
// fields, fields optionally enclosed in double quotes, a doubled quote inside a quoted field
// standing for one quote, line breaks inside quoted fields kept. A real reader (rather than a
// split at every comma) keeps columns apart when a later column such as the network list
// holds commas.
#include <QList>
#include <QString>

namespace orben {

struct CsvField {
    QString value;       // the field's text, quotes removed and "" read as "
    bool quoted = false; // whether the field was enclosed in double quotes
};

using CsvRecord = QList<CsvField>;

// Reads every record of text. Records end at "\n", "\r\n" or "\r" outside quotes; an empty
// line is a record of one empty field. A quote left open runs to the end of the text.
QList<CsvRecord> read_csv(const QString& text);

} // namespace orben
