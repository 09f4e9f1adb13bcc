#pragma once
// Shared pieces of the file transfer window's site tests: a window on a fresh remote work
// directory of alice on Pallix and a local temporary directory, row selection, waiting for
// the end of a transfer, and byte-for-byte tree comparison.
#include "site_test_ssh_support.h"

#include "client/connection/ssh/sftp.h"
#include "client/file_transfer/window/dialog.h"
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
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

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
        sftp = ssh->sftp();
        remote = QStringLiteral("/home/alice/ft-%1-%2").arg(QCoreApplication::applicationPid()).arg(++counter);
        sftp->mkdir(remote);
        sftp->chdir(remote);
    }
    void open() { dlg = new FileTransferDialog(local.path(), sftp, [this] { ++closed_calls; }); }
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
    QTreeWidget* remote_tree() const { return w<QTreeWidget>("treewidget"); }
    QTreeWidget* local_tree() const { return w<QTreeWidget>("treewidget_local"); }
    QString status() const { return w<QStatusBar>("statusbar")->currentMessage(); }
    QString rpath(const QString& rel) const { return remote + QLatin1Char('/') + rel; }
    QString lpath(const QString& rel) const { return local.filePath(rel); }
};

inline QTreeWidgetItem* row(QTreeWidget* tree, const QString& name) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == name)
            return tree->topLevelItem(i);
    return nullptr;
}

inline QStringList names(QTreeWidget* tree) {
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(0);
    out.sort();
    return out;
}

// Selects exactly these rows, in this order; false if one is missing.
inline bool select(QTreeWidget* tree, const QStringList& wanted) {
    tree->clearSelection();
    for (const QString& n : wanted) {
        QTreeWidgetItem* item = row(tree, n);
        if (!item)
            return false;
        item->setSelected(true);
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

// Clicks a transfer button and waits until the window is idle again.
inline bool run_transfer(Window& win, const char* button, int timeout_ms = 60000) {
    QSignalSpy done(win.dlg->model(), &SftpItemModel::entire_transfer_complete);
    win.w<QToolButton>(button)->click();
    if (!win.dlg->active())
        return false;
    return QTest::qWaitFor([&] { return !win.dlg->active(); }, timeout_ms) && done.count() == 1;
}

} // namespace fttest

#define FT_SITE_MAIN(TestClass)                                                                    \
    int main(int argc, char** argv) {                                                              \
        if (!sitetest::on_site()) {                                                                \
            fprintf(stderr, "not inside the simulated site (run through tests/site/run-site)\n");  \
            return 77;                                                                             \
        }                                                                                          \
        QApplication app(argc, argv);                                                              \
        TestClass t;                                                                               \
        return QTest::qExec(&t, argc, argv);                                                       \
    }
