#pragma once
// Uploads a local file or directory (hidden entries included, links followed) into a
// remote directory.
#include "client/connection/sftp/sftp_session.h"
#include "client/file_transfer/transfer_worker.h"

namespace orben {

class UploadWorker : public TransferWorker {
public:
    using TransferWorker::TransferWorker;

    // One item into remote_dir. ancestors: canonical local directories above it, so that a
    // link back into the walk is skipped instead of recursing without end.
    void _upload_item(const QString& source, const QString& remote_dir, int depth = 0,
                      const QSet<QString>& ancestors = {});
    // Through a partial name beside destination, renamed into place when complete; offers
    // Resume when the partial file of an earlier run is there. Throws SshError on failure.
    void _upload_file(const QString& source, const QString& destination);
    void _create_remote_dir(const QString& path);
    void keep_for_resume(const QString& segments, const QString& partial);

protected:
    void transfer_one(const QString& source) override;
    [[nodiscard]] QString cancel_status() const override { return QStringLiteral("Upload canceled."); }
    [[nodiscard]] QString error_status(const QString& why) const override;

private:
    void upload_dir_content(const QString& source, const QString& destination, int depth, QSet<QString> ancestors);
    // Where to start: 0, or the size of a partial file that provably continues the source
    // (its record, beside it, matches; see resume_check.h).
    [[nodiscard]] std::uint64_t resume_offset(const QString& source, const QString& partial, const QString& record,
                                              bool& skip);
};

// The attributes of path, nullopt when there is no such entry (other errors throw).
[[nodiscard]] std::optional<SftpAttributes> remote_stat(SftpSession& sftp, const QString& path,
                                                        const SftpCancel* cancel = nullptr);

} // namespace orben
