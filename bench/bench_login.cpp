// How long a login takes, from pressing "Login Pallix" in the real login window to a cluster
// window whose File transfer button can be pressed, against `ssh true` with OpenSSH on the
// same sshd of the simulated site: directly (10.1.20.10) and over the site's delayed line
// (10.1.20.12, 10 ms round trip). The client side is the whole application path: the login
// window, the connect sequence with the emulated key (access packet, SSH, expiry check,
// remote commands, tunnels, session manager secret) and this build's cluster window, which
// also lists the desktops; that listing's end is timed as well. The OpenSSH side is
// `sshpass -e ssh ... true` (password login, host key checked), timed from start to exit.
// Both log in from nothing every round; each round is checked (the window's connection
// reached the Pallix login host as alice; ssh exited 0) and a failed one has no figure and
// makes the benchmark exit non-zero. The two sides alternate, who goes first swapping each
// round; figures are min/median/max seconds.
// Run inside the site:
//   tests/site/run-site --bin build/tests/site --delayed-links -- build/bench/bench_login [--steps] [rounds]
// --steps prints when each status text of the connect sequence showed, for every client round.
#include "bench/support/measure.h"
#include "bench/support/report.h"
#include "bench/support/site_peers.h"

#include "client/app/system_window_factories.h"
#include "client/config.h"
#include "client/connection/hpcclient.h"
#include "client/key/monitor.h"
#include "client/key/yubikey.h"
#include "client/widgets/cluster/cluster_window.h"
#include "client/widgets/common/settings.h"
#include "client/widgets/login/login.h"
#include "tests/support/message_answers.h"
#include "tests/support/site.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace orben;
using namespace orben::bench;
namespace site = orben::test::site;

namespace {

// A round that has not reached its end by then failed.
constexpr std::chrono::seconds kRoundDeadline{60};

// Runs the event loop until done() holds (true) or the deadline passes (false). It sleeps
// between events, as the application does: a spinning wait would take a core from the
// client's own threads and the site's sshd. done() is asked after every event, so the
// moment it turns true is seen within that event's processing.
bool wait_until(const std::function<bool()>& done, Clock::time_point deadline) {
    QTimer wake; // the deadline is seen even when no event comes
    wake.start(2);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct Step {
    QString text;
    double seconds; // since the button was pressed
};

struct ClientRound {
    bool ok = false;
    double usable = 0; // the window is shown and File transfer enabled
    double listed = 0; // its first desktop listing has ended
    std::vector<Step> steps;
};

// The login window on the site's emulated key, with this build's system windows, in a home
// of its own (known_hosts, settings), logging in through a "Custom" configuration so that the
// address can be the login host or a delayed path in front of it.
class LoginBench {
public:
    LoginBench() {
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + "/.config").toUtf8());
        QDir().mkpath(m_home.path() + "/.ssh");
        // The site's keys under their own addresses; a delayed path's is asked once (warm_up).
        QFile::copy(site::known_hosts(), m_home.path() + "/.ssh/known_hosts");
        Options options;
        options.config = QString::fromLatin1(Login::CUSTOM);
        m_manager = std::make_unique<ConfigurationManager>(options, 0, QString::fromLatin1(site::WORKSTATION), m_toml);
        m_settings = std::make_unique<Settings>(m_manager.get(), &m_toml);
        m_settings->clear_settings();
        m_settings->set_terms_conds(true);
        m_monitor = std::make_unique<YubikeyMonitor>(YubikeyInterface(make_default_key_backend()),
                                                     std::chrono::milliseconds(20), std::chrono::milliseconds(20));
        m_monitor->start();
        LoginEnvironment env = standard_login_environment();
        env.capslock = [] { return false; };
        env.update_check = [] { return std::nullopt; };
        m_login = std::make_unique<Login>(LoginInfo{}, m_settings.get(), m_manager.get(), m_monitor.get(), env);
        m_login->show();
        QObject::connect(m_login.get(), &Login::status_signal, m_login.get(), [this](const QString& text) {
            if (m_steps)
                m_steps->push_back({text, seconds_since(m_pressed)});
        });
        (void)wait_until([this] { return m_monitor->yk_inserted(); }, Clock::now() + std::chrono::seconds(10));
    }
    ~LoginBench() {
        m_login.reset();
        m_monitor.reset();
    }
    LoginBench(const LoginBench&) = delete;
    LoginBench& operator=(const LoginBench&) = delete;

    // The first login to host: its host key is accepted when asked.
    bool warm_up(const QString& host) {
        test::MessageAnswers answers;
        answers.answer(QStringLiteral("yes"));
        return one_round(host).ok;
    }

    ClientRound one_round(const QString& host) {
        ClientRound round;
        set_field("customaddr", host);
        set_field("customport", QStringLiteral("62201"));
        set_field("customext", QString::fromLatin1(site::WORKSTATION));
        set_field("line_edit_usr_name", kUser);
        set_field("line_edit_usr_pswd", QString::fromLatin1(site::ALICE.password));
        auto* button = m_login->findChild<QPushButton*>(QStringLiteral("btn_login_pallix"));
        if (!button || !button->isVisible() || !button->isEnabled()) {
            fprintf(stderr, "the Login Pallix button cannot be pressed\n");
            return round;
        }
        const int boxes_before = m_boxes.unanswered();
        m_steps = &round.steps;
        m_pressed = Clock::now();
        button->click();
        const auto deadline = m_pressed + kRoundDeadline;
        ClusterWindow* window = nullptr;
        bool ended = false; // the attempt ended without a window
        (void)wait_until(
            [&] {
                window = qobject_cast<ClusterWindow*>(m_login->connections().pallix.data());
                if (window && window->isVisible() && file_transfer_enabled(*window))
                    return true;
                window = nullptr;
                ended = !m_login->connection_thread() && !m_login->connections().pallix;
                return ended;
            },
            deadline);
        if (!window) {
            fprintf(stderr, ended ? "the login ended without a window\n" : "no window in time\n");
            m_steps = nullptr;
            return round;
        }
        round.usable = seconds_since(m_pressed);
        (void)wait_until([window] { return !window->busy(); }, deadline);
        round.listed = seconds_since(m_pressed);
        m_steps = nullptr;
        // The check: no box came up on the way (the host key question, an error) and the
        // window works on a connection to the Pallix login host as alice.
        const auto& connection = window->connection();
        round.ok = m_boxes.unanswered() == boxes_before && !window->busy() && connection &&
                   connection->loginName() == QLatin1String(site::PALLIX.hostname) &&
                   connection->login_info().username == kUser && connection->transport()->is_connected();
        if (!round.ok)
            fprintf(stderr, "the window's connection is not alice's on %s (status: %s)\n", site::PALLIX.hostname,
                    qPrintable(window->status_text()));
        window->close();
        (void)wait_until([this] { return !m_login->connections().pallix; }, Clock::now() + std::chrono::seconds(10));
        QCoreApplication::processEvents();
        return round;
    }

private:
    static bool file_transfer_enabled(const ClusterWindow& window) {
        const auto* b = window.findChild<QPushButton*>(QStringLiteral("btn_file_transfer_hpc"));
        return b && b->isVisible() && b->isEnabled();
    }
    void set_field(const char* name, const QString& text) {
        if (auto* edit = m_login->findChild<QLineEdit*>(QString::fromLatin1(name)))
            edit->setText(text);
    }

    // A box nobody expected is answered with no button (counted) instead of waiting.
    test::MessageAnswers m_boxes;
    QTemporaryDir m_home;
    TomlCfg m_toml;
    std::unique_ptr<ConfigurationManager> m_manager;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<YubikeyMonitor> m_monitor;
    std::unique_ptr<Login> m_login;
    std::vector<Step>* m_steps = nullptr;
    Clock::time_point m_pressed;
};

// `ssh true` as a user runs it: a login from nothing, the password through sshpass's
// environment, the host key checked. Seconds, or nothing when it failed.
std::optional<double> ssh_true(const QString& host) {
    std::vector<std::string> argv{"sshpass", "-e", "ssh"};
    for (auto& o : ssh_common_options())
        argv.push_back(o);
    argv.insert(argv.end(), {"-l", kUser.toStdString(), host.toStdString(), "true"});
    const auto start = Clock::now();
    const int status = run_and_wait(argv, nullptr, {}, {std::string("SSHPASS=") + site::ALICE.password});
    const double seconds = seconds_since(start);
    if (status != 0) {
        fprintf(stderr, "ssh true to %s exited with %d\n", qPrintable(host), status);
        return std::nullopt;
    }
    return seconds;
}

struct Series {
    std::vector<double> values;
    int failed = 0;
};

void print_row(const char* name, const QString& host, const Series& client, const Series& openssh) {
    if (client.failed || openssh.failed || client.values.empty() || openssh.values.empty()) {
        printf("%-30s %-8s | FAILED: %d client and %d OpenSSH round(s) did not log in\n", name,
               qPrintable(path_name(host)), client.failed, openssh.failed);
        mark_run_failed();
        fflush(stdout);
        return;
    }
    const Stats c = stats_of(client.values), o = stats_of(openssh.values);
    printf("%-30s %-8s | %-20s | %-20s | %6.2f | checked\n", name, qPrintable(path_name(host)), format(c, 3).c_str(),
           format(o, 3).c_str(), c.median / o.median);
    fflush(stdout);
}

void print_steps(const ClientRound& round) {
    printf("  steps:");
    for (const Step& s : round.steps)
        printf(" %.3f %s |", s.seconds, qPrintable(s.text));
    printf(" %.3f usable | %.3f listed\n", round.usable, round.listed);
}

void run_host(LoginBench& bench, const QString& host, int rounds, bool steps) {
    {
        ClientSide client = connect_client(host);
        OpenSshMaster master(host);
        print_negotiated(client.negotiated, master.negotiated());
        client.ssh->close();
    }
    if (!bench.warm_up(host) || !ssh_true(host)) {
        fprintf(stderr, "warm-up login to %s failed\n", qPrintable(host));
        mark_run_failed();
    }
    Series usable, listed, openssh;
    for (int i = 0; i < rounds; ++i) {
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (i % 2 == 0)) {
                const ClientRound r = bench.one_round(host);
                if (!r.ok) {
                    ++usable.failed;
                    ++listed.failed;
                    continue;
                }
                usable.values.push_back(r.usable);
                listed.values.push_back(r.listed);
                if (steps)
                    print_steps(r);
            } else if (const std::optional<double> s = ssh_true(host)) {
                openssh.values.push_back(*s);
            } else {
                ++openssh.failed;
            }
        }
    }
    print_row("login to File transfer enabled", host, usable, openssh);
    print_row("login to desktops listed", host, listed, openssh);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!site::inside()) {
        fprintf(stderr, "run inside the simulated site: tests/site/run-site -- %s\n", argv[0]);
        return 77;
    }
    bool steps = false;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--steps") == 0)
            steps = true;
        else
            rounds = std::max(1, std::atoi(argv[i]));
    }
    print_title("login: pressing Login Pallix to a usable cluster window, against `ssh true`");
    printf("%-30s %-8s | %-20s | %-20s | %6s |\n", "case", "path", "client s", "ssh true s", "ratio");
    printf("%-30s %-8s | %-20s | %-20s | %6s |\n", "", "", "min/median/max", "min/median/max", "median");
    fflush(stdout);
    // Directly and over the site's 10 ms line (run-site --delayed-links).
    const QString line = delayed_host(LinkKind::line, 10);
    try {
        require_path(line);
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_login: %s\n", e.what());
        return 1;
    }
    {
        LoginBench bench;
        for (const QString& host : {kLoginHost, line})
            run_host(bench, host, rounds, steps);
    }
    return exit_status();
}
