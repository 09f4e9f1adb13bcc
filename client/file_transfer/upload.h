#pragma once
// Uploads local files and directories (hidden entries included, links followed) into a
// remote directory.
#include "client/file_transfer/transfer_worker.h"

namespace orben {

class UploadWorker : public TransferWorker {
public:
    using TransferWorker::TransferWorker;

    // One item into remote_dir. ancestors: canonical local directories above it, so that a
    // link back into the walk is skipped instead of recursing without end.
    void _upload_item(const QString& source, const QString& remote_dir, int depth = 0,
                      const QSet<QString>& ancestors = {});
    // Throws SshError on failure.
    void _upload_file(const QString& source, const QString& destination);
    void _create_remote_dir(const QString& path);

protected:
    void transfer_one(const QString& source) override { _upload_item(source, m_destination); }
    [[nodiscard]] QString cancel_status() const override { return QStringLiteral("Upload canceled."); }
    [[nodiscard]] QString error_status() const override;

private:
    void upload_dir_content(const QString& source, const QString& destination, int depth, QSet<QString> ancestors);
};

} // namespace orben
