#pragma once
// What the session table of a cluster window shows for each desktop: the owner, display,
// geometry, when it was created and with whom it is shared.
#include "client/connection/desktop/vnc_manager.h"

#include <QDateTime>
#include <QMap>
#include <QString>

#include <functional>

class QTableWidget;

namespace orben {

// The "Created" cell for the START column of `ps` ("13:05" within the last 24 hours,
// "Dec17" before that, "2025" in an earlier year). A time later than now's time of day
// lies yesterday, so it gets yesterday's date ("Dec 17 23:40"); a time today stays as it
// is. "Dec17" reads "Dec 17"; anything else is shown unchanged.
QString created_text(const QString& start, const QDateTime& now);

// The "Shared" cell's tooltip: with whom the desktop is shared, in account names ("Shared
// with bob (view only), carol (full control)"), "Shared with you (view only)" for another
// owner's desktop, "Not shared" otherwise. shares maps uid to type.
QString shared_tooltip(const VncSession& session, const QMap<QString, ShareType>& shares, const UserMap& users,
                       const QString& own_uid);

// The account names of the users a share list gives view access to, in list order.
QStringList viewers_of(const QList<UserShareInfo>& shares);

// Fills the table with one row per session: owner ("UNKNOWN" outside users), display,
// geometry, created, shared flag with its tooltip. shares_of gives an owned desktop's shares.
void fill_session_table(QTableWidget* table, const QList<SessionPtr>& sessions, const UserMap& users,
                        const std::function<QMap<QString, ShareType>(const QString& display)>& shares_of,
                        const QString& own_uid, const QDateTime& now);

} // namespace orben
