#pragma once
// Symbolic links met by the panes and the transfer walks. A link whose target is missing,
// or that leads back to itself, cannot be followed: the panes say so in the row and the
// walks skip it with that reason instead of failing on it. A link that leads out of the
// user's home folder is followed only when the user chose it (see outside_home_reason).
#include <QString>

namespace orben {

class SftpCancel;
class SftpSession;

// What a link row tells about its target: "link to TARGET", or why it cannot be followed
// ("link to TARGET: target missing", "link to TARGET: link loop").
struct LinkNote {
    QString text;
    bool broken = false;
};

// For the remote link at path (absolute, or relative to the session's directory): what
// it points to and whether that can be followed; an empty note when path is no link.
// Throws the SftpError of a call that was cancelled, timed out or met a closed session.
[[nodiscard]] LinkNote remote_link_note(SftpSession& sftp, const QString& path, const SftpCancel* cancel = nullptr);
// The same for a local link; an empty note when path is no link.
[[nodiscard]] LinkNote local_link_note(const QString& path);

// A link that is part of a folder transfer and whose target (canonical, links resolved)
// lies outside home: a folder holding a link to /etc or to another user's files would
// otherwise copy them without the user ever having seen them. Empty when target is home
// or below it, or inside the folder being transferred (canonical; a folder outside home
// may link within itself). A link the user selected themselves is followed: the pane
// showed where it leads (its row's note) before the transfer was chosen.
[[nodiscard]] QString outside_home_reason(const QString& target, const QString& home, const QString& transferred);

// The queue's reason for a link left out: "NAME: link to TARGET: target missing".
[[nodiscard]] QString link_skip_reason(const QString& name, const QString& why);

} // namespace orben
