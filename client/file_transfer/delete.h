#pragma once
// Deletes selected remote entries (the window asked before). Symbolic links are removed
// as links, never followed.
#include <QRunnable>
#include <QString>
#include <QStringList>

namespace orben {

class SftpItemModel;

class DeleteWorker : public QRunnable {
public:
    DeleteWorker(SftpItemModel* model, QStringList paths);

    void run() override;
    // Removes path (a directory with its content); errors are reported per entry and the
    // walk goes on. CancelException passes through.
    void delete_(const QString& path, bool isdir, int depth = 0);

private:
    void delete_selected();
    void remove_dir_content(const QString& path, int depth);

    SftpItemModel* m_model;
    QStringList m_paths;
};

} // namespace orben
