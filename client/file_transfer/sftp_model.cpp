/*
 * Holds the remote directory shown in a pane and runs the operations started from it. Listings,
 * remote changes and session replacements take turns on a single browse thread, transfers go
 * through the queue, and deletes run on the pool passed in. Browse results return to this object's
 * thread as queued calls, where apply() changes the directory, entries and rows. Each listing has
 * a generation number, so parts of an overtaken one are dropped. After a timeout the session is
 * exchanged under a mutex, and closing cancels first and then waits for the threads.
 */
#include "client/file_transfer/sftp_model.h"

#include "client/connection/sftp/sftp_client.h"
#include "client/connection/sftp/sftp_errors.h"
#include "client/connection/ssh/error.h"
#include "client/file_transfer/delete.h"
#include "client/file_transfer/download.h"
#include "client/file_transfer/link_check.h"
#include "client/file_transfer/safe_path.h"
#include "client/file_transfer/transfer_queue.h"
#include "client/file_transfer/upload.h"
#include "client/logging.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <stdexcept>

namespace orben {

namespace {
const Logger& log() { return get_logger(QStringLiteral("sftp_model")); }
QString text_of(const std::exception& e) { return QString::fromUtf8(e.what()); }
constexpr unsigned long kNotADirectory = 19; // SSH_FX_NOT_A_DIRECTORY (draft 6; OpenSSH answers FAILURE)
constexpr std::size_t kReadBatch = 512;
// Links of one listing whose target is looked up (two round trips each, one after the
// other): enough for any folder a user browses by hand, bounded for a folder of thousands
// of links (a library folder), whose further links show without a note.
constexpr int kLinkNotes = 200;

// Thrown from a listing's batch callback once a newer request has superseded it.
struct Superseded {};
} // namespace

// One piece of a listing, handed from the browse thread to this one.
struct SftpItemModel::Part {
    QString dir;       // the canonical directory
    QString requested; // as the caller named it
    // Set on a listing's first part, which replaces what is shown; later parts are appended.
    bool reset = false;
    // Set on the final part, which also gives back the listing's busy count.
    bool last = false;
    bool announce = false; // a directory change (remote_changed), not a re-read
    std::vector<SftpAttributes> entries;
    std::vector<FileRow> rows; // of the entries, index for index
};

SftpItemModel::SftpItemModel(const QString& local_dir, std::shared_ptr<SftpSession> sftp, QThreadPool* pool,
                             QObject* parent, const QString& remote_dir)
    : QObject(parent), m_sftp(std::move(sftp)), m_pool(pool), m_local_dir(local_dir) {
    m_sftp->set_timeout(std::chrono::milliseconds(TIMEOUT_MS));
    // One thread keeps the order of requests: a listing asked for after a rename was queued starts
    // only when the rename has ended.
    m_browse.setMaxThreadCount(1);
    // The factory reads m_queue through this at the time it is called. While make_unique runs the
    // member is still empty, so its pointer cannot be captured by value here.
    m_queue =
        std::make_unique<TransferQueue>(m_pool, [this](const TransferEntry& e, std::shared_ptr<TransferControl> c) {
            QRunnable* w = e.direction == Direction::Upload
                               ? static_cast<QRunnable*>(new UploadWorker(this, m_queue.get(), e, std::move(c)))
                               : static_cast<QRunnable*>(new DownloadWorker(this, m_queue.get(), e, std::move(c)));
            return w;
        });
    // A finished upload into the directory shown changes what the pane should list.
    connect(m_queue.get(), &TransferQueue::entry_finished, this, [this](int id, Direction d, EntryState) {
        const TransferEntry* e = m_queue->entry(id);
        if (d == Direction::Upload && e && (e->destination.isEmpty() || e->destination == m_remote_dir))
            refresh_listing();
    });
    // Queued delivery keeps the refresh and the counter below on this object's thread, whichever
    // thread emits the signal.
    connect(this, &SftpItemModel::delete_complete, this, &SftpItemModel::refresh_listing, Qt::QueuedConnection);
    connect(
        this, &SftpItemModel::delete_complete, this, [this] { --m_deletes_running; }, Qt::QueuedConnection);
    const QString start = remote_dir.isEmpty() ? m_sftp->getcwd() : remote_dir;
    list(start.isEmpty() ? QStringLiteral(".") : start, start, true);
}

SftpItemModel::~SftpItemModel() { close(); }

// With "/home/u" shown, "docs" becomes "/home/u/docs". Until the first listing has arrived there
// is no directory to join to, and a relative path is returned unchanged.
QString SftpItemModel::resolve(const QString& path) const {
    if (path.startsWith(QLatin1Char('/')) || m_remote_dir.isEmpty())
        return path;
    return remote_join(m_remote_dir, path);
}

// The pointer leads into m_entries, so it is valid only until the next part is applied. Null when
// the name is not listed.
const SftpAttributes* SftpItemModel::entry(const QString& name) const {
    for (const SftpAttributes& a : m_entries)
        if (a.filename == name)
            return &a;
    return nullptr;
}

// Counts overlapping requests and signals only the change between idle and busy: two overlapping
// listings give +1, +1, -1, -1 but just one true and one false. A path that misses its -1 leaves
// the pane busy.
void SftpItemModel::set_busy(int delta) {
    const bool was = m_busy > 0;
    m_busy += delta;
    if (was != (m_busy > 0))
        emit remote_busy_changed(m_busy > 0);
}

void SftpItemModel::cwd_remote(const QString& path) {
    log().info(QStringLiteral("Remote cd: %1").arg(path));
    list(resolve(path), path, true);
}

void SftpItemModel::refresh_listing() {
    if (!m_closed && !m_detached)
        list(m_remote_dir.isEmpty() ? QStringLiteral(".") : m_remote_dir, m_remote_dir, false);
}

// One realpath and one stat (a link to a directory is followed, a file is refused), then
// the listing, read in parts: a part goes to this thread when LISTING_PART_MS have passed
// since the last one, so a short listing arrives whole (one redraw) and a long one fills
// the pane while it is read.
void SftpItemModel::list(const QString& path, const QString& requested, bool resolve_path) {
    if (m_closed || m_detached)
        return;
    // From here on, parts and errors of earlier listings no longer match and are ignored when they
    // arrive.
    const int generation = ++m_generation;
    set_busy(+1);
    // The task holds its own reference, so the session object outlives an exchange of m_sftp while
    // the listing runs.
    std::shared_ptr<SftpSession> sftp = client();
    // A newer listing ends the older one's calls at once.
    if (m_listing_cancel)
        m_listing_cancel->cancel();
    auto cancel = std::make_shared<SftpCancel>();
    m_listing_cancel = cancel;
    m_browse.start([this, sftp, path, requested, resolve_path, generation, cancel] {
        auto post = [this, generation](Part part) {
            auto p = std::make_shared<Part>(std::move(part));
            QMetaObject::invokeMethod(
                this, [this, generation, p] { apply(generation, std::move(*p)); }, Qt::QueuedConnection);
        };
        Part part;
        part.requested = requested;
        part.reset = true;
        part.announce = resolve_path;
        try {
            // A re-read takes path as it is and saves both round trips; only a directory change
            // resolves and checks it.
            part.dir = resolve_path ? sftp->realpath(path, cancel.get()) : path;
            if (resolve_path && !sftp->stat(part.dir, cancel.get()).is_dir())
                throw SftpError(tr("%1: Not a directory").arg(part.dir).toStdString(), kNotADirectory);
            QElapsedTimer since;
            since.start();
            int notes = 0;
            sftp->listdir_attr(
                part.dir,
                [&](std::vector<SftpAttributes>&& got) {
                    // Checked at each batch, so an overtaken listing stops reading; the exception
                    // passes through listdir_attr to the handler below.
                    if (m_generation != generation || m_closed)
                        throw Superseded{};
                    for (SftpAttributes& e : got) {
                        // A link shows as a file; opening it follows it.
                        part.rows.push_back(make_file_row(e.filename, e.size, e.mtime, e.is_dir()));
                        // The order of the tests matters: only links raise the count, so the first
                        // 200 links get a lookup and later ones do not. The name is judged by the
                        // Linux rules because it is joined to a remote path, where a backslash is
                        // ordinary but "..", or a name with '/', would lead elsewhere.
                        if (e.is_link() && notes++ < kLinkNotes && is_safe_entry_name(e.filename, Platform::LINUX)) {
                            const LinkNote note =
                                remote_link_note(*sftp, remote_join(part.dir, e.filename), cancel.get());
                            part.rows.back().note = note.text;
                            part.rows.back().broken = note.broken;
                        }
                        // Must come last, because the row and the note above still read from e.
                        part.entries.push_back(std::move(e));
                    }
                    if (since.elapsed() >= LISTING_PART_MS && !part.entries.empty()) {
                        // The filled part is sent and an empty one with reset off takes its place,
                        // so what follows is appended. A listing that never gets here sends a
                        // single part that is both reset and last.
                        Part next{part.dir, part.requested, false, false, part.announce, {}, {}};
                        post(std::exchange(part, std::move(next)));
                        since.restart();
                    }
                },
                kReadBatch, cancel.get());
            // Sent even without entries: an empty directory must still clear the pane and end the
            // busy state.
            part.last = true;
            post(std::move(part));
        } catch (const Superseded&) {
            // No last part was posted on this path, so the busy count has to be given back here;
            // the same holds for the two handlers below.
            QMetaObject::invokeMethod(
                this, [this] { set_busy(-1); }, Qt::QueuedConnection);
        } catch (const SftpCancelledError&) { // superseded, or the window closed
            QMetaObject::invokeMethod(
                this, [this] { set_busy(-1); }, Qt::QueuedConnection);
        } catch (const SshError& e) {
            // Called whether or not the listing is still current, because a timeout concerns the
            // session and not just this request.
            after_failure(e, sftp);
            const QString error = text_of(e);
            QMetaObject::invokeMethod(
                this,
                [this, generation, requested, error] {
                    set_busy(-1);
                    // An overtaken listing fails silently. For the current one, the directory and
                    // any rows already shown stay as they are.
                    if (generation == m_generation) {
                        log().warning(QStringLiteral("Unable to change directory to %1: %2").arg(requested, error));
                        emit remote_failed(requested, error);
                    }
                },
                Qt::QueuedConnection);
        }
    });
}

void SftpItemModel::apply(int generation, Part part) {
    // Comes before the stale check: a listing overtaken after its last part was posted must still
    // give back its count.
    if (part.last)
        set_busy(-1);
    if (generation != m_generation || m_closed)
        return;
    if (part.reset) {
        m_remote_dir = part.dir;
        m_entries = std::move(part.entries);
        m_rows = std::move(part.rows);
        emit listing_reset();
    } else {
        // Taken before the insert, so it is the index of the first new row: with 500 rows shown
        // and 200 arriving, the signal carries 500.
        const int first = int(m_entries.size());
        m_entries.insert(m_entries.end(), std::make_move_iterator(part.entries.begin()),
                         std::make_move_iterator(part.entries.end()));
        m_rows.insert(m_rows.end(), std::make_move_iterator(part.rows.begin()),
                      std::make_move_iterator(part.rows.end()));
        emit listing_appended(first);
    }
    if (part.last) {
        emit model_refresh();
        if (part.announce)
            emit remote_changed(part.requested);
    }
}

// Runs work on the browse thread, behind whatever is queued there. Work reports failure by
// throwing an SshError; its text goes out with what, and the listing is left alone. On success
// ok_status is emitted and the directory is read again.
void SftpItemModel::run_remote(std::function<void(SftpSession&)> work, const QString& ok_status, const QString& what) {
    if (m_closed || m_detached)
        return;
    set_busy(+1);
    m_browse.start([this, sftp = client(), work = std::move(work), ok_status, what] {
        if (m_closing->is_cancelled())
            return;
        QString error;
        try {
            work(*sftp);
        } catch (const SshError& e) {
            after_failure(e, sftp);
            error = text_of(e);
        }
        QMetaObject::invokeMethod(
            this,
            [this, error, ok_status, what] {
                set_busy(-1);
                if (!error.isEmpty()) {
                    log().error(QStringLiteral("A remote file operation failed: %1").arg(error));
                    emit remote_op_failed(what, error);
                    return;
                }
                emit remote_done(ok_status);
                refresh_listing();
            },
            Qt::QueuedConnection);
    });
}

void SftpItemModel::make_folder(const QString& name) {
    // Resolved now and not when the work runs, so changing directory in the meantime does not
    // redirect the operation. The same goes for the rename and the permission change below.
    const QString path = resolve(name);
    run_remote([path, c = m_closing](SftpSession& sftp) { sftp.mkdir(path, 0755, c.get()); },
               tr("Created new remote folder: ") + name, tr("An error occurred creating new remote folder."));
}

void SftpItemModel::rename_remote(const QString& from, const QString& to) {
    const QString a = resolve(from);
    const QString b = resolve(to);
    run_remote([a, b, c = m_closing](SftpSession& sftp) { sftp.rename(a, b, c.get()); },
               tr("Renamed %1 to %2").arg(from, to), tr("Unable to rename %1").arg(from));
}

void SftpItemModel::chmod_remote(const QString& name, std::uint32_t mode) {
    const QString path = resolve(name);
    // Only the permission bits are kept and shown as four octal digits: a mode of 0100644 is sent
    // as 0644 and reads "0644".
    const QString octal = QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
    run_remote(
        [path, mode, c = m_closing](SftpSession& sftp) {
            SftpAttributes attrs;
            attrs.permissions = mode & 07777;
            sftp.client().setstat(path, attrs, c.get());
        },
        tr("Changed the permissions of %1 to %2").arg(name, octal),
        tr("Unable to change the permissions of %1:").arg(name));
}

void SftpItemModel::start_upload(const QStringList& names) {
    for (const QString& n : names) {
        const QString source = QDir(m_local_dir).filePath(n);
        // QFileInfo follows links, so a link to a folder counts as a folder here. Folders are
        // queued without a size, as their own says nothing about the bytes inside.
        const QFileInfo info(source);
        // Before the first listing arrived the worker finds the session's directory.
        m_queue->enqueue(Direction::Upload, source, m_remote_dir.isEmpty() ? client()->getcwd() : m_remote_dir,
                         info.isDir() ? std::nullopt : std::optional<std::uint64_t>(std::uint64_t(info.size())));
    }
}

void SftpItemModel::start_download(const QStringList& names) {
    for (const QString& n : names) {
        const SftpAttributes* a = entry(n);
        // Stays empty for folders, links and names that are not in the listing; only a regular
        // file's listed size is that of its content.
        std::optional<std::uint64_t> size;
        if (a && a->is_regular())
            size = a->size;
        m_queue->enqueue(Direction::Download, resolve(n), m_local_dir, size);
    }
}

void SftpItemModel::delete_remote(const QStringList& names) {
    QStringList paths;
    for (const QString& n : names)
        paths << resolve(n);
    ++m_deletes_running;
    m_pool->start(new DeleteWorker(this, paths, m_delete_cancel));
}

void SftpItemModel::cancel_deletes() {
    m_delete_cancel->cancel();
    // A new token is needed because the old one stays cancelled and would stop later deletes too.
    m_delete_cancel = std::make_shared<SftpCancel>();
}

// Returns a reference taken under the lock, so a caller on another thread can go on using one
// session while m_sftp is being exchanged. Keep the result for a whole job instead of calling
// again between steps.
std::shared_ptr<SftpSession> SftpItemModel::client() const {
    std::lock_guard lock(m_sftp_mutex);
    return m_sftp;
}

// Only a timeout calls for a new session; after any other failure, and after a cancellation, the
// present one is kept.
void SftpItemModel::after_failure(const std::exception& e, const std::shared_ptr<SftpSession>& sftp) {
    const auto* sftp_error = dynamic_cast<const SftpError*>(&e);
    if (sftp_error && sftp_error->is_timeout() && !dynamic_cast<const SftpCancelledError*>(&e))
        session_timed_out(sftp);
}

void SftpItemModel::session_timed_out(const std::shared_ptr<SftpSession>& stuck) {
    QMetaObject::invokeMethod(
        this, [this, stuck] { replace_session(stuck); }, Qt::QueuedConnection);
}

// The new session starts on the browse thread (after what is queued there, each request of
// which ends by its own deadline); the stuck one is closed without waiting.
void SftpItemModel::replace_session(const std::shared_ptr<SftpSession>& stuck) {
    // Several requests can time out on the same session. m_replacing holds off further reports
    // while the new session is being opened; once it is in place, late ones name a session that is
    // no longer current and are ignored.
    if (m_closed || m_replacing || client() != stuck)
        return;
    m_replacing = true;
    log().warning(QStringLiteral("An SFTP request got no answer in time; starting a new session"));
    emit status_update(tr("The server did not answer in time; starting a new SFTP session..."));
    m_browse.start([this, stuck, closing = m_closing] {
        std::shared_ptr<SftpSession> fresh;
        QString error;
        try {
            SftpSession::OpenOptions options;
            // A plain pointer: the captured closing keeps the token alive until the opening has
            // ended.
            options.cancel = closing.get();
            options.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TIMEOUT_MS);
            fresh = SftpSession::open(stuck->transport(), options);
            fresh->set_timeout(std::chrono::milliseconds(TIMEOUT_MS));
            if (!stuck->getcwd().isEmpty())
                fresh->chdir(stuck->getcwd());
        } catch (const SshError& e) {
            error = text_of(e);
        }
        QMetaObject::invokeMethod(
            this,
            [this, fresh, error] {
                // Cleared on success and failure alike. After a failure the old session stays in
                // place, and the next timeout may try again.
                m_replacing = false;
                // Decided by fresh and not by error: if the session opened and only the change of
                // directory failed, it is still used.
                if (!fresh) {
                    log().error(QStringLiteral("Unable to start a new SFTP session: %1").arg(error));
                    emit status_update(
                        tr("The server did not answer in time, and a new SFTP session could not be started: %1")
                            .arg(error));
                    return;
                }
                std::shared_ptr<SftpSession> old;
                {
                    // The lock covers the exchange alone; the old session is closed after it is
                    // released, so client() is not held up by that.
                    std::lock_guard lock(m_sftp_mutex);
                    old = std::exchange(m_sftp, fresh);
                }
                if (m_closed) {
                    // Closing runs: whichever of the two it did not see goes as well.
                    SftpSession::close_detached(old);
                    SftpSession::close_detached(fresh);
                    return;
                }
                SftpSession::close_detached(old);
                emit status_update(tr("The server did not answer in time; the window now uses a new SFTP session."));
                refresh_listing();
            },
            Qt::QueuedConnection);
    });
}

void SftpItemModel::detach() {
    if (m_closed || m_detached)
        return;
    // While this is set, list() and run_remote() return at once, so nothing new reaches the browse
    // thread through them until reattach().
    m_detached = true;
    ++m_generation; // a listing that still ends is not shown
    if (m_listing_cancel)
        m_listing_cancel->cancel();
    m_queue->suspend();
}

void SftpItemModel::reattach(std::shared_ptr<SftpSession> sftp) {
    if (m_closed || !m_detached || !sftp)
        return;
    sftp->set_timeout(std::chrono::milliseconds(TIMEOUT_MS));
    std::shared_ptr<SftpSession> old;
    {
        std::lock_guard lock(m_sftp_mutex);
        old = std::exchange(m_sftp, std::move(sftp));
    }
    SftpSession::close_detached(old); // its transport is gone: nothing to wait for
    // Has to be cleared before the listing below, which would otherwise return at once. The queue
    // resumes last, when client() already hands out the new session.
    m_detached = false;
    if (m_remote_dir.isEmpty()) // the first listing never arrived
        list(QStringLiteral("."), QStringLiteral("."), true);
    else
        refresh_listing();
    m_queue->resume();
}

void SftpItemModel::delete_local(const QString& name) {
    // QDir::filePath returns an absolute name unchanged, which would bypass m_local_dir.
    if (QDir::isAbsolutePath(name))
        throw std::invalid_argument("delete_local takes a name relative to the local directory");
    const QString path = QDir(m_local_dir).filePath(name);
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one; the second test lets such a link be
    // deleted.
    if (!info.exists() && !info.isSymLink())
        throw std::runtime_error(tr("%1: No such file or directory").arg(path).toStdString());
    // A link to a folder is not descended into: it goes to QFile::remove below, which removes the
    // link and leaves the folder's content.
    if (info.isDir() && !info.isSymLink()) {
        if (!QDir(path).removeRecursively())
            throw std::runtime_error(tr("%1: could not remove all of it").arg(path).toStdString());
        return;
    }
    QFile f(path);
    if (!f.remove())
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, f.errorString()).toStdString());
}

void SftpItemModel::shut_down() {
    // The exchange lets only the first call through, so close() in the destructor is harmless
    // after an earlier shut_down() and merely waits.
    if (m_closed.exchange(true))
        return;
    // Makes parts that are already posted stale, so they change nothing when they are delivered.
    ++m_generation;
    m_closing->cancel();
    if (m_listing_cancel)
        m_listing_cancel->cancel();
    m_delete_cancel->cancel();
    m_queue->shut_down();
}

void SftpItemModel::close() {
    shut_down();
    finish();
}

// Blocks until the browse thread and the pool are idle. Tasks on the browse thread capture this,
// so the object must not go before they have ended. The pool was passed in, and waitForDone()
// waits for everything running on it, whoever started it.
void SftpItemModel::finish() {
    client()->close();
    m_browse.waitForDone();
    m_pool->waitForDone();
}

} // namespace orben
