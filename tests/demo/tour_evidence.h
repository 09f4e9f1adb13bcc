#pragma once
// What the tour takes as proof that a step worked, gathered from the site rather than from
// the client: the viewers' pictures on the tour's display, the desktops' own logs and
// sessions, the session manager's record of one-time passwords, the SPICE servers' records.
// Each check returns an empty text when the evidence is there, and the reason otherwise.
#include "tests/support/site.h"

#include <QProcess>
#include <QString>

#include <memory>

namespace orben::tour {

// Clients that passed VNC authentication so far, from the desktop's own log on Pallix.
int authenticated_viewers(const QString& desktop);

// The tour's display shows desktop's own session (the colour its session paints), and its
// log has more authenticated viewers than before. Waits up to timeout_ms for both.
QString desktop_shown(const QString& desktop, int authenticated_before, int timeout_ms = 20000);

// bob asks the Pallix session manager for a one-time password of desktop (shared with him)
// through a forward over his own SSH login, and starts a viewer with it on the tour's display.
// The password must be the one the session manager recorded for bob, and the desktop's log
// must show his viewer authenticated.
class SharedViewer {
public:
    SharedViewer() = default;
    ~SharedViewer();
    SharedViewer(const SharedViewer&) = delete;
    SharedViewer& operator=(const SharedViewer&) = delete;

    QString connect(const QString& desktop);

private:
    QProcess m_forward;
    QProcess m_viewer;
};

// Lines of the SPICE consoles' record so far.
qsizetype console_record_size();
// A display channel of some console opened from the Tessik login host after the record had
// record_before lines, and the tour's display shows that console's guest screen.
QString console_shown(qsizetype record_before, int timeout_ms = 20000);

// SHA-256 of a local file and of a file on Pallix (as alice), hex; empty on failure.
QByteArray local_sha256(const QString& path);
QByteArray pallix_sha256(const QString& name);

} // namespace orben::tour
