/*
 * Reads and writes the transfer window's remembered values in one QSettings store. Values of a
 * system go through key_for(), and with an empty system name their getters return nothing and
 * their setters do nothing. The number of parallel transfers has one shared key and ignores the
 * system name. Bookmark changes are synced at once, while the other setters leave the writing to
 * QSettings.
 */
#include "client/file_transfer/window/pane_settings.h"

#include "client/widgets/common/settings.h"

namespace orben {

PaneSettings::PaneSettings(QString system)
    : m_system(std::move(system)),
      // The same store as Settings (organization, application, format).
      m_store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("veltrane"),
              QStringLiteral("pallix_client")) {}

QString PaneSettings::key_for(const QString& system, const QString& what) {
    // '/' groups keys in QSettings; a host name never holds one, but keep it flat anyway.
    QString s = system;
    // A system "a/b" is stored as "a_b", which keeps it one level of the key.
    s.replace(QLatin1Char('/'), QLatin1Char('_'));
    return Settings::key(QStringLiteral(":file_transfer/%1/%2").arg(s, what));
}

QStringList PaneSettings::bookmarks() const {
    return m_system.isEmpty() ? QStringList() : m_store.value(key(QStringLiteral("bookmarks"))).toStringList();
}

void PaneSettings::add_bookmark(const QString& remote_dir) {
    QStringList list = bookmarks();
    // A directory already in the list keeps its place, and nothing is written.
    if (m_system.isEmpty() || remote_dir.isEmpty() || list.contains(remote_dir))
        return;
    list << remote_dir;
    m_store.setValue(key(QStringLiteral("bookmarks")), list);
    m_store.sync();
}

void PaneSettings::remove_bookmark(const QString& remote_dir) {
    QStringList list = bookmarks();
    // removeAll() returns how many it removed, so an unknown directory causes no write.
    if (m_system.isEmpty() || !list.removeAll(remote_dir))
        return;
    m_store.setValue(key(QStringLiteral("bookmarks")), list);
    m_store.sync();
}

int PaneSettings::parallel(int fallback) const {
    bool ok = false;
    const int n = m_store.value(Settings::key(QStringLiteral(":file_transfer/parallel"))).toInt(&ok);
    // A missing or non-numeric value, zero and negatives all give the fallback: a stored 0 with
    // fallback 3 returns 3. set_parallel() stores its number unchecked, so the limit is kept here.
    return ok && n > 0 ? n : fallback;
}

void PaneSettings::set_parallel(int n) {
    m_store.setValue(Settings::key(QStringLiteral(":file_transfer/parallel")), n);
}

QString PaneSettings::last_remote_dir() const {
    return m_system.isEmpty() ? QString() : m_store.value(key(QStringLiteral("last_remote_dir"))).toString();
}

QString PaneSettings::last_local_dir() const {
    return m_system.isEmpty() ? QString() : m_store.value(key(QStringLiteral("last_local_dir"))).toString();
}

void PaneSettings::set_last_remote_dir(const QString& dir) {
    if (!m_system.isEmpty())
        m_store.setValue(key(QStringLiteral("last_remote_dir")), dir);
}

void PaneSettings::set_last_local_dir(const QString& dir) {
    if (!m_system.isEmpty())
        m_store.setValue(key(QStringLiteral("last_local_dir")), dir);
}

} // namespace orben
