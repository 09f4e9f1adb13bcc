#include "client/cloud/lists.h"

#include "client/cloud/csv.h"
#include "client/logging.h"

namespace orben {
namespace {

QString trimmed_end(QString s) {
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1).isSpace())
        --n;
    s.truncate(n);
    return s;
}

// The records after the header line; the whole output is trimmed first, as the client
// prints its output with surrounding blank lines at times.
QList<CsvRecord> data_records(const QString& output) {
    QList<CsvRecord> records = read_csv(output.trimmed());
    if (!records.isEmpty())
        records.removeFirst();
    return records;
}

// A decimal number from lo to hi with nothing else around it.
std::optional<int> number_in(const QString& text, int lo, int hi) {
    // Five digits are enough for 65535 and keep toInt far from overflow. Signs and spaces fail the
    // digit test below, but leading zeros pass, so "007" gives 7.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const int value = text.toInt();
    if (value < lo || value > hi)
        return std::nullopt;
    return value;
}

} // namespace

QStringList parse_project_list(const QString& output) {
    QStringList names;
    for (const CsvRecord& r : data_records(output))
        if (r.size() >= 2)
            names << trimmed_end(r.at(1).value);
    return names;
}

std::optional<QString> listing_refusal(const QString& out, const QString& err, int exit_status) {
    const bool answered = exit_status == 0 && !out.trimmed().isEmpty();
    if (answered)
        return std::nullopt;
    for (const QString& text : {err, out}) {
        const QStringList lines = text.trimmed().split(u'\n', Qt::SkipEmptyParts);
        if (!lines.isEmpty())
            return lines.last().trimmed();
    }
    if (exit_status == 0)
        return QStringLiteral("openstack printed nothing");
    if (exit_status < 0)
        return QStringLiteral("openstack ended without an exit status");
    return QStringLiteral("openstack ended with exit status %1").arg(exit_status);
}

QList<CloudInstance> parse_instance_list(const QString& output) {
    QList<CloudInstance> instances;
    for (const CsvRecord& r : data_records(output)) {
        if (r.size() < 3)
            continue;
        const CsvField& id = r.at(0);
        // The CSV reader has removed the quotes, so its flag decides whether to put them back.
        const QString id_text = id.quoted ? u'"' + id.value + u'"' : id.value;
        instances << CloudInstance{r.at(1).value, r.at(2).value, id_text};
    }
    return instances;
}

std::optional<ConsoleLine> find_console_line(const QString& console_list, const QString& id) {
    const QStringList lines = console_list.split(u'\n');
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        const QStringList fields = line.split(u',');
        if (fields.size() != 3)
            continue;
        get_logger(QStringLiteral("spice")).debug(QStringLiteral("Compare: %1  ?  %2").arg(id, fields.at(1)));
        if (fields.at(1) != id)
            continue;
        // Only validity matters here, so the local port is given as 0. A bad line is passed over,
        // and a later one with the same ID can still match.
        if (!parse_portinfo(fields.at(0), fields.at(2), 0))
            continue;
        return ConsoleLine{fields.at(0), fields.at(2)};
    }
    return std::nullopt;
}

std::optional<ConsoleTarget> parse_portinfo(const QString& node, const QString& port_field, int local_port) {
    const QStringList parts = port_field.split(u':');
    if (parts.size() != 3)
        return std::nullopt;
    const auto node_number = number_in(node, 0, 255);
    const auto port = number_in(parts.at(2), 1, 65535);
    if (!node_number || !port)
        return std::nullopt;
    return ConsoleTarget{local_port, QStringLiteral("192.168.101.") + QString::number(*node_number), *port};
}

QString spice_uri(int local_port) { return QStringLiteral("spice://127.0.0.1:") + QString::number(local_port); }

} // namespace orben
