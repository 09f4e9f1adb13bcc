#pragma once
// Shared pieces of the file transfer window's site tests: a window on a fresh remote work
// directory of alice on Pallix and a local temporary directory, row selection, waiting for
// the end of a transfer, and byte-for-byte tree comparison.
#include "site_test_ssh_support.h"

#include "client/connection/sftp/sftp_session.h"
#include "client/connection/ssh/channel.h"
#include "client/connection/ssh/error.h"
#include "client/file_transfer/transfer_queue.h"
#include "client/file_transfer/window/dialog.h"
#include "client/file_transfer/window/file_list_model.h"
#include "tests/support/message_answers.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>

#include <atomic>
#include <csignal>
#include <future>
#include <memory>
#include <thread>

namespace fttest {

using namespace orben;

// A window on a fresh remote directory. The site's login hosts share the workstation's
// /home, so the test also looks at the remote files directly.
struct Window {
    std::shared_ptr<SshSession> ssh;
    std::shared_ptr<SftpSession> sftp;
    QString remote;
    QTemporaryDir local;
    QPointer<FileTransferDialog> dlg;
    int closed_calls = 0;

    explicit Window(const QString& host = sitetest::kPallix) {
        static int counter = 0;
        ssh = sitetest::connect_alice(host);
        sftp = SftpSession::open(ssh);
        remote = QStringLiteral("/home/alice/ft-%1-%2").arg(QCoreApplication::applicationPid()).arg(++counter);
        sftp->mkdir(remote);
        sftp->chdir(remote);
    }
    // Opens the window and waits for the first remote listing.
    void open(const QString& system = {}) {
        dlg = new FileTransferDialog(
            local.path(), sftp, [this] { ++closed_calls; }, nullptr, system);
        // Shortcuts need an active window.
        QApplication::setActiveWindow(dlg);
        if (!QTest::qWaitFor([this] { return !dlg->model()->remote_busy(); }, 20000))
            qWarning("the first remote listing did not arrive");
    }
    // Waits until the remote pane is idle again (after a change, a refresh, an operation).
    bool idle(int timeout_ms = 20000) const {
        return QTest::qWaitFor([this] { return !dlg->model()->remote_busy(); }, timeout_ms);
    }
    // Reads the remote directory again and waits for it.
    bool reread() const {
        dlg->model()->refresh_listing();
        return idle();
    }
    ~Window() {
        if (dlg)
            dlg->close();
        ssh->close();
        // Directories a test locked are opened again so everything can go.
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwx"), remote});
        QDir(remote).removeRecursively();
    }
    template <typename T = QWidget>
    T* w(const char* name) const {
        return dlg->findChild<T*>(QString::fromLatin1(name));
    }
    QTreeView* remote_tree() const { return dlg->remote_view(); }
    QTreeView* local_tree() const { return dlg->local_view(); }
    QString status() const { return w<QStatusBar>("statusbar")->currentMessage(); }
    QString rpath(const QString& rel) const { return remote + QLatin1Char('/') + rel; }
    QString lpath(const QString& rel) const { return local.filePath(rel); }
};

// A server that stops answering: every SSH session process of user ("sshd: user@...") is
// stopped, as a link that stalls would look to the client (its own transport keeps
// running); they go on again when this ends.
class StoppedServer {
public:
    explicit StoppedServer(const QString& user = sitetest::kAlice) {
        const QByteArray prefix = "sshd: " + user.toUtf8() + "@";
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile f(QStringLiteral("/proc/%1/cmdline").arg(entry));
            if (entry.toInt() > 0 && f.open(QIODevice::ReadOnly) && f.readAll().startsWith(prefix))
                m_pids << entry.toInt();
        }
        for (int pid : m_pids)
            ::kill(pid, SIGSTOP);
    }
    ~StoppedServer() { resume(); }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;
    void resume() {
        for (int pid : std::exchange(m_pids, {}))
            ::kill(pid, SIGCONT);
    }
    [[nodiscard]] bool stopped_any() const { return !m_pids.isEmpty(); }

private:
    QList<int> m_pids;
};

// Counts the turns of the GUI thread's event loop with a fast timer. ticks_within(ms)
// reads the count from another thread ms from now: a GUI thread blocked for that time has
// not moved it.
class GuiTicker {
public:
    GuiTicker() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { ++m_ticks; });
        m_timer.start(20);
    }
    [[nodiscard]] int ticks() const { return m_ticks.load(); }
    [[nodiscard]] std::future<int> ticks_within(int ms) const {
        return std::async(std::launch::async, [this, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return m_ticks.load();
        });
    }
    // The count the future read, the events of this thread handled meanwhile.
    static int count_of(std::future<int>& later) {
        (void)QTest::qWaitFor([&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                              5000);
        return later.get();
    }

private:
    QTimer m_timer;
    std::atomic<int> m_ticks{0};
};

// A sparse file of size bytes (zeros), quick to make however large.
// Ends the sshd process that serves ssh's connection (the shell's parent): its socket
// closes, the loss comes at once. It may die before the answer to the exec request left it.
inline void kill_server_side(orben::SshSession& ssh) {
    try {
        auto channel = ssh.exec("kill -9 $PPID");
        (void)channel;
    } catch (const orben::SshError&) {
    }
}

inline void sparse_file(const QString& path, qint64 size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
        qFatal("cannot make %s", qPrintable(path));
}

inline FileListModel* rows_of(QTreeView* view) { return static_cast<FileListModel*>(view->model()); }

// The index of the row named name (column 0), invalid when there is none.
inline QModelIndex row(QTreeView* view, const QString& name) {
    const int r = rows_of(view)->row_of(name);
    return r < 0 ? QModelIndex() : view->model()->index(r, 0);
}

// The rows in the pane's order.
inline QStringList ordered(QTreeView* view) {
    QStringList out;
    for (int i = 0; i < view->model()->rowCount(); ++i)
        out << rows_of(view)->row_at(i).name;
    return out;
}

inline QStringList names(QTreeView* view) {
    QStringList out = ordered(view);
    out.sort();
    return out;
}

// Selects exactly these rows; false if one is missing.
inline bool select(QTreeView* view, const QStringList& wanted) {
    view->selectionModel()->clearSelection();
    for (const QString& n : wanted) {
        const QModelIndex i = row(view, n);
        if (!i.isValid())
            return false;
        view->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    return true;
}

inline void write_file(const QString& path, qint64 size, quint32 seed) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    const qint64 block = 1 << 20;
    for (qint64 done = 0; done < size; done += block) {
        const QByteArray data = sitetest::pattern(std::min(block, size - done), seed + quint32(done / block));
        f.write(data);
    }
}

inline QByteArray digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result();
}

// Empty when the trees hold the same names (hidden ones included), kinds and bytes, links
// followed; otherwise the first difference.
inline QString tree_difference(const QString& a, const QString& b) {
    const auto filter = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QStringList ea = QDir(a).entryList(filter, QDir::Name);
    QStringList eb = QDir(b).entryList(filter, QDir::Name);
    if (ea != eb)
        return QStringLiteral("%1: [%2] vs %3: [%4]").arg(a, ea.join(','), b, eb.join(','));
    for (const QString& n : ea) {
        const QFileInfo fa(QDir(a).filePath(n)), fb(QDir(b).filePath(n));
        if (fa.isDir() != fb.isDir())
            return QStringLiteral("%1: kinds differ").arg(fa.filePath());
        if (fa.isDir()) {
            const QString d = tree_difference(fa.filePath(), fb.filePath());
            if (!d.isEmpty())
                return d;
        } else if (digest(fa.filePath()) != digest(fb.filePath())) {
            return QStringLiteral("%1: content differs").arg(fb.filePath());
        }
    }
    return {};
}

// The status lines of a model as the window's thread receives them. (QSignalSpy appends
// on the thread that emits, and the files of a folder report from several at once.)
class StatusLines : public QObject {
public:
    explicit StatusLines(SftpItemModel* model) {
        connect(model, &SftpItemModel::status_update, this, [this](const QString& text) { texts << text; });
    }
    void clear() { texts.clear(); }
    QStringList texts;
};

// Waits until every entry of the queue has finished (and the panes took their results).
inline bool queue_done(Window& win, int timeout_ms = 60000) {
    const bool done = QTest::qWaitFor([&] { return !win.dlg->active(); }, timeout_ms);
    return done && win.idle();
}

// Clicks a transfer button and waits until the queue has finished.
inline bool run_transfer(Window& win, const char* button, int timeout_ms = 60000) {
    const int before = win.dlg->queue()->rowCount();
    win.w<QToolButton>(button)->click();
    if (win.dlg->queue()->rowCount() == before)
        return false;
    return queue_done(win, timeout_ms);
}

// Answers the questions of queue entries as they come: answer(name of the entry's
// destination or partial file, kind) gives the button to press; NoButton leaves the box
// open. Records what was asked.
class AutoAnswer : public QObject {
public:
    struct Asked {
        QString title, text, details;
        QMessageBox::StandardButton default_button = QMessageBox::NoButton;
        QMessageBox::StandardButton escape_button = QMessageBox::NoButton;
    };
    using Rule = std::function<QMessageBox::StandardButton(const Asked&)>;
    AutoAnswer(FileTransferDialog* dlg, Rule rule) : m_dlg(dlg), m_rule(std::move(rule)) {
        // After the window's own slot: the box exists then.
        connect(dlg->queue(), &TransferQueue::question, this, [this](int id) {
            QMetaObject::invokeMethod(
                this, [this, id] { answer(id); }, Qt::QueuedConnection);
        });
    }
    QList<Asked> asked;

private:
    void answer(int id) {
        QMessageBox* box = m_dlg->question_box(id);
        if (!box)
            return;
        Asked a{box->windowTitle(), box->text(), box->informativeText(),
                box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton,
                box->escapeButton() ? box->standardButton(qobject_cast<QAbstractButton*>(box->escapeButton()))
                                    : QMessageBox::NoButton};
        asked << a;
        const QMessageBox::StandardButton b = m_rule(a);
        if (b == QMessageBox::Escape) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (b != QMessageBox::NoButton && box->button(b)) {
            box->button(b)->click();
        }
    }
    FileTransferDialog* m_dlg;
    Rule m_rule;
};

} // namespace fttest

#define FT_SITE_MAIN(TestClass)                                                                                        \
    int main(int argc, char** argv) {                                                                                  \
        if (!sitetest::on_site()) {                                                                                    \
            fprintf(stderr, "not inside the simulated site (run through tests/site/run-site)\n");                      \
            return 77;                                                                                                 \
        }                                                                                                              \
        QApplication app(argc, argv);                                                                                  \
        TestClass t;                                                                                                   \
        return QTest::qExec(&t, argc, argv);                                                                           \
    }
