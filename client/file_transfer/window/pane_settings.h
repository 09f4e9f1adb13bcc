#pragma once
// What the transfer window remembers per system in the per-user settings store: the
// bookmarked remote directories and the last directory of each pane; and for every system
// alike the bookmarked local folders (the workstation's own) and the window's options. Keys carry the
// program version like every key of the store ("1.4.2:file_transfer/<system>/bookmarks").
#include <QSettings>
#include <QString>
#include <QStringList>

namespace orben {

class PaneSettings {
public:
    // system: a name for the system (its login host); empty: nothing is read or written.
    explicit PaneSettings(QString system);

    [[nodiscard]] QStringList bookmarks() const;
    void add_bookmark(const QString& remote_dir);
    void remove_bookmark(const QString& remote_dir);
    // The workstation's folders: one list shared by the windows of every system (but, like
    // everything here, not kept for a window without a system name).
    [[nodiscard]] QStringList local_bookmarks() const;
    void add_local_bookmark(const QString& local_dir);
    void remove_local_bookmark(const QString& local_dir);
    [[nodiscard]] QString last_remote_dir() const;
    [[nodiscard]] QString last_local_dir() const;
    void set_last_remote_dir(const QString& dir);
    void set_last_local_dir(const QString& dir);

    // Transfers at once (one value for every system).
    [[nodiscard]] int parallel(int fallback) const;
    void set_parallel(int n);
    // Whether every finished transfer is verified (one value for every system).
    [[nodiscard]] bool verify_all() const;
    void set_verify_all(bool on);

    [[nodiscard]] static QString key_for(const QString& system, const QString& what);

private:
    [[nodiscard]] QStringList list(const QString& key) const;
    void add_to(const QString& key, const QString& value);
    void remove_from(const QString& key, const QString& value);
    [[nodiscard]] QString key(const QString& what) const { return key_for(m_system, what); }
    QString m_system;
    mutable QSettings m_store;
};

} // namespace orben
