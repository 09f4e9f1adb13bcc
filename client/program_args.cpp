/*
 * Turns a platform and plain values into program names and argument lists, without starting
 * anything. terminal_call is where most helpers meet: its Linux branch extends a prefix as
 * linux_terminal_prefix builds it, and its macOS branch nests a shell command inside an
 * AppleScript string. Each layer that will parse the text again gets its own quoting, applied from
 * the inside out.
 */
#include "client/program_args.h"

#include <stdexcept>

namespace orben {

QString viewer_file_name(Platform platform) {
    switch (platform) {
    case Platform::WINDOWS:
        return QStringLiteral("vncviewer_MIRVA.exe");
    case Platform::MACOS:
        return QStringLiteral("vncviewer_MIRVA.sh");
    case Platform::LINUX:
    case Platform::OTHER:
        break;
    }
    return QStringLiteral("vncviewer_MIRVA");
}

std::optional<QStringList> viewer_arguments(Platform platform, int port) {
    const QString target = QStringLiteral("127.0.0.1::") + QString::number(port);
    switch (platform) {
    case Platform::LINUX:
        return QStringList{QStringLiteral("-highqual"), QStringLiteral("-autopass"), target};
    case Platform::MACOS:
        return QStringList{QStringLiteral("-autopass"), target};
    // The Windows viewer reads the password from standard input as well ("/autopass").
    case Platform::WINDOWS:
        return QStringList{target, QStringLiteral("/span"), QStringLiteral("primary"), QStringLiteral("/autopass")};
    case Platform::OTHER:
        break;
    }
    return std::nullopt;
}

bool viewer_start_waits(Platform platform) { return platform == Platform::WINDOWS; }

QString shell_quote(const QString& text) {
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so each one closes the quoted text, adds an
    // escaped quote and opens it again.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString applescript_string(const QString& text) {
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += QLatin1Char('"');
    // One pass over the source characters, so the backslashes added here are not escaped a second
    // time: a"b becomes "a\"b".
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

// The first element is the program and the second its option that introduces the command to run;
// terminal_call relies on that order.
std::optional<QStringList> linux_terminal_prefix(const QString& gnome_terminal_path, const QString& xterm_path) {
    if (!gnome_terminal_path.isEmpty())
        return QStringList{gnome_terminal_path, QStringLiteral("--")};
    if (!xterm_path.isEmpty())
        return QStringList{xterm_path, QStringLiteral("-e")};
    return std::nullopt;
}

QStringList ssh_known_hosts_options(const QString& known_hosts_file) {
    if (known_hosts_file.isEmpty())
        return {};
    // ssh splits this option's value at blanks (it takes a list of files) unless quoted.
    QString path = known_hosts_file;
    // Backslashes are doubled first; the other way round, those put before double quotes would be
    // doubled too.
    path.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return {QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=\"%1\"").arg(path), QStringLiteral("-o"),
            QStringLiteral("StrictHostKeyChecking=yes")};
}

QString macos_terminal_shell_command(const TerminalRequest& r) {
    QString options;
    // The option's value contains double quotes meant for ssh itself, so the shell quoting around
    // it must carry them through unchanged.
    for (const QString& option : ssh_known_hosts_options(r.known_hosts_file))
        options += shell_quote(option) + QLatin1Char(' ');
    return QStringLiteral("clear; ssh ") + options + QStringLiteral("-l ") + shell_quote(r.username) +
           QStringLiteral(" -p ") + QString::number(r.port) + QStringLiteral(" 127.0.0.1;exit");
}

ProgramCall terminal_call(Platform platform, const TerminalRequest& r) {
    const QString port = QString::number(r.port);
    switch (platform) {
    case Platform::LINUX: {
        // Also guards the first() below, which needs a non-empty list.
        if (r.terminal.isEmpty())
            throw std::runtime_error("No terminal program to run the login session in");
        // With terminal {"/usr/bin/xterm", "-e"} the program is the first element and args starts
        // as {"-e"}. The "-e" added next belongs to sshpass and makes it read the password from
        // the SSHPASS environment variable, which the started program must therefore be given.
        QStringList args = r.terminal.mid(1);
        args << r.sshpass << QStringLiteral("-e") << QStringLiteral("ssh")
             << ssh_known_hosts_options(r.known_hosts_file) << QStringLiteral("-l") << r.username
             << QStringLiteral("-p") << port << QStringLiteral("127.0.0.1");
        return {r.terminal.first(), args};
    }
    case Platform::WINDOWS: {
        // PuTTY takes the port with a capital -P, unlike ssh's -p.
        QStringList args{QStringLiteral("127.0.0.1"), QStringLiteral("-l"), r.username, QStringLiteral("-P"), port,
                         QStringLiteral("-pwfile"),   r.password_file};
        // Without a fingerprint no -hostkey is passed, and PuTTY applies its own host key check.
        if (!r.host_key_fingerprint.isEmpty())
            args << QStringLiteral("-hostkey") << r.host_key_fingerprint;
        return {r.putty, args};
    }
    case Platform::MACOS: {
        // The shell command is already quoted for the shell; applescript_string then wraps it
        // whole as one literal.
        const QString script =
            QStringLiteral("tell app \"Terminal\" to do script ") + applescript_string(macos_terminal_shell_command(r));
        return {QStringLiteral("osascript"), {QStringLiteral("-e"), script}};
    }
    case Platform::OTHER:
        break;
    }
    throw std::runtime_error(("Unsupported platform: " + platform_name(platform)).toStdString());
}

std::optional<ProgramCall> url_launcher_call(Platform platform, const QString& url) {
    switch (platform) {
    case Platform::LINUX:
    // An unrecognised platform is tried with xdg-open, whereas terminal_call throws for it and
    // viewer_arguments gives nothing.
    case Platform::OTHER:
        return ProgramCall{QStringLiteral("xdg-open"), {url}};
    case Platform::MACOS:
        return ProgramCall{QStringLiteral("/usr/bin/open"), {url}};
    case Platform::WINDOWS:
        break;
    }
    return std::nullopt;
}

} // namespace orben
