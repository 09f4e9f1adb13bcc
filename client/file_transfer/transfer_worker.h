#pragma once
// Common part of the upload and download workers: the progress callback, the overwrite
// question with its always-overwrite flag, and the run() frame that turns a cancellation
// into a status text and always ends with entire_transfer_complete.
#include <QRunnable>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace orben {

class SftpItemModel;

class TransferWorker : public QRunnable {
public:
    TransferWorker(SftpItemModel* model, QStringList sources, QString destination);

    void run() final;

    // Progress of the file in transfer; then a cancellation check (throws CancelException).
    void printTotals(std::uint64_t transferred, std::uint64_t toBeTransferred);
    [[nodiscard]] bool rexists(const QString& filename, const QString& path) const;
    // True to go ahead (overwrite a file, merge into a directory); throws CancelException
    // on Cancel.
    [[nodiscard]] bool confirm_overwrite(const QString& path);

protected:
    // Handles one selected source; CancelException passes through.
    virtual void transfer_one(const QString& source) = 0;
    [[nodiscard]] virtual QString cancel_status() const = 0;
    [[nodiscard]] virtual QString error_status() const = 0;

    SftpItemModel* m_model;
    QStringList m_sources;
    QString m_destination;
    QString m_file_in_transfer;
    bool m_always_overwrite = false;
};

} // namespace orben
