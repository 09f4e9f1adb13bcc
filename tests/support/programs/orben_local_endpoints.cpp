// Runs the local start-up endpoints for the demo: an NTP responder and the address-echo and
// /VERSION pages on 127.0.0.1, writes an installation file pointing at them, and serves until
// stopped (or for --seconds N).
//   orben_local_endpoints --installation FILE [--external-ip ADDR] [--latest VERSION] [--seconds N]
#include "tests/support/local_endpoints.h"

#include <QCoreApplication>
#include <QCommandLineParser>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {
// A signal handler may do very little, so it just sets this flag and the loop in main does the
// rest.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption installation("installation", "Installation file to write.", "file");
    const QCommandLineOption external("external-ip", "Address the echo page reports.", "addr", "203.0.113.7");
    const QCommandLineOption latest("latest", "Version published in /VERSION.", "version", "0.0.1");
    const QCommandLineOption seconds("seconds", "Serve this long (0: until stopped).", "n", "0");
    parser.addOptions({installation, external, latest, seconds});
    parser.process(app);
    if (!parser.isSet(installation)) {
        std::fputs("--installation is required\n", stderr);
        return 2;
    }

    orben::test::NtpResponder ntp;
    orben::test::HttpEndpoints http;
    http.set_body("/ip.php", "<html><body>Your address: " + parser.value(external).toUtf8() + "</body></html>\n");
    http.set_body("/VERSION", parser.value(latest).toUtf8() + "\n");
    orben::test::TestInstallation values;
    // The port is ephemeral and known only once the responder exists, so the endpoints are built
    // before the installation file.
    values.ntp_port = ntp.port();
    values.echo_page_url = http.url("/ip.php");
    // No body is set for /none, so these two addresses answer 404 and /ip.php is the one echo page
    // that reports an address.
    values.echo_https_url = http.url("/none");
    values.echo_plain_url = http.url("/none");
    values.version_url = http.url("/VERSION");
    orben::test::write_test_installation(parser.value(installation), values);
    std::printf("ready ntp=127.0.0.1:%u http=%s\n", unsigned(ntp.port()), qPrintable(http.url("/")));
    // A piped stdout is buffered in full, so without the flush a waiting parent would not see the
    // line. Once it arrives, the installation file has been written.
    std::fflush(stdout);

    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    // Text that is not a number gives 0, which means serving until a signal.
    const auto limit = std::chrono::seconds(parser.value(seconds).toInt());
    const auto start = std::chrono::steady_clock::now();
    // A stop request is noticed after at most about one 100 ms sleep.
    while (!g_stop && (limit.count() == 0 || std::chrono::steady_clock::now() - start < limit))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
