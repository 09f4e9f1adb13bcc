#pragma once
// Uploads a local file or directory (hidden entries included, links followed) into a
// remote directory.
#include "client/connection/sftp/sftp_session.h"
#include "client/file_transfer/transfer_worker.h"

#include <QCoreApplication>
#include <QHash>

namespace orben {

// What a folder walk knows of a remote directory: its entries from one listing (instead
// of a stat per entry), or none at all for a directory the walk has just made.
using RemoteEntries = QHash<QString, SftpAttributes>;

class UploadWorker : public TransferWorker {
public:
    using TransferWorker::TransferWorker;

    // One item into remote_dir. ancestors: canonical local directories above it, so that a
    // link back into the walk is skipped instead of recursing without end. listed: the
    // entries of remote_dir when the walk knows them (a stat asks otherwise).
    void _upload_item(const QString& source, const QString& remote_dir, int depth = 0,
                      const QSet<QString>& ancestors = {}, const RemoteEntries* listed = nullptr);
    // Through a partial name beside destination, renamed into place when complete; offers
    // Resume when the partial file of an earlier run is there (no_partial: the listing
    // showed none, so nothing asks). Throws SshError on failure.
    void _upload_file(const QString& source, const QString& destination, bool no_partial = false);
    void _create_remote_dir(const QString& path);
    void keep_for_resume(const QString& segments, const QString& partial);

protected:
    void transfer_one(const QString& source) override;
    [[nodiscard]] QString cancel_status() const override {
        return QCoreApplication::translate("TransferWorker", "Upload canceled.");
    }
    [[nodiscard]] QString error_status(const QString& why) const override;

private:
    // made: the walk has just created destination, so it holds nothing yet.
    void upload_dir_content(const QString& source, const QString& destination, int depth, QSet<QString> ancestors,
                            bool made);
    // A file's part of _upload_item, on a lane when a folder is walked.
    void upload_file_item(const QString& source, const QString& destination, const QString& remote_dir,
                          bool no_partial);
    // A file that goes on the session alone and from its start to target: in one request
    // when it fits one, its times set on the handle before the close; the size that was
    // read checked against the source's. Throws SshError.
    void put_alone(SftpSession& sftp, const QString& source, const QString& target, const QFileInfo& info);
    // Where to start: 0, or the size of a partial file that provably continues the source
    // (its record, beside it, matches; see resume_check.h).
    [[nodiscard]] std::uint64_t resume_offset(const QString& source, const QString& partial, const QString& record,
                                              bool& skip);
};

// The attributes of path, nullopt when there is no such entry (other errors throw).
[[nodiscard]] std::optional<SftpAttributes> remote_stat(SftpSession& sftp, const QString& path,
                                                        const SftpCancel* cancel = nullptr);

} // namespace orben
