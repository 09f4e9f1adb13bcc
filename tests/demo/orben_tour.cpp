// The scripted tour: builds the client as its start-up does (the emulated key, the site's
// installation settings), drives the login window and every system window by object name,
// saves a screenshot of each step and writes <out>/report.md.
// Usage: orben_tour --out DIR [--log LEVEL]   (inside tests/site/run-site, on an X display or Xvfb)
// Exit status: 0 when no step failed, 1 otherwise, 77 outside the simulated site.
#include "client/app/orben_client.h"
#include "client/logging.h"
#include "client/startup.h"
#include "tests/demo/tour.h"
#include "tests/demo/tour_gui.h"
#include "tests/support/site.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <exception>

namespace {

QString option_value(const QStringList& args, const QString& name, const QString& fallback) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
}

bool write_file(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// The tour's browser as the default web browser of its private home: xdg-open asks the
// desktop's URL handlers when there is a display and $BROWSER otherwise.
bool install_browser() {
    const QByteArray browser = QByteArrayLiteral(ORBEN_TOUR_BROWSER);
    qputenv("BROWSER", browser);
    const QString data = qEnvironmentVariable("XDG_DATA_HOME", QDir::home().filePath(QStringLiteral(".local/share")));
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME", QDir::home().filePath(QStringLiteral(".config")));
    return write_file(data + QStringLiteral("/applications/orben-tour-browser.desktop"),
                      "[Desktop Entry]\nType=Application\nName=Tour browser\nNoDisplay=true\nExec=" + browser +
                          " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n") &&
           write_file(config + QStringLiteral("/mimeapps.list"),
                      "[Default Applications]\nx-scheme-handler/http=orben-tour-browser.desktop\n"
                      "x-scheme-handler/https=orben-tour-browser.desktop\n");
}

// Files of an earlier tour in the same folder would pass for this one's.
void clear_output(const QDir& out) {
    for (const QString& name :
         out.entryList({QStringLiteral("*.png"), QStringLiteral("*.html"), QStringLiteral("report.md")}, QDir::Files))
        QFile::remove(out.filePath(name));
}

} // namespace

int main(int argc, char** argv) {
    orben::install_log_format();
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (!orben::test::site::inside()) {
        std::fprintf(stderr, "orben_tour: not inside the simulated site: run it through tests/site/run-site\n");
        return 77;
    }
    const QString out = QDir(option_value(args, QStringLiteral("--out"), QStringLiteral("tour-output"))).absolutePath();
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "orben_tour: cannot create %s\n", qPrintable(out));
        return 1;
    }
    qputenv("ORBEN_SCREENSHOT_DIR", out.toLocal8Bit());
    clear_output(QDir(out));
    // The dashboard opens in a headless browser that records the page it reached.
    qputenv("ORBEN_TOUR_OUT", out.toLocal8Bit());
    if (!install_browser())
        std::fprintf(stderr, "orben_tour: cannot make the tour's browser the default one\n");
    if (!orben::tour::install_known_hosts())
        std::fprintf(stderr, "orben_tour: no known_hosts copied; the client will ask about every host\n");

    int status = 1;
    try {
        // The client's own start-up, with the network configuration every site host serves.
        std::unique_ptr<orben::OrbenClient> client =
            orben::start_client({QStringLiteral("orben-client"), QStringLiteral("-l"),
                                 option_value(args, QStringLiteral("--log"), QStringLiteral("INFO")),
                                 QStringLiteral("-c"), QStringLiteral("vpn")},
                                app);
        if (QWidget* login = client->login())
            login->show();
        orben::tour::Tour tour(client->login(), out);
        tour.run();
        QFile report(out + QStringLiteral("/report.md"));
        if (!report.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            throw std::runtime_error("cannot write report.md");
        QTextStream(&report) << orben::tour::report_markdown(tour.steps(), tour.boxes());
        report.close();
        std::fputs(qPrintable(orben::tour::report_markdown(tour.steps(), {})), stdout);
        status = orben::tour::all_passed(tour.steps()) ? 0 : 1;
        if (QWidget* login = client->login())
            login->close();
    } catch (const orben::StartupExit& e) {
        std::fprintf(stderr, "orben_tour: start-up ended with status %d\n", e.code);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orben_tour: %s\n", e.what());
    }
    std::printf("Tour output: %s\n", qPrintable(out));
    return status;
}
