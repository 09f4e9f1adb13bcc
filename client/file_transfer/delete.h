#pragma once
// Deletes selected remote entries (the window asked before). Symbolic links are removed
// as links, never followed. Every call carries the delete's cancel mark: once it is set
// the delete ends at once, with what was in flight abandoned.
#include "client/connection/sftp/sftp_cancel.h"

#include <QRunnable>
#include <QString>
#include <QStringList>

#include <memory>

namespace orben {

class SftpItemModel;

class DeleteWorker : public QRunnable {
public:
    DeleteWorker(SftpItemModel* model, QStringList paths, std::shared_ptr<const SftpCancel> cancel);

    void run() override;
    // Removes path (a directory with its content); errors are reported per entry and the
    // walk goes on. CancelException passes through.
    // True when path is gone.
    bool delete_(const QString& path, bool isdir, int depth = 0);

private:
    void delete_selected();
    void remove_dir_content(const QString& path, int depth);
    // Throws CancelException once the mark is set.
    void check_cancel() const;
    [[nodiscard]] const SftpCancel* cancel() const { return m_cancel.get(); }

    SftpItemModel* m_model;
    QStringList m_paths;
    std::shared_ptr<const SftpCancel> m_cancel;
    QStringList m_deleted; // names of the selected entries that went
    QString m_first_error; // what went wrong first, for the outcome
};

} // namespace orben
