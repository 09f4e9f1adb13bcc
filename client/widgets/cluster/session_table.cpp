/*
 * Builds the rows of the desktop table from the listed sessions, the user map and the share maps.
 * fill_session_table drives the work: for each session it resolves the owner, words the start time
 * through created_text and explains the shared flag through shared_tooltip. The current time and
 * the user's own uid are passed in, so the texts depend on the arguments and the loaded
 * translation. viewers_of stands apart and reduces a share list to names.
 */
#include "client/widgets/cluster/session_table.h"

#include "client/widgets/common/widget_utils.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <QTableWidget>

// The table's texts are translated in the context of the cluster window that shows it.
namespace orben {
namespace {

// Clears the editable flag so that the user cannot type into the listing. The item has no owner
// until setItem hands it to the table.
QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// Whatever is not FULL reads as view only, so callers must sort out NONE first.
QString share_words(ShareType type) {
    return type == ShareType::FULL ? QCoreApplication::translate("orben::ClusterWindow", "full control")
                                   : QCoreApplication::translate("orben::ClusterWindow", "view only");
}

} // namespace

QString created_text(const QString& start, const QDateTime& now) {
    static const QRegularExpression time(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    static const QRegularExpression day(QStringLiteral("^([A-Z][a-z]{2})(\\d{1,2})$"));
    const QString text = start.trimmed();
    if (const auto m = time.match(text); m.hasMatch()) {
        const QTime at(m.captured(1).toInt(), m.captured(2).toInt());
        // At 14:00, "13:05" is today and stays, while "23:40" has not come yet today and must be
        // yesterday's. An impossible time such as "24:10" is returned unchanged.
        if (!at.isValid() || at <= now.time())
            return text;
        const QDate yesterday = now.date().addDays(-1);
        // The C locale keeps the month name in English, matching the form the day pattern accepts.
        return QLocale::c().toString(yesterday, QStringLiteral("MMM d")) + QLatin1Char(' ') + text;
    }
    if (const auto m = day.match(text); m.hasMatch())
        return m.captured(1) + QLatin1Char(' ') + m.captured(2);
    return text;
}

QString shared_tooltip(const VncSession& session, const QMap<QString, ShareType>& shares, const UserMap& users,
                       const QString& own_uid) {
    // For another owner's desktop only the user's own entry counts; a missing entry and NONE read
    // the same.
    if (session.owner.uid != own_uid) {
        const auto mine = shares.find(own_uid);
        if (mine == shares.end() || *mine == ShareType::NONE)
            return QCoreApplication::translate("orben::ClusterWindow", "Not shared with you");
        return QCoreApplication::translate("orben::ClusterWindow", "Shared with you (%1)").arg(share_words(*mine));
    }
    QStringList with;
    // Known accounts come first, in the user map's order; the second loop adds the remaining uids,
    // so a share with an unlisted user still shows.
    for (const auto& [uid, user] : users)
        if (const auto it = shares.find(uid); it != shares.end() && *it != ShareType::NONE)
            with << QCoreApplication::translate("orben::ClusterWindow", "%1 (%2)").arg(user.user, share_words(*it));
    for (auto it = shares.begin(); it != shares.end(); ++it) // uids the user list lacks
        if (!find_user(users, it.key()) && *it != ShareType::NONE)
            with << QCoreApplication::translate("orben::ClusterWindow", "uid %1 (%2)").arg(it.key(), share_words(*it));
    return with.isEmpty() ? QCoreApplication::translate("orben::ClusterWindow", "Not shared")
                          : QCoreApplication::translate("orben::ClusterWindow", "Shared with %1")
                                .arg(with.join(QCoreApplication::translate("orben::ClusterWindow", ", ")));
}

QStringList viewers_of(const QList<UserShareInfo>& shares) {
    QStringList names;
    // Users with full control are left out, as are rows without a share.
    for (const UserShareInfo& row : shares)
        if (row.sharetype == ShareType::VIEW)
            names << row.user;
    return names;
}

void fill_session_table(QTableWidget* table, const QList<SessionPtr>& sessions, const UserMap& users,
                        const std::function<QMap<QString, ShareType>(const QString& display)>& shares_of,
                        const QString& own_uid, const QDateTime& now) {
    table->clearContents();
    // The rows must exist before setItem is called, because it ignores a row outside the table.
    // Row n then shows sessions[n].
    table->setRowCount(int(sessions.size()));
    for (int row = 0; row < sessions.size(); ++row) {
        const VncSession& s = *sessions[row];
        const std::optional<UserInfo> owner = find_user(users, s.owner.uid);
        table->setItem(row, 0,
                       cell(owner ? owner->user : QCoreApplication::translate("orben::ClusterWindow", "UNKNOWN")));
        table->setItem(row, 1, cell(s.display));
        table->setItem(row, 2, cell(s.geo));
        QTableWidgetItem* created = cell(created_text(s.created, now));
        created->setToolTip(QCoreApplication::translate("orben::ClusterWindow",
                                                        "Started %1 (as the login host's process list gives it)")
                                .arg(s.created));
        table->setItem(row, 3, created);
        // A SharedSession carries its own share map; for other sessions the caller's function is
        // asked by display.
        const auto* shared = dynamic_cast<const SharedSession*>(&s);
        const QMap<QString, ShareType> shares = shared ? shared->shares : shares_of(s.display);
        QTableWidgetItem* flag =
            cell(s.is_shared() == QLatin1String("Yes") ? QCoreApplication::translate("orben::ClusterWindow", "Yes")
                                                       : QCoreApplication::translate("orben::ClusterWindow", "No"));
        flag->setToolTip(shared_tooltip(s, shares, users, own_uid));
        table->setItem(row, 4, flag);
    }
    fit_to_contents(table);
    clear_selection(table);
}

} // namespace orben
