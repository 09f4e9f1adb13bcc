#pragma once
// Downloads a remote file or directory (hidden entries included, links followed) into a
// local directory. Names from the server are checked before they become local paths.
#include "client/file_transfer/transfer_worker.h"

#include <QCoreApplication>

namespace orben {

struct SftpAttributes;

class DownloadWorker : public TransferWorker {
public:
    using TransferWorker::TransferWorker;

    // One remote item (its path; name is its entry name, the last local component) into
    // local_dir. ancestors: canonical remote directories above it (link loop guard);
    // is_link: the listing of its folder says it is a link (never set for the entry's own
    // source, which the user chose).
    // listed: the entry's attributes from its folder's listing (then no stat asks for them,
    // unless it is a link).
    void _download_item(const QString& source, const QString& name, const QString& local_dir, int depth = 0,
                        const QSet<QString>& ancestors = {}, bool is_link = false,
                        const SftpAttributes* listed = nullptr);
    // Through a partial name beside destination, renamed into place when complete; offers
    // Resume when the partial file of an earlier run is there. Throws SshError on failure.
    void _download_file(const QString& source, const SftpAttributes& attrs, const QString& destination);
    // False when the directory could not be made.
    [[nodiscard]] bool _create_local_dir(const QString& path);

protected:
    void transfer_one(const QString& source) override;
    [[nodiscard]] QString cancel_status() const override {
        return QCoreApplication::translate("TransferWorker", "Download canceled.");
    }
    [[nodiscard]] QString error_status(const QString& why) const override;

private:
    // A file's part of _download_item, on a lane when a folder is walked.
    void download_file_item(const QString& source, const SftpAttributes& attrs, const QString& destination);
    // A small file in one request into partial, its time set; false when what came back
    // is not the size the listing gave (the ordinary way then reads it to its end).
    [[nodiscard]] bool get_small(SftpSession& sftp, const QString& source, const SftpAttributes& attrs,
                                 const QString& partial);
    // Why a link inside the folder is not followed (it leads outside the user's home
    // folder on the server); empty when it is.
    [[nodiscard]] QString refused_link(const QString& source);
    void download_dir_content(const QString& source, const QString& destination, int depth, QSet<QString> ancestors);
    // Where to start: 0, or the size of a partial file that provably continues the source
    // (its record, beside it, matches; see resume_check.h).
    [[nodiscard]] std::uint64_t resume_offset(const QString& source, const SftpAttributes& attrs,
                                              const QString& partial, const QString& record, bool& skip);

    QString m_home;        // the user's home folder on the server, once a link needed it
    QString m_transferred; // the entry's source, canonical, likewise
};

} // namespace orben
