#pragma once
// Small pieces shared by the site's own programs (ntp_responder, http_endpoints,
// delay_relay): command-line parsing with usage errors exiting 2, the log file, address
// parsing, control files that tests write to steer a service while it runs.
#include "client/logging.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace orben::site {

struct HostPort {
    std::string host;
    quint16 port = 0;
};

// "A.B.C.D:P" with a literal IPv4 address; nothing for anything else.
inline std::optional<HostPort> parse_host_port(const QString& text) {
    const qsizetype colon = text.lastIndexOf(':');
    if (colon <= 0)
        return std::nullopt;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    in_addr probe{};
    const std::string host = text.left(colon).toStdString();
    if (!ok || port == 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &probe) != 1)
        return std::nullopt;
    return HostPort{host, static_cast<quint16>(port)};
}

inline sockaddr_in make_sockaddr(const HostPort& hp) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(hp.port);
    inet_pton(AF_INET, hp.host.c_str(), &sa.sin_addr);
    return sa;
}

[[noreturn]] inline void usage_error(const QCommandLineParser& parser, const QString& why) {
    std::fprintf(stderr, "%s\n\n%s", qPrintable(why), qPrintable(parser.helpText()));
    std::exit(2);
}

// Parses the command line (parse(), not process(), so that usage errors exit 2).
inline void parse_or_exit(QCommandLineParser& parser, const QStringList& arguments) {
    parser.addHelpOption();
    if (!parser.parse(arguments))
        usage_error(parser, parser.errorText());
    if (parser.isSet("help")) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        std::exit(0);
    }
    if (!parser.positionalArguments().isEmpty())
        usage_error(parser, "unexpected argument: " + parser.positionalArguments().first());
}

// Sends this process's log lines (standard error) to the file, appended.
inline void log_to_file(const QString& path) {
    install_log_format();
    set_loglevel(LogLevel::DEBUG);
    if (path.isEmpty())
        return;
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror("cannot open log file");
        std::exit(1);
    }
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

// A control file a test writes to steer a running service; read at every request so a change
// takes effect at once. Nothing when the file does not exist.
inline std::optional<QByteArray> control_file(const QString& dir, const QString& name) {
    if (dir.isEmpty())
        return std::nullopt;
    QFile f(dir + '/' + name);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

// A control file holding one integer (surrounding white space ignored).
inline std::optional<long long> control_integer(const QString& dir, const QString& name) {
    const auto bytes = control_file(dir, name);
    if (!bytes)
        return std::nullopt;
    bool ok = false;
    const long long v = bytes->trimmed().toLongLong(&ok);
    return ok ? std::optional<long long>(v) : std::nullopt;
}

} // namespace orben::site
