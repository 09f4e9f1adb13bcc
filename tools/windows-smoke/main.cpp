// Checks that a Qt Widgets program of the cross-built Qt works: prints one line per check
// and exits non-zero when one fails.
#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSslSocket>
#include <QStyle>
#include <QSvgRenderer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace {

// Shared tally: report() raises it and main() turns it into the exit code, so a failed check does
// not stop the later ones.
int failures = 0;

void report(bool ok, const char* what, const QString& detail) {
    std::printf("%s %s: %s\n", ok ? "ok  " : "FAIL", what, qPrintable(detail));
    if (!ok)
        ++failures;
}

// Pixels that differ from the top-left one: zero when nothing was drawn.
int drawn_pixels(const QImage& image) {
    // Needs an image of at least one pixel, with a corner that shows plain background.
    const QRgb background = image.pixel(0, 0);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) != background ? 1 : 0;
    return count;
}

void check_text() {
    QWidget window;
    // The window owns the layout and becomes the label's parent, so both go when the stack object
    // does.
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("ORBEN Client on Windows")));
    window.resize(240, 60);
    window.show();
    // A platform that cannot make the native window never exposes it.
    QDeadlineTimer deadline(5000);
    // No event loop runs yet, so events are pumped by hand. windowHandle() is null until the
    // native window exists, hence the test before isExposed().
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    report(window.windowHandle() && window.windowHandle()->isExposed(), "window exposed",
           QStringLiteral("%1x%2").arg(window.width()).arg(window.height()));
    // grab() renders the widget into a pixmap rather than reading the screen, so this check does
    // not depend on the exposure result.
    const QImage image = window.grab().toImage();
    const int pixels = drawn_pixels(image);
    report(pixels > 50, "label text drawn", QStringLiteral("%1 pixels").arg(pixels));
}

void check_svg() {
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32'>"
                           "<circle cx='16' cy='16' r='12' fill='#1060c0'/></svg>";
    QSvgRenderer renderer(svg);
    QImage image(32, 32, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels; white is also the colour the result is compared
    // with.
    image.fill(Qt::white);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    // (16, 16) is the circle's centre: #1060c0 when drawn, #ffffff when not.
    report(renderer.isValid() && image.pixel(16, 16) != QColor(Qt::white).rgb(), "SVG rendered",
           QColor(image.pixel(16, 16)).name());
}

void check_tls() {
    // Tests that a TLS backend loads; no handshake is made.
    report(QSslSocket::supportsSsl(), "TLS",
           QSslSocket::activeBackend() + QStringLiteral(", ") + QSslSocket::sslLibraryVersionString());
}

void check_loopback() {
    QTcpServer server;
    // Without a port argument the system picks a free one, which serverPort() then gives to the
    // client.
    if (!server.listen(QHostAddress::LocalHost)) {
        report(false, "loopback TCP", server.errorString());
        return;
    }
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    // Both ends can wait in one thread because the system completes the connection while the
    // server is listening, before Qt accepts it.
    const bool connected = client.waitForConnected(5000) && server.waitForNewConnection(5000);
    report(connected, "loopback TCP", QStringLiteral("port %1").arg(server.serverPort()));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Informational line, never counted as a failure.
    report(true, "platform",
           QGuiApplication::platformName() + QStringLiteral(", style ") + QApplication::style()->name());
    check_text();
    check_svg();
    check_tls();
    check_loopback();
    std::printf("%s\n", failures == 0 ? "windows-smoke: all checks passed" : "windows-smoke: FAILED");
    return failures == 0 ? 0 : 1;
}
