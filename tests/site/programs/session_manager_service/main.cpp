// The simulated site's session manager: answers USERLIST, DISPLAYLIST, SHARE and OTP
// messages signed with the sender's secret, on one address and port.
//
//   session_manager_service --address 10.1.20.151 --port 20001 --installation FILE
//       --system pallix|zorvin --state DIR --log FILE [--timestamp-window SECONDS]
//
// Port 0 picks a free port. Once listening it prints "listening on ADDRESS:PORT".
#include "server.h"
#include "service.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <toml++/toml.h>

#include <csignal>
#include <cstdio>
#include <iostream>

using namespace smservice;

namespace {

// Exits with status 2 for a bad command line; failures caught in main return 1.
[[noreturn]] void usage_error(const QString& text) {
    std::cerr << "session_manager_service: " << text.toStdString() << '\n';
    std::exit(2);
}

// The one byte of session_manager.shared_secret, written as two hexadecimal digits.
std::string shared_secret(const std::string& path) {
    const toml::table table = toml::parse_file(path);
    const std::optional<std::string> hex = table.at_path("session_manager.shared_secret").value<std::string>();
    // Both characters are tested because stoi alone would accept "4g" as 4 or "+4" as 4.
    if (!hex || hex->size() != 2 || !std::isxdigit(static_cast<unsigned char>((*hex)[0])) ||
        !std::isxdigit(static_cast<unsigned char>((*hex)[1])))
        throw std::runtime_error(path + ": session_manager.shared_secret must be two hexadecimal digits");
    // For example "4f" becomes a string holding the single byte 0x4f. Building it with an explicit
    // length keeps "00" as one zero byte instead of an empty string.
    return std::string(1, char(std::stoi(*hex, nullptr, 16)));
}

Settings settings_from(const QCommandLineParser& p) {
    // Options are checked here, before the installation file is read, so a missing one is reported
    // as a usage error and not as a file error.
    for (const char* required : {"address", "port", "installation", "system", "state", "log"})
        if (!p.isSet(required))
            usage_error(QStringLiteral("--%1 is required").arg(required));
    Settings s;
    const QString system = p.value("system");
    if (system == "pallix")
        s.system = System::Pallix;
    else if (system == "zorvin")
        s.system = System::Zorvin;
    else
        usage_error("--system must be pallix or zorvin");
    s.shared_secret = shared_secret(p.value("installation").toStdString());
    s.state_dir = p.value("state").toStdString();
    s.log_path = p.value("log").toStdString();
    if (p.isSet("timestamp-window")) {
        bool ok = false;
        // A window of 0 is accepted and lets through only messages stamped with the current
        // second.
        s.timestamp_window = p.value("timestamp-window").toLongLong(&ok);
        if (!ok || s.timestamp_window < 0)
            usage_error("--timestamp-window must be a number of seconds");
    }
    return s;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    for (const char* name : {"address", "port", "installation", "system", "state", "log", "timestamp-window"})
        parser.addOption(QCommandLineOption(name, name, "value"));
    // parse, unlike process, neither prints nor exits on its own, so errors go through usage_error
    // and help is handled below, ahead of the check for required options.
    if (!parser.parse(app.arguments()))
        usage_error(parser.errorText());
    if (parser.isSet("help")) {
        std::cout << parser.helpText().toStdString();
        return 0;
    }
    bool port_ok = false;
    const int port = parser.value("port").toInt(&port_ok);
    // A missing port is left for settings_from to report; only a given one is checked here. Zero
    // passes, as it asks for a free port.
    if (parser.isSet("port") && (!port_ok || port < 0 || port > 65535))
        usage_error("--port must be a TCP port");
    // The default action of SIGPIPE would end the whole service when vncpasswd closes its input
    // early; ignored, it turns into a failed write.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        // The service is built before the socket is opened, so bad settings or an unusable log
        // file stop the program before any client can connect.
        Service service(settings_from(parser));
        int bound = 0;
        const int listener = listen_on(parser.value("address").toStdString(), port, bound);
        // bound is the real port, also when 0 was asked for. endl flushes, so a parent process
        // reading this line through a pipe gets it at once.
        std::cout << "listening on " << parser.value("address").toStdString() << ':' << bound << std::endl;
        serve(listener, service);
    } catch (const std::exception& e) {
        std::cerr << "session_manager_service: " << e.what() << '\n';
        return 1;
    }
}
