#pragma once
// A copy of a folder's files (not its subfolders), for tests that lay out a client folder
// of their own. A copy rather than a symbolic link, which Windows does not make for a
// program without special rights (Qt's link there is a shell shortcut, which no file
// open follows).
#include <QDir>
#include <QFile>
#include <QString>

namespace orben::test {

inline bool copy_folder_files(const QString& from, const QString& to) {
    if (!QDir().mkpath(to))
        return false;
    const QDir source(from);
    const QStringList files = source.entryList(QDir::Files);
    for (const QString& name : files)
        if (!QFile::copy(source.filePath(name), QDir(to).filePath(name)))
            return false;
    return !files.isEmpty();
}

} // namespace orben::test
