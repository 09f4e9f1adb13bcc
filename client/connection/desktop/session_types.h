#pragma once
// Records of VNC desktops: the ones the user owns on the login host and the ones the session
// manager knows as shared, plus the rows of the share dialog.
#include "client/connection/session_manager/session_manager.h"

#include <QMap>
#include <QString>

namespace orben {

// Who may use a shared desktop. The texts are the ones the share dialog shows.
enum class ShareType { FULL, VIEW, NONE };

inline QString share_type_text(ShareType t) {
    switch (t) {
    case ShareType::FULL:
        return QStringLiteral("Full");
    case ShareType::VIEW:
        return QStringLiteral("View");
    case ShareType::NONE:
        break;
    }
    return QStringLiteral("None");
}

// The share letter of a DISPLAYLIST entry: "F" full, "V" view, anything else none.
inline ShareType share_type_from_letter(const QString& letter) {
    if (letter == QLatin1String("F"))
        return ShareType::FULL;
    if (letter == QLatin1String("V"))
        return ShareType::VIEW;
    return ShareType::NONE;
}

// The inverse of share_type_text; unknown texts are NONE.
inline ShareType share_type_from_text(const QString& text) {
    if (text == QLatin1String("Full"))
        return ShareType::FULL;
    if (text == QLatin1String("View"))
        return ShareType::VIEW;
    return ShareType::NONE;
}

// One desktop. The kinds differ only in how they decide is_shared().
struct VncSession {
    UserInfo owner;
    QString display;  // host name and display number, e.g. login01:3
    QString geo;      // e.g. 1920x1080
    QString created;  // as the listing gives it
    QString hostAddr; // address of the host running the desktop
    int hostPort = 0; // the desktop's VNC port on that host

    VncSession() = default;
    VncSession(UserInfo owner_, QString display_, QString geo_, QString created_, QString hostAddr_, int hostPort_)
        : owner(std::move(owner_)), display(std::move(display_)), geo(std::move(geo_)), created(std::move(created_)),
          hostAddr(std::move(hostAddr_)), hostPort(hostPort_) {}
    virtual ~VncSession() = default;
    VncSession(const VncSession&) = default;
    VncSession& operator=(const VncSession&) = default;

    // "Yes" or "No".
    virtual QString is_shared() const = 0;
};

// A desktop the user owns, found in the login host's process table.
struct OwnedSession : VncSession {
    bool _is_shared = false; // listed by the session manager as shared

    OwnedSession() = default;
    OwnedSession(UserInfo owner_, QString display_, QString geo_, QString created_, QString hostAddr_, int hostPort_,
                 bool shared)
        : VncSession(std::move(owner_), std::move(display_), std::move(geo_), std::move(created_), std::move(hostAddr_),
                     hostPort_),
          _is_shared(shared) {}

    QString is_shared() const override { return _is_shared ? QStringLiteral("Yes") : QStringLiteral("No"); }
};

// A desktop the session manager lists as shared, with its shares by uid.
struct SharedSession : VncSession {
    QMap<QString, ShareType> shares;

    SharedSession() = default;
    SharedSession(UserInfo owner_, QString display_, QString geo_, QString created_, QString hostAddr_, int hostPort_,
                  QMap<QString, ShareType> shares_)
        : VncSession(std::move(owner_), std::move(display_), std::move(geo_), std::move(created_), std::move(hostAddr_),
                     hostPort_),
          shares(std::move(shares_)) {}

    QString is_shared() const override { return shares.isEmpty() ? QStringLiteral("No") : QStringLiteral("Yes"); }
};

// One row of the share dialog.
struct UserShareInfo {
    QString user;     // account name
    QString username; // the person's name
    ShareType sharetype = ShareType::NONE;
};

} // namespace orben
