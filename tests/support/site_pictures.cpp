/*
 * Grabs pictures of X displays, remote desktops and a QEMU guest, and judges them by colour share,
 * uniformity or the place of one picture inside another. Local grabs run ImageMagick's import as a
 * child process, desktop grabs run it over ssh, and guest grabs write a command to a control file
 * and poll for the result. A failed grab comes back as a null QImage, which the measuring and
 * searching functions accept, so callers can chain them. Pictures are converted to RGB32 before
 * pixels are compared, which gives both sides one layout and leaves alpha out.
 */
#include "tests/support/site_pictures.h"

#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <cstdlib>

namespace orben::test::site {

// Counts pixels whose red, green and blue are all within tolerance, bounds included: with 12, a
// channel of 100 accepts 88 to 112. A null image gives 0, which also avoids dividing by zero
// pixels.
double colour_share(const QImage& image, QRgb colour, int tolerance) {
    if (image.isNull())
        return 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    qint64 near = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            near += std::abs(qRed(line[x]) - qRed(colour)) <= tolerance &&
                    std::abs(qGreen(line[x]) - qGreen(colour)) <= tolerance &&
                    std::abs(qBlue(line[x]) - qBlue(colour)) <= tolerance;
    }
    return double(near) / (qint64(rgb.width()) * rgb.height());
}

// Compares against the top-left pixel and stops at the first difference. A null image counts as
// uniform, so a failed grab reads like a blank screen.
bool uniform(const QImage& image) {
    if (image.isNull())
        return true;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const QRgb first = rgb.pixel(0, 0);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            if (line[x] != first)
                return false;
    }
    return true;
}

QImage grab_display(const QString& display) {
    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-display"), display, QStringLiteral("-window"),
                                            QStringLiteral("root"), QStringLiteral("png:-")});
    // waitForFinished is false both when import could not start and when it is still running after
    // 20 seconds, so the exit code is read only after a real finish.
    if (!import.waitForFinished(20000) || import.exitCode() != 0)
        return {};
    return QImage::fromData(import.readAllStandardOutput(), "PNG");
}

namespace {
// "host:N" -> "N"; empty for anything else, so nothing else reaches a command line.
QString display_number(const QString& desktop) {
    // The host part may be empty and the number has one to three digits: "login:12" and ":12" give
    // "12", while "login:1234" gives an empty string.
    const auto m = QRegularExpression(QStringLiteral("^[A-Za-z0-9.-]*:([0-9]{1,3})$")).match(desktop);
    return m.hasMatch() ? m.captured(1) : QString();
}
} // namespace

QImage grab_desktop(const Account& owner, const QString& address, const QString& desktop) {
    const QString n = display_number(desktop);
    if (n.isEmpty())
        return {};
    // Only the number goes into DISPLAY, because the command runs on the host at address, where
    // the desktop is a local display.
    const CommandResult r = ssh_run(owner, address, QStringLiteral("DISPLAY=:%1 import -window root png:-").arg(n));
    return r.exit_code == 0 ? QImage::fromData(r.out, "PNG") : QImage();
}

std::optional<QRgb> desktop_marker(const Account& owner, const QString& address, const QString& desktop) {
    if (display_number(desktop).isEmpty())
        return std::nullopt;
    // Unlike grab_desktop, this uses the whole "host:N" as the file name; display_number serves
    // only as the check on its form.
    const CommandResult r = ssh_run(owner, address, QStringLiteral("cat ~/.vnc/%1.marker").arg(desktop));
    const auto m = QRegularExpression(QStringLiteral("^#([0-9a-f]{6})\n$")).match(QString::fromLatin1(r.out));
    if (r.exit_code != 0 || !m.hasMatch())
        return std::nullopt;
    // The upper byte makes the colour opaque, as QRgb values of RGB32 pixels are: "#102030"
    // becomes 0xff102030. Upper-case hex digits do not match the pattern and give nothing.
    return QRgb(0xff000000u | m.captured(1).toUInt(nullptr, 16));
}

QStringList console_record() {
    QFile f(QStringLiteral("/tmp/console_endpoint.record"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Skipping empty parts drops the blank entry after the last newline. A file that cannot be
    // opened gives the same empty list as an empty one.
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

PrivateDisplay::PrivateDisplay() {
    // -displayfd 1: the server picks a free display and prints its number once it accepts.
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QByteArray out;
    // The number may arrive in pieces, so output is collected until the newline shows it is
    // complete. The 10 seconds apply to each wait; on a timeout or an early exit m_name stays
    // empty.
    while (!out.contains('\n') && m_server.waitForReadyRead(10000))
        out += m_server.readAllStandardOutput();
    if (out.contains('\n'))
        m_name = QLatin1Char(':') + QString::fromLatin1(out.trimmed());
}

PrivateDisplay::~PrivateDisplay() {
    m_server.terminate();
    // The server gets 5 seconds to end by itself before it is killed. The last wait lets the kill
    // take effect before m_server is destroyed.
    if (!m_server.waitForFinished(5000))
        m_server.kill();
    m_server.waitForFinished(2000);
}

} // namespace orben::test::site

namespace orben::test::site {
namespace {

bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Up to count pixels of needle that differ from its top-left pixel (what the picture draws)
// and as many that do not, spread evenly over the picture.
QList<QPoint> samples(const QImage& needle, int count) {
    const QRgb background = needle.pixel(0, 0);
    QList<QPoint> drawn, plain;
    for (int y = 0; y < needle.height(); ++y)
        for (int x = 0; x < needle.width(); ++x)
            (needle.pixel(x, y) == background ? plain : drawn) << QPoint(x, y);
    QList<QPoint> out;
    // Drawn pixels go first, and find_picture relies on that order when it takes the first sample
    // as its quick test.
    for (const QList<QPoint>* set : {&drawn, &plain}) {
        // The step is rounded down, so a set can yield more than count points: 1000 pixels with a
        // count of 400 give step 2 and 500 samples. A small set has step 1 and is taken whole.
        const qsizetype step = std::max<qsizetype>(1, set->size() / count);
        for (qsizetype i = 0; i < set->size(); i += step)
            out << set->at(i);
    }
    return out;
}

} // namespace

std::optional<QPoint> find_picture(const QImage& haystack_in, const QImage& needle_in, int tolerance, double share) {
    if (haystack_in.isNull() || needle_in.isNull() || needle_in.width() > haystack_in.width() ||
        needle_in.height() > haystack_in.height())
        return std::nullopt;
    const QImage haystack = haystack_in.convertToFormat(QImage::Format_RGB32);
    const QImage needle = needle_in.convertToFormat(QImage::Format_RGB32);
    const QList<QPoint> points = samples(needle, 400);
    if (points.isEmpty())
        return std::nullopt;
    const QPoint first = points.first(); // a drawn pixel when the picture draws anything
    // With 800 samples and a share of 0.9, 720 must match; the inner loop gives up at the 81st
    // miss, when that can no longer be reached.
    const auto needed = qsizetype(share * double(points.size()));
    for (int dy = 0; dy + needle.height() <= haystack.height(); ++dy) {
        for (int dx = 0; dx + needle.width() <= haystack.width(); ++dx) {
            // This one comparison rejects most positions cheaply on a varied screen. It also makes
            // the first sample mandatory, whatever the share allows elsewhere. Positions are tried
            // row by row, so the topmost match wins, then the leftmost.
            if (!near(haystack.pixel(first + QPoint(dx, dy)), needle.pixel(first), tolerance))
                continue;
            qsizetype matched = 0, missed = 0;
            for (const QPoint& p : points) {
                (near(haystack.pixel(p + QPoint(dx, dy)), needle.pixel(p), tolerance) ? matched : missed)++;
                if (missed > points.size() - needed)
                    break;
            }
            if (matched >= needed)
                return QPoint(dx, dy);
        }
    }
    return std::nullopt;
}

QImage guest_screen(int console_port) {
    const QString base = site_dir() + QStringLiteral("/console-%1").arg(console_port);
    const QString file = base + QStringLiteral("-screen.ppm");
    // A picture left by an earlier call would load at once in the loop below and pass for the
    // current screen.
    QFile::remove(file);
    QFile control(base + QStringLiteral(".in"));
    if (!control.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {};
    control.write("{\"execute\": \"screendump\", \"arguments\": {\"filename\": \"" + file.toUtf8() + "\"}}\n");
    control.close();
    // QEMU writes the file in one go and answers on QMP; a complete file loads.
    for (int i = 0; i < 100; ++i) {
        QImage image(file, "PPM");
        if (!image.isNull())
            return image;
        // A hundred rounds of 50 ms give the guest about 5 seconds. A file that does not exist yet
        // and one that does not decode both load as null and are tried again.
        QThread::msleep(50);
    }
    return {};
}

} // namespace orben::test::site
