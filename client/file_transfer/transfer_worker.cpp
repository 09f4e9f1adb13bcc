#include "client/file_transfer/transfer_worker.h"

#include "client/file_transfer/sftp_model.h"
#include "client/logging.h"

#include <QDir>

namespace orben {

namespace {
const Logger& log() { return get_logger(QStringLiteral("transfer_worker")); }
} // namespace

TransferWorker::TransferWorker(SftpItemModel* model, QStringList sources, QString destination)
    : m_model(model), m_sources(std::move(sources)), m_destination(std::move(destination)) {}

void TransferWorker::run() {
    try {
        m_model->check_cancel();
        for (const QString& source : m_sources)
            transfer_one(source);
    } catch (const CancelException&) {
        emit m_model->status_update(cancel_status());
    } catch (const std::exception& e) {
        // Anything the walk itself did not handle ends the operation, never the program.
        log().error(QStringLiteral("Transfer ended by an error: %1").arg(QString::fromUtf8(e.what())));
        emit m_model->status_update(error_status());
    }
    emit m_model->entire_transfer_complete();
}

void TransferWorker::printTotals(std::uint64_t transferred, std::uint64_t toBeTransferred) {
    emit m_model->progress_update(QString::number(transferred), QString::number(toBeTransferred),
                                  QDir::fromNativeSeparators(m_file_in_transfer));
    m_model->check_cancel();
}

bool TransferWorker::rexists(const QString& filename, const QString& path) const {
    return m_model->rexists(filename, path);
}

bool TransferWorker::confirm_overwrite(const QString& path) {
    if (m_always_overwrite)
        return true;
    switch (m_model->check_overwrite(path)) {
    case Answer::YesToAll:
        m_always_overwrite = true;
        return true;
    case Answer::Cancel:
        throw CancelException();
    case Answer::No:
        return false;
    default:
        return true;
    }
}

} // namespace orben
