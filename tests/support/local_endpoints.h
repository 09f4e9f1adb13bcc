#pragma once
// Local stand-ins for the services start-up asks: an NTP responder over UDP and HTTP
// endpoints (address echo, /VERSION), all on 127.0.0.1 on ephemeral ports, and a TCP
// listener that never answers. Nothing here reaches beyond the loopback.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace httplib {
class Server;
}

namespace orben::test {

class NtpResponder {
public:
    enum class Mode { ANSWER, EMPTY, SHORT, SILENT };
    NtpResponder();
    ~NtpResponder();
    NtpResponder(const NtpResponder&) = delete;
    NtpResponder& operator=(const NtpResponder&) = delete;

    quint16 port() const { return m_port; }
    void set_mode(Mode mode) { m_mode = mode; }
    // Answers with this transmit time (seconds since 1900) instead of the clock.
    void set_transmit_seconds(std::optional<quint32> seconds);
    // Added to the clock when no fixed time is set.
    void set_clock_offset(qint64 seconds) { m_clock_offset = seconds; }
    int requests() const { return m_requests; }

private:
    void serve();
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<Mode> m_mode{Mode::ANSWER};
    std::atomic<qint64> m_fixed{-1};
    std::atomic<qint64> m_clock_offset{0};
    std::atomic<int> m_requests{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class HttpEndpoints {
public:
    HttpEndpoints();
    ~HttpEndpoints();
    HttpEndpoints(const HttpEndpoints&) = delete;
    HttpEndpoints& operator=(const HttpEndpoints&) = delete;

    quint16 port() const { return m_port; }
    QString url(const QString& path) const;
    // The answer for a path (any other path answers 404 with an empty body).
    void set_body(const QString& path, const QByteArray& body, int status = 200);
    int hits(const QString& path) const;

private:
    std::unique_ptr<httplib::Server> m_server;
    quint16 m_port = 0;
    mutable std::mutex m_mutex;
    QHash<QString, std::pair<QByteArray, int>> m_bodies;
    QHash<QString, int> m_hits;
    std::thread m_thread;
};

// Accepts TCP connections into its backlog and never answers: a peer that stalls.
class SilentTcpListener {
public:
    SilentTcpListener();
    ~SilentTcpListener();
    SilentTcpListener(const SilentTcpListener&) = delete;
    SilentTcpListener& operator=(const SilentTcpListener&) = delete;
    quint16 port() const { return m_port; }
    QString url(const QString& path) const;

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// A loopback TCP port with nothing listening (bound, then closed).
quint16 closed_port();

// Installation settings for the start-up values; every other section is copied from the
// shipped installation file so that the rest of the client finds its keys.
struct TestInstallation {
    QString ntp_host = QStringLiteral("127.0.0.1");
    int ntp_port = 0;
    QString echo_page_url, echo_https_url, echo_plain_url;
    QString version_url, support_url = QStringLiteral("http://127.0.0.1:9/support");
    QStringList substituted = {QStringLiteral("198.51.100.252"), QStringLiteral("203.0.113.252")};
};
void write_test_installation(const QString& path, const TestInstallation& values);

} // namespace orben::test
