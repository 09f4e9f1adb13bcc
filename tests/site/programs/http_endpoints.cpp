// The site's small web hosts: the three address-echo endpoints and the update host.
//
//   http_endpoints [--echo-page A:P] [--echo-https A:P --cert PEM --key PEM]
//                  [--echo-plain A:P] [--update A:P] [--seen-address A]
//                  [--control DIR] [--log FILE]
//
//   echo page   GET /ip.php  an HTML page "Current IP Address: <address>"
//   echo https  GET /        the bare address (no line break)
//   echo plain  GET /plain   the bare address (no line break)
//   update      GET /VERSION the latest published version: $ORBEN_SITE_VERSION, default
//                            "0.1.0", followed by a line feed
//
// The address echoed is the address "as the internet sees it": the content of the control
// file echo.address when it exists, else --seen-address, else the peer's address. Per endpoint
// (ip_page, ip_https, ip_plain, version) the control files <endpoint>.body (the whole body,
// sent as it is), <endpoint>.status (HTTP status) and <endpoint>.delay_ms (wait before
// answering) steer the answer; all are read at every request.
#include <httplib.h>

#include "site_common.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace orben;

struct Endpoint {
    const char* name; // control file prefix
    const char* path; // the one path served
    std::function<std::string(const std::string& address)> body;
    const char* content_type;
};

std::string g_seen_address;

std::string echoed_address(const QString& control, const httplib::Request& req) {
    if (auto a = site::control_file(control, "echo.address"))
        return a->trimmed().toStdString();
    return g_seen_address.empty() ? req.remote_addr : g_seen_address;
}

std::string version_body() {
    const char* v = std::getenv("ORBEN_SITE_VERSION");
    return std::string(v && *v ? v : "0.1.0") + "\n";
}

void answer(const Endpoint& ep, const QString& control, const httplib::Request& req, httplib::Response& res) {
    const QString name = ep.name;
    if (auto delay = site::control_integer(control, name + ".delay_ms"); delay && *delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
    if (auto body = site::control_file(control, name + ".body"))
        res.set_content(body->toStdString(), ep.content_type);
    else
        res.set_content(ep.body(echoed_address(control, req)), ep.content_type);
    res.status = static_cast<int>(site::control_integer(control, name + ".status").value_or(200));
    get_logger("http_endpoints")
        .info(QString("%1 GET %2 from %3:%4 -> %5")
                  .arg(name, QString::fromStdString(req.path), QString::fromStdString(req.remote_addr))
                  .arg(req.remote_port)
                  .arg(res.status));
}

struct Listener {
    std::unique_ptr<httplib::Server> server;
    site::HostPort where;
};

bool start(std::vector<Listener>& all, std::unique_ptr<httplib::Server> server, const site::HostPort& hp,
           const Endpoint& ep, const QString& control) {
    server->Get(ep.path,
                [ep, control](const httplib::Request& req, httplib::Response& res) { answer(ep, control, req, res); });
    server->set_logger([](const httplib::Request& req, const httplib::Response& res) {
        if (res.status == 404)
            get_logger("http_endpoints").info(QString("GET %1 -> 404").arg(QString::fromStdString(req.path)));
    });
    if (!server->bind_to_port(hp.host, hp.port)) {
        get_logger("http_endpoints")
            .error(QString("cannot listen on %1:%2 for %3")
                       .arg(QString::fromStdString(hp.host))
                       .arg(hp.port)
                       .arg(ep.name));
        return false;
    }
    get_logger("http_endpoints")
        .info(QString("%1 listening on %2:%3").arg(ep.name, QString::fromStdString(hp.host)).arg(hp.port));
    all.push_back({std::move(server), hp});
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("address-echo and update web hosts of the simulated site");
    parser.addOption({"echo-page", "Address:port of the /ip.php echo page.", "A:P"});
    parser.addOption({"echo-https", "Address:port of the HTTPS echo service.", "A:P"});
    parser.addOption({"echo-plain", "Address:port of the /plain echo service.", "A:P"});
    parser.addOption({"update", "Address:port of the update host (/VERSION).", "A:P"});
    parser.addOption({"cert", "PEM certificate of the HTTPS service.", "FILE"});
    parser.addOption({"key", "PEM private key of the HTTPS service.", "FILE"});
    parser.addOption({"seen-address", "Address the echo services report by default.", "A"});
    parser.addOption({"control", "Directory of control files.", "DIR"});
    parser.addOption({"log", "Log file (appended).", "FILE"});
    site::parse_or_exit(parser, app.arguments());
    const QString control = parser.value("control");
    g_seen_address = parser.value("seen-address").toStdString();

    const Endpoint page{"ip_page", "/ip.php",
                        [](const std::string& a) {
                            return "<html><head><title>What is my IP</title></head><body>\n<p>Current IP Address: " +
                                   a + "</p>\n</body></html>\n";
                        },
                        "text/html"};
    const Endpoint https{"ip_https", "/", [](const std::string& a) { return a; }, "text/plain"};
    const Endpoint plain{"ip_plain", "/plain", [](const std::string& a) { return a; }, "text/plain"};
    const Endpoint update{"version", "/VERSION", [](const std::string&) { return version_body(); }, "text/plain"};

    struct Wanted {
        const char* option;
        const Endpoint* ep;
    };
    const Wanted wanted[] = {{"echo-page", &page}, {"echo-https", &https}, {"echo-plain", &plain}, {"update", &update}};
    for (const auto& w : wanted)
        if (parser.isSet(w.option) && !site::parse_host_port(parser.value(w.option)))
            site::usage_error(parser, QString("--%1 must be IPv4-address:port").arg(w.option));
    if (parser.isSet("echo-https") && (!parser.isSet("cert") || !parser.isSet("key")))
        site::usage_error(parser, "--echo-https needs --cert and --key");
    site::log_to_file(parser.value("log"));

    std::vector<Listener> listeners;
    for (const auto& w : wanted) {
        if (!parser.isSet(w.option))
            continue;
        std::unique_ptr<httplib::Server> server;
        if (w.ep == &https) {
            auto tls = std::make_unique<httplib::SSLServer>(parser.value("cert").toLocal8Bit().constData(),
                                                            parser.value("key").toLocal8Bit().constData());
            if (!tls->is_valid()) {
                get_logger("http_endpoints").error("cannot load the HTTPS certificate or key");
                return 1;
            }
            server = std::move(tls);
        } else {
            server = std::make_unique<httplib::Server>();
        }
        if (!start(listeners, std::move(server), *site::parse_host_port(parser.value(w.option)), *w.ep, control))
            return 1;
    }
    if (listeners.empty())
        site::usage_error(parser, "nothing to serve: give at least one endpoint");

    std::vector<std::thread> threads;
    for (auto& l : listeners)
        threads.emplace_back([&l] { l.server->listen_after_bind(); });
    for (auto& t : threads)
        t.join();
    return 0;
}
