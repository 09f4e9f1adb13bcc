#pragma once
// Reading what the cloud side prints: the OpenStack client's project and server lists, and
// the controller's console list. Plain functions, so they are tested without a cloud.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orben {

// One row of the instance list as the cloud window shows it.
struct CloudInstance {
    QString name;
    QString state;
    // The ID as the OpenStack client printed it: a quoted ID keeps its quotes (the cloud
    // window removes them before the console lookup).
    QString id;
    bool operator==(const CloudInstance&) const = default;
};

// "openstack project list -f csv": the Name column (the second) of every line after the
// header, white space trimmed at its end. Lines without a second column are skipped.
QStringList parse_project_list(const QString& output);

// Why an OpenStack listing gave no list, in the client's own words; nothing when it answered
// with a list (exit status 0 and a CSV header line, with or without rows after it), so that
// an empty list is told apart from a refusal. The words are the last line of standard error,
// else the last line of standard output (the client's error text ends its output, after any
// warnings), else "openstack ended with exit status N" ("... without an exit status", "openstack printed
// nothing" for status 0).
std::optional<QString> listing_refusal(const QString& out, const QString& err, int exit_status);

// "openstack server list -f csv": ID, Name and Status (the first three columns) of every
// line after the header. Commas inside quoted later columns (the network list) do not shift
// the columns. Lines with fewer than three columns are skipped.
QList<CloudInstance> parse_instance_list(const QString& output);

// Where an instance's console listens, and the local port chosen for its forward.
struct ConsoleTarget {
    int local_port = 0;
    QString node_address; // "192.168.101." followed by the node number
    int remote_port = 0;
    bool operator==(const ConsoleTarget&) const = default;
};

// The node number and port field of the console list's first line whose instance ID equals
// id exactly. Each line is "node,ID,port field"; the port field is "a:b:console port".
// Lines that are not of that form (wrong number of fields, a node that is not a number from
// 0 to 255, a port that is not a number from 1 to 65535) are skipped, so the values handed
// on can neither name another host nor carry anything but digits.
struct ConsoleLine {
    QString node;
    QString port_field;
    bool operator==(const ConsoleLine&) const = default;
};
std::optional<ConsoleLine> find_console_line(const QString& console_list, const QString& id);

// The console port (third colon-separated part of the port field) with the node's address
// and the given local port; nothing for a field that is not "a:b:port" with a valid port, or
// a node that is not a number from 0 to 255.
std::optional<ConsoleTarget> parse_portinfo(const QString& node, const QString& port_field, int local_port);

// "spice://127.0.0.1:" followed by the local port.
QString spice_uri(int local_port);

} // namespace orben
