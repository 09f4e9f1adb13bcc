// The HTTP client's cancel: a stop requested from another thread ends a GET or a session
// exchange that a silent server would otherwise hold until its time limit.
#include "client/network/http.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <thread>

using namespace orben;
using namespace std::chrono_literals;

namespace {

// The kernel completes the connection from the listen backlog; nothing ever answers.
struct SilentServer {
    QTcpServer server;
    SilentServer() {
        if (!server.listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen");
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()); }
};

// Requests a stop shortly after the exchange has begun.
std::jthread stop_soon(std::stop_source& source) {
    return std::jthread([&source] {
        std::this_thread::sleep_for(200ms);
        source.request_stop();
    });
}

} // namespace

class TestHttp : public QObject {
    Q_OBJECT
private slots:
    void getIsCancelled() {
        SilentServer silent;
        std::stop_source source;
        HttpGetOptions options;
        options.data_timeout_ms = 60000;
        options.stop = source.get_token();
        QElapsedTimer timer;
        timer.start();
        const std::jthread stopper = stop_soon(source);
        const HttpGetResult r = http_get(silent.url(), options);
        QVERIFY(!r.ok);
        QCOMPARE(r.error, QStringLiteral("canceled"));
        QVERIFY2(timer.elapsed() < 30000, "the cancel did not end the wait");
    }

    void sessionExchangeIsCancelled() {
        SilentServer silent;
        std::stop_source source;
        HttpSessionOptions options;
        options.exchange = 60s;
        options.stop = source.get_token();
        HttpSession session(options);
        QElapsedTimer timer;
        timer.start();
        const std::jthread stopper = stop_soon(source);
        try {
            session.get(silent.url());
            QFAIL("no error");
        } catch (const HttpError& e) {
            QVERIFY2(QString(e.what()).endsWith("failed: canceled"), e.what());
        }
        QVERIFY2(timer.elapsed() < 30000, "the cancel did not end the wait");
    }
};

QTEST_GUILESS_MAIN(TestHttp)
#include "test_http.moc"
