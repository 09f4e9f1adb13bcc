#pragma once
// Helpers of the connect sequence's site tests: run a ConnectThread to its one result while
// recording its statuses, count the packet listener's verdicts, capture log lines.
#include "tests/support/log_capture.h"
#include "client/config.h"
#include "client/connection/thread.h"
#include "client/logging.h"
#include "tests/site_test_ssh_support.h"

#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace connecttest {

inline const QString kZorvin = QStringLiteral("10.168.160.10");

inline orben::Configuration site_configuration(const QString& address) {
    orben::Configuration c;
    c.display_name = QStringLiteral("Site");
    c.externalAddress = QStringLiteral("10.50.0.2"); // the site's workstation address
    c.serverAddressTxt = address;
    c.serverPort = 62201;
    return c;
}

struct ConnectRun {
    QStringList statuses;
    QList<orben::ConnectResult> results;
    QList<orben::HostKeyInfo> questions;

    [[nodiscard]] int code() const { return results.isEmpty() ? -1 : results.first().code; }
    [[nodiscard]] QString text() const {
        const auto* t = results.isEmpty() ? nullptr : std::get_if<QString>(&results.first().payload);
        return t ? *t : QString();
    }
    [[nodiscard]] std::shared_ptr<orben::HpcConnection> connection() const {
        const auto* c =
            results.isEmpty() ? nullptr : std::get_if<std::shared_ptr<orben::HpcConnection>>(&results.first().payload);
        return c ? *c : nullptr;
    }
    [[nodiscard]] std::shared_ptr<orben::PasswordChecker> checker() const {
        const auto* c = results.isEmpty()
                            ? nullptr
                            : std::get_if<std::shared_ptr<orben::PasswordChecker>>(&results.first().payload);
        return c ? *c : nullptr;
    }
};

// Answer to an unknown host key: nullopt leaves the question unanswered (not connected).
using HostKeyAnswer = std::optional<bool>;

// Runs one connect sequence to its end, the signals queued to this (GUI) thread as the
// login window receives them. known_hosts empty: a copy of the site's file.
inline ConnectRun run_connect(const QString& address, const QString& user, const QString& password,
                              orben::ConnectionEvent code, const QString& known_hosts,
                              HostKeyAnswer answer = std::nullopt,
                              std::chrono::milliseconds step_timeout = std::chrono::milliseconds(0)) {
    ConnectRun run;
    orben::ConnectThread thread(orben::YubikeyInterface(), site_configuration(address),
                                orben::LoginInfo{user, password}, code);
    thread.set_known_hosts_file(known_hosts);
    if (step_timeout.count() > 0)
        thread.set_step_timeout(step_timeout);
    QEventLoop loop;
    QObject::connect(&thread, &orben::ConnectThread::status_signal, &loop,
                     [&](const QString& text) { run.statuses << text; });
    QObject::connect(&thread, &orben::ConnectThread::result_signal, &loop,
                     [&](const orben::ConnectResult& r) { run.results << r; });
    if (answer)
        QObject::connect(&thread, &orben::ConnectThread::host_key_question, &loop,
                         [&, a = *answer](const orben::HostKeyInfo& info) {
                             run.questions << info;
                             thread.answer_host_key(a);
                         });
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    thread.wait();
    QCoreApplication::processEvents(); // signals queued just before the end
    return run;
}

// Verdict lines ("ACCEPT ..." / "REFUSE ...") of a packet listener's file so far.
inline QStringList verdicts_in(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}
// Those of the site's listener on address.
inline QStringList verdicts(const QString& address) {
    return verdicts_in(sitetest::site_dir() + QStringLiteral("/packet_listener-%1.log").arg(address));
}

// Log lines written while it lives (all levels).
using testlog::LogCapture;

// A copy of the site's known_hosts file at path.
inline bool copy_site_known_hosts(const QString& path) {
    QFile::remove(path);
    return QFile::copy(sitetest::site_known_hosts(), path);
}

} // namespace connecttest
