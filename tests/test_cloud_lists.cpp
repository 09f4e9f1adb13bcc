// Reading the OpenStack client's CSV lists and the controller's console list.
#include "client/cloud/csv.h"
#include "client/cloud/lists.h"

#include <QTest>

using namespace orben;

// Test tables keep their values as meta types, so both types are declared here at global scope,
// ahead of the addColumn and QFETCH calls that use them.
Q_DECLARE_METATYPE(QList<orben::CloudInstance>)
Q_DECLARE_METATYPE(std::optional<orben::ConsoleTarget>)

namespace {
// Drops the quoted flag so that a record can be compared with a plain list of strings.
// csvTellsQuotedFields() checks the flag by itself.
QStringList values(const CsvRecord& r) {
    QStringList out;
    for (const CsvField& f : r)
        out << f.value;
    return out;
}
} // namespace

// Feeds text to the parsing functions and compares what they return, with no process started and
// no connection made. The tests follow the data from raw CSV through the refusal check to projects
// and instances, then to the console line of one instance, its target and the URI. Slots ending in
// _data hold the tables.
class TestCloudLists : public QObject {
    Q_OBJECT
private slots:
    void csv_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QStringList>>("records");
        QTest::newRow("plain") << "a,b\nc,d\n" << QList<QStringList>{{"a", "b"}, {"c", "d"}};
        // The quoted comma belongs to the field, so this gives two fields and not three. The
        // record also counts without a final line break.
        QTest::newRow("quoted comma") << "\"x, y\",z" << QList<QStringList>{{"x, y", "z"}};
        QTest::newRow("doubled quote") << "\"say \"\"hi\"\"\",2" << QList<QStringList>{{"say \"hi\"", "2"}};
        // The carriage return is not left on the last field. Records may differ in length, here
        // two fields and then one.
        QTest::newRow("crlf") << "a,b\r\nc\r\n" << QList<QStringList>{{"a", "b"}, {"c"}};
        // A line break inside quotes does not end the record, so the text cannot be cut into lines
        // before the quotes are read.
        QTest::newRow("break inside quotes") << "\"l1\nl2\",x" << QList<QStringList>{{"l1\nl2", "x"}};
        // Two commas separate three fields, all of them empty, and the line still counts as a
        // record.
        QTest::newRow("empty fields") << ",,\n" << QList<QStringList>{{"", "", ""}};
        // A quote that is never closed runs to the end of the text and still yields its field
        // instead of an error.
        QTest::newRow("open quote") << "\"abc" << QList<QStringList>{{"abc"}};
        // No text gives no record, as opposed to one record with an empty field.
        QTest::newRow("empty") << "" << QList<QStringList>{};
    }
    void csv() {
        QFETCH(QString, text);
        QFETCH(QList<QStringList>, records);
        QList<QStringList> got;
        for (const CsvRecord& r : read_csv(text))
            got << values(r);
        QCOMPARE(got, records);
    }

    // The parsed value is the same with and without quotes, so the flag is the only trace of them.
    // It matters because the instance ids expected further down keep their quotes.
    void csvTellsQuotedFields() {
        const auto records = read_csv("\"a\",b");
        QCOMPARE(records.size(), 1);
        QVERIFY(records[0][0].quoted);
        QVERIFY(!records[0][1].quoted);
    }

    // A refusal only when no list came: an empty list (the header alone) is an answer.
    void listingRefusal_data() {
        // The rows fix an order of sources. With status 0 and some output there is no refusal;
        // otherwise the text comes from the last line of stderr, then from stdout, then from the
        // status itself.
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("refusal"); // empty: none
        const QString header = "\"ID\",\"Name\"";
        const QString refused = "The request you have made requires authentication. (HTTP 401)";
        QTest::newRow("rows") << header + "\n\"1\",\"p\""
                              << "" << 0 << "";
        QTest::newRow("empty list") << header << "" << 0 << "";
        // Text on stderr alone is no refusal: the status is 0 and a list came.
        QTest::newRow("warning beside a list") << header << "a warning" << 0 << "";
        QTest::newRow("identity refuses") << "" << refused << 1 << refused;
        // The final line break does not count as an empty last line, so the second message is
        // reported and the first is dropped.
        QTest::newRow("last line of stderr")
            << ""
            << "Failed to discover available identity versions.\nUnable to establish connection to "
               "http://192.168.101.182:5000/v3/auth/tokens: Connection refused\n"
            << 1 << "Unable to establish connection to http://192.168.101.182:5000/v3/auth/tokens: Connection refused";
        // A failed status outweighs the header on stdout, so a list cut short is not taken for an
        // empty one.
        QTest::newRow("header but failed") << header << refused << 1 << refused;
        QTest::newRow("error on stdout") << "Could not find project: x"
                                         << "" << 1 << "Could not find project: x";
        QTest::newRow("silent failure") << ""
                                        << "" << 2 << "openstack ended with exit status 2";
        // The value -1 stands for a program that left no exit status, and gets its own wording
        // instead of being printed as a number.
        QTest::newRow("no status") << ""
                                   << "" << -1 << "openstack ended without an exit status";
        // Success without even a header is refused too, since an empty list would have printed
        // one.
        QTest::newRow("nothing at all") << ""
                                        << "" << 0 << "openstack printed nothing";
    }
    void listingRefusal() {
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(int, status);
        QFETCH(QString, refusal);
        const std::optional<QString> got = listing_refusal(out, err, status);
        QCOMPARE(got.value_or(QString()), refusal);
        // Checked apart from the text, because a refusal with an empty text would pass the
        // comparison above as if there were none.
        QCOMPARE(got.has_value(), !refusal.isEmpty());
    }

    void projects_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("names");
        // The header is left out, the order is kept, and the blanks at the end of "chem lab" are
        // cut although they stand inside the quotes.
        QTest::newRow("two") << "\"ID\",\"Name\"\n\"0a1\",\"physics\"\n\"0b2\",\"chem lab  \"\n"
                             << QStringList{"physics", "chem lab"};
        QTest::newRow("header only") << "\"ID\",\"Name\"\n" << QStringList{};
        QTest::newRow("nothing") << "" << QStringList{};
        QTest::newRow("surrounding blanks") << "\n  \"ID\",\"Name\"\n\"1\",\"p\"  \n\n" << QStringList{"p"};
        QTest::newRow("comma in name") << "\"ID\",\"Name\"\n\"1\",\"a, b\"\n" << QStringList{"a, b"};
        // The first row has an id but no name and is passed over; the row after it is still read.
        QTest::newRow("short line skipped") << "\"ID\",\"Name\"\n\"1\"\n\"2\",\"q\"\n" << QStringList{"q"};
    }
    void projects() {
        QFETCH(QString, output);
        QFETCH(QStringList, names);
        QCOMPARE(parse_project_list(output), names);
    }

    // An expected instance lists name, status and id, while the CSV has the id first. The id keeps
    // its quotes when the output had them.
    void instances_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QList<CloudInstance>>("expected");
        const QString header = "\"ID\",\"Name\",\"Status\",\"Networks\",\"Image\",\"Flavor\"\n";
        // The comma between the two addresses is inside quotes, so it does not shift the columns.
        // Networks, image and flavor do not appear in the result.
        QTest::newRow("networks with commas") << header + "\"6f1c\",\"web-1\",\"ACTIVE\",\"net=10.0.0.5, 192.168.1.3; "
                                                          "ext=172.16.0.9\",\"debian\",\"m1.small\"\n"
                                              << QList<CloudInstance>{{"web-1", "ACTIVE", "\"6f1c\""}};
        QTest::newRow("two rows in order")
            << header + "\"b\",\"second\",\"SHUTOFF\",\"\",\"\",\"\"\n\"a\",\"first\",\"ACTIVE\",\"\",\"\",\"\"\n"
            << QList<CloudInstance>{{"second", "SHUTOFF", "\"b\""}, {"first", "ACTIVE", "\"a\""}};
        // Three fields are enough even though the header names six, and an id written without
        // quotes stays without them.
        QTest::newRow("unquoted id") << header + "abc,vm,ACTIVE\n" << QList<CloudInstance>{{"vm", "ACTIVE", "abc"}};
        QTest::newRow("header only") << header << QList<CloudInstance>{};
        QTest::newRow("short line skipped") << header + "\"x\",\"y\"\n" << QList<CloudInstance>{};
    }
    void instances() {
        QFETCH(QString, output);
        QFETCH(QList<CloudInstance>, expected);
        QCOMPARE(parse_instance_list(output), expected);
    }

    // A console line reads node, id, port field. An empty node in the table means that no line may
    // be found.
    void consoleLine_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("portField");
        QTest::newRow("match") << "3,other,x:y:5900\n7,abc,spice:0.0.0.0:5901\n"
                               << "abc"
                               << "7"
                               << "spice:0.0.0.0:5901";
        QTest::newRow("first match counts") << "7,abc,a:b:5901\n9,abc,a:b:5999\n"
                                            << "abc"
                                            << "7"
                                            << "a:b:5901";
        // The first line has no port field, the second has only two parts in it, and the third
        // ends in a port that is no number. Each is skipped although its id matches, and the
        // search goes on to node 9.
        QTest::newRow("bad line before match skipped") << "7,abc\n7,abc,a:b\n8,abc,a:b:x\n9,abc,a:b:6000"
                                                       << "abc"
                                                       << "9"
                                                       << "a:b:6000";
        QTest::newRow("node not a number") << "7.evil,abc,a:b:5901\n"
                                           << "abc"
                                           << ""
                                           << "";
        // The node becomes the last number of the host address in parse_portinfo(), where 255 is
        // the highest possible value.
        QTest::newRow("node out of range") << "256,abc,a:b:5901\n"
                                           << "abc"
                                           << ""
                                           << "";
        // A longer id does not match, and neither does the same id in quotes: here quotes are part
        // of the text. The id must be passed just as the console list spells it.
        QTest::newRow("id must match exactly") << "7,abcd,a:b:5901\n7,\"abc\",a:b:5901\n"
                                               << "abc"
                                               << ""
                                               << "";
        QTest::newRow("absent") << "7,zzz,a:b:5901\n"
                                << "abc"
                                << ""
                                << "";
        QTest::newRow("empty list") << ""
                                    << "abc"
                                    << ""
                                    << "";
        QTest::newRow("crlf lines") << "7,abc,a:b:5901\r\n"
                                    << "abc"
                                    << "7"
                                    << "a:b:5901";
    }
    void consoleLine() {
        QFETCH(QString, list);
        QFETCH(QString, id);
        QFETCH(QString, node);
        QFETCH(QString, portField);
        const auto line = find_console_line(list, id);
        QCOMPARE(line.has_value(), !node.isEmpty());
        // Guards the access to the optional. The extra parentheses below keep the comma inside the
        // braces from splitting the macro's arguments.
        if (line)
            QCOMPARE(*line, (ConsoleLine{node, portField}));
    }

    void portinfo_data() {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("field");
        QTest::addColumn<std::optional<ConsoleTarget>>("expected");
        // The host is built from the node number and the port is the last part, 5901. The address
        // inside the field does not reach the result, and 40000 is the local port passed in by
        // portinfo().
        QTest::newRow("node 7") << "7"
                                << "spice:0.0.0.0:5901" << std::optional(ConsoleTarget{40000, "192.168.101.7", 5901});
        QTest::newRow("two parts") << "7"
                                   << "0.0.0.0:5901" << std::optional<ConsoleTarget>();
        QTest::newRow("four parts") << "7"
                                    << "a:b:c:5901" << std::optional<ConsoleTarget>();
        QTest::newRow("port not a number") << "7"
                                           << "a:b:59x1" << std::optional<ConsoleTarget>();
        QTest::newRow("port zero") << "7"
                                   << "a:b:0" << std::optional<ConsoleTarget>();
        // One above 65535, the highest port there is; the row before it covers the lower end.
        QTest::newRow("port too big") << "7"
                                      << "a:b:65536" << std::optional<ConsoleTarget>();
        QTest::newRow("negative port") << "7"
                                       << "a:b:-1" << std::optional<ConsoleTarget>();
        // The node must be a number as a whole: the trailing blank is not trimmed but makes the
        // input invalid.
        QTest::newRow("node with text") << "7 "
                                        << "a:b:5901" << std::optional<ConsoleTarget>();
    }
    void portinfo() {
        QFETCH(QString, node);
        QFETCH(QString, field);
        QFETCH(std::optional<ConsoleTarget>, expected);
        // The local port is the same for all rows and has to agree with the 40000 in the expected
        // target above.
        QCOMPARE(parse_portinfo(node, field, 40000), expected);
    }

    void uri() { QCOMPARE(spice_uri(41234), QString("spice://127.0.0.1:41234")); }
};

// Starts only a core application, so these tests run without a display.
QTEST_GUILESS_MAIN(TestCloudLists)
#include "test_cloud_lists.moc"
