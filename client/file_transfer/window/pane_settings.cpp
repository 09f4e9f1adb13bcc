/*
 * Stores the transfer window's bookmarks, last directories and options through one QSettings
 * object. Keys are built by Settings::key, with key_for putting the system's name into those that
 * belong to one system. The list and last-directory methods check m_system first and touch nothing
 * when it is empty. Both kinds of bookmarks share list, add_to and remove_from and differ only in
 * their key.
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
    s.replace(QLatin1Char('/'), QLatin1Char('_'));
    // System "a/b" with "bookmarks" gives ":file_transfer/a_b/bookmarks" before Settings::key. The
    // two-argument arg() fills both places in one pass, so a "%2" inside the system's name is left
    // alone.
    return Settings::key(QStringLiteral(":file_transfer/%1/%2").arg(s, what));
}

namespace {
QString local_bookmarks_key() { return Settings::key(QStringLiteral(":file_transfer/local_bookmarks")); }
} // namespace

QStringList PaneSettings::list(const QString& key) const {
    return m_system.isEmpty() ? QStringList() : m_store.value(key).toStringList();
}

void PaneSettings::add_to(const QString& key, const QString& value) {
    // The list is read anew from the store instead of kept in a member, so an entry added through
    // another PaneSettings object in this process is not overwritten. New entries go to the end;
    // empty and duplicate values write nothing.
    QStringList values = list(key);
    if (m_system.isEmpty() || value.isEmpty() || values.contains(value))
        return;
    values << value;
    m_store.setValue(key, values);
    m_store.sync();
}

void PaneSettings::remove_from(const QString& key, const QString& value) {
    QStringList values = list(key);
    // removeAll returns how many entries it took out; 0 means the value was not there and the
    // store need not be written.
    if (m_system.isEmpty() || !values.removeAll(value))
        return;
    m_store.setValue(key, values);
    m_store.sync();
}

QStringList PaneSettings::bookmarks() const { return list(key(QStringLiteral("bookmarks"))); }
void PaneSettings::add_bookmark(const QString& remote_dir) { add_to(key(QStringLiteral("bookmarks")), remote_dir); }
void PaneSettings::remove_bookmark(const QString& remote_dir) {
    remove_from(key(QStringLiteral("bookmarks")), remote_dir);
}

QStringList PaneSettings::local_bookmarks() const { return list(local_bookmarks_key()); }
void PaneSettings::add_local_bookmark(const QString& local_dir) { add_to(local_bookmarks_key(), local_dir); }
void PaneSettings::remove_local_bookmark(const QString& local_dir) { remove_from(local_bookmarks_key(), local_dir); }

bool PaneSettings::verify_all() const {
    return m_store.value(Settings::key(QStringLiteral(":file_transfer/verify_all")), false).toBool();
}

void PaneSettings::set_verify_all(bool on) {
    m_store.setValue(Settings::key(QStringLiteral(":file_transfer/verify_all")), on);
}

int PaneSettings::parallel(int fallback) const {
    bool ok = false;
    const int n = m_store.value(Settings::key(QStringLiteral(":file_transfer/parallel"))).toInt(&ok);
    // A missing or non-numeric value leaves ok false, and a stored 0 or -3 is refused by n > 0;
    // each of these yields the fallback.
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
    // Without this check, windows without a system name would all share one key with an empty
    // system part.
    if (!m_system.isEmpty())
        m_store.setValue(key(QStringLiteral("last_remote_dir")), dir);
}

void PaneSettings::set_last_local_dir(const QString& dir) {
    if (!m_system.isEmpty())
        m_store.setValue(key(QStringLiteral("last_local_dir")), dir);
}

} // namespace orben
