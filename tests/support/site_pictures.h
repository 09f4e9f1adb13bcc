#pragma once
// Evidence from pictures for the site tests and the tour: what an X display (a desktop's
// Xvnc, the viewer's Xvfb) shows, whether it shows anything, and whether it shows one
// desktop's own session (the background colour its session wrote to ~/.vnc/<name>.marker).
#include "tests/support/site.h"

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QString>

#include <optional>

namespace orben::test::site {

// The share of pixels within tolerance (per channel) of colour, 0..1.
double colour_share(const QImage& image, QRgb colour, int tolerance = 12);
// True when the picture holds fewer than two colours (a black frame, an empty desktop).
bool uniform(const QImage& image);

// The whole screen of a local X display (":N"), through ImageMagick's import.
QImage grab_display(const QString& display);
// The whole screen of a desktop as its own X server (Xvnc) has it, taken on the login host
// as the desktop's owner.
QImage grab_desktop(const Account& owner, const QString& address, const QString& desktop);
// The background colour the session of desktop ("host:N") chose; nothing when the desktop
// runs no site session.
std::optional<QRgb> desktop_marker(const Account& owner, const QString& address, const QString& desktop);

// Lines of the SPICE consoles' record (/tmp/console_endpoint.record, see the site README).
QStringList console_record();

// An Xvfb display of its own for a viewer a test starts; stopped when destroyed.
class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool running() const { return m_server.state() == QProcess::Running; }
    QString name() const { return m_name; } // ":N"

private:
    QProcess m_server;
    QString m_name;
};

} // namespace orben::test::site

namespace orben::test::site {

// Where needle appears in haystack, pixel for pixel within tolerance (sampled: at least
// share of the sampled pixels must match, so a clock hand that moved does not hide a
// desktop); nothing when it does not appear unscaled.
std::optional<QPoint> find_picture(const QImage& haystack, const QImage& needle, int tolerance = 24,
                                   double share = 0.9);

// The screen of the instance console's guest at console port, as QEMU has it (QMP
// screendump); a null image when the guest does not answer within a few seconds.
QImage guest_screen(int console_port);

} // namespace orben::test::site
