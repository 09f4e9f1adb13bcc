#pragma once
// Parsers for what the login host's VNC tools print: the process table (`ps auxnww`, whose
// first column is the numeric uid), vncserver's start-up report on standard error and
// vncpasswd's one-time password line. They accept any input: anything they cannot read is
// reported as such, never guessed.
#include <QString>
#include <QStringList>

#include <optional>

namespace orben {

// One Xvnc process as the process table shows it.
struct XvncProcess {
    QString uid;      // first column
    QString display;  // the desktop's name on the command line, e.g. login01:3
    QString geometry; // the value after -geometry
    QString created;  // the ninth column (START); empty when the line is shorter
    int port = 0;     // the value after -rfbport
};

enum class XvncLineError {
    NONE,
    MISSING_FIELDS, // no -rfbport or -geometry value, or the port is not a port number
    NO_DISPLAY,     // no field of the form login<...>:<digits>
};

struct XvncLine {
    std::optional<XvncProcess> process;
    XvncLineError error = XvncLineError::NONE;
};

// Splits text at runs of white space, dropping empty pieces.
QStringList whitespace_fields(const QString& text);

// The lines of a process listing whose first field is exactly uid.
QStringList process_lines_of_uid(const QString& listing, const QString& uid);

// Parses one process-table line of an Xvnc process.
XvncLine parse_xvnc_line(const QString& line);

// True for a field that names a desktop: begins with "login", has exactly one colon and
// one or more digits, and nothing else, after it.
bool is_desktop_name(const QString& field);

// The port after the first "-rfbport" field of a listing; 0 when there is none or it is
// not a port number.
int rfbport_from_listing(const QString& listing);

// What vncserver reported while starting a desktop.
struct VncServerReport {
    QString display; // e.g. login01:3; empty when no line named it
    QString otp;     // the full-control one-time password; empty when none was printed
};

// Reads one line of vncserver's standard error into the report; a later line that names a
// display or password replaces what an earlier one gave.
void read_vncserver_line(const QString& line, VncServerReport& report);
VncServerReport parse_vncserver_output(const QStringList& lines);

// True for any line that carries a one-time password (full-control or view-only), so that
// callers can log every other line and never these.
bool carries_one_time_password(const QString& line);

// The display number of a desktop name: everything after the first colon; empty without one.
QString display_number(const QString& display);

// The password of vncpasswd -o's line "Full control one-time password: <otp>"; nothing for
// any other line or an empty password.
std::optional<QString> otp_from_vncpasswd_line(const QString& line);
// The password from the first line that has one.
std::optional<QString> otp_from_vncpasswd_output(const QStringList& lines);

} // namespace orben
