// The reporting path: "Copy details" on error boxes and status lines, and the browser
// failure that shows the address.
#include "client/logging.h"
#include "client/widgets/common/message.h"
#include "client/widgets/common/report.h"
#include "tests/support/message_answers.h"
#include "tests/support/screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace orben;
using orben::test::MessageAnswers;
using orben::test::on_next_modal;

namespace {

// Logged on purpose in errorBoxCopiesDetails(), which then checks that it is missing from the
// clipboard.
const QString SECRET = QStringLiteral("Wonderland-2026!");

QString clipboard_text() { return QGuiApplication::clipboard()->text(); }

} // namespace

// The tests share two things that outlast a single test: the store of recent log lines and the
// clipboard. Most of them follow one path: write log lines, cause a failure, use its copy button
// or link, and read the clipboard to see what a user would paste into a report.
class TestWidgetsReport : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test. Without it, lines or copied text from an earlier test
    // could satisfy a check, or spoil one that requires something to be absent.
    void init() {
        clear_recent_log_lines();
        QGuiApplication::clipboard()->clear();
    }

    // A real box: Copy details copies and leaves it open, Esc still answers it, and the
    // copied lines have the password masked.
    void errorBoxCopiesDetails() {
        // The secret is registered before the line containing it is logged.
        mask_in_log(SECRET);
        get_logger(QStringLiteral("ssh")).warning(QStringLiteral("server said: bad password ") + SECRET);
        get_logger(QStringLiteral("connect")).info(QStringLiteral("step two failed"));
        QWidget owner;
        owner.show();
        bool still_open = false;
        QStringList buttons;
        // The callback runs while error_message() is still blocked in the box. What it learns is
        // kept in locals and checked after the call returns.
        on_next_modal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
            auto* copy = box->findChild<QPushButton*>(QStringLiteral("pushButton_copy_details"));
            QVERIFY(copy);
            test::save_screenshot(*box, QStringLiteral("failure_copy_details"));
            QTest::mouseClick(copy, Qt::LeftButton);
            // Lets events caused by the click be handled first, so that a box closing a moment
            // later would be noticed by the next line.
            QCoreApplication::processEvents();
            still_open = box->isVisible();
            // Ends the box; without an answer error_message() would not return.
            QTest::keyClick(box, Qt::Key_Escape);
        });
        error_message(&owner, QStringLiteral("Could not reach the login host.\nThe network is down."));
        QVERIFY(still_open);
        QVERIFY2(buttons.contains(QStringLiteral("OK")), qPrintable(buttons.join(',')));
        QVERIFY(buttons.contains(QStringLiteral("Copy details")));
        const QString copied = clipboard_text();
        // The copied message keeps its real newline and not the <br> used for display, with the
        // title and a colon in front.
        QVERIFY2(copied.contains(QStringLiteral("Error: Could not reach the login host.\nThe network is down.")),
                 qPrintable(copied));
        QVERIFY(copied.contains(QStringLiteral("connect - INFO - step two failed")));
        // The mask is eight asterisks although the secret has 16 characters, so its length is not
        // given away either.
        QVERIFY(copied.contains(QStringLiteral("ssh - WARNING - server said: bad password ********")));
        QVERIFY(!copied.contains(SECRET));
    }

    // Other boxes have no Copy details: they are answers and notices, not failures.
    void onlyErrorsCarryDetails() {
        MessageAnswers answers;
        QStringList extra;
        const BoxExtras look = [&](QMessageBox& box) {
            extra << (box.findChild<QPushButton*>(QStringLiteral("pushButton_copy_details")) ? "copy" : "none");
        };
        // Takes the place of the hook set up by MessageAnswers. It is handed the finished box,
        // after any extra button was added, and answering Ok keeps the box from opening.
        set_message_hook([&](QMessageBox& box) -> std::optional<QMessageBox::StandardButton> {
            look(box);
            return QMessageBox::Ok;
        });
        info_message(nullptr, QStringLiteral("i"));
        warning_message(nullptr, QStringLiteral("w"));
        error_message(nullptr, QStringLiteral("e"));
        // The hook refers to local variables, so it is cleared before they go out of scope.
        set_message_hook({});
        // One entry for each call, in order. The extra parentheses keep the commas in the braces
        // from being read as separate macro arguments.
        QCOMPARE(extra, (QStringList{"none", "none", "copy"}));
    }

    // The status line: the reason with a link; the link copies the details of that moment.
    void statusLineFailure() {
        QWidget window;
        // The window title becomes the heading of the copied details, in front of the message.
        window.setWindowTitle(QStringLiteral("PALLIX"));
        auto* status = new QLabel(&window);
        get_logger(QStringLiteral("vnc")).error(QStringLiteral("vncserver exited with status 1"));
        show_status_failure(status, QStringLiteral("Desktop not created: <no display>"));
        // Logged after the failure was shown but before the link is used. Its absence below proves
        // that the details were collected when the failure was shown, not when they were copied.
        get_logger(QStringLiteral("vnc")).error(QStringLiteral("a later line"));
        QVERIFY(status->text().contains(QStringLiteral("Desktop not created: &lt;no display&gt;")));
        QVERIFY(status->text().contains(QStringLiteral(">Copy details</a>")));
        // Stands for a click on the link: the label emits this signal with the link's target, so
        // the string must match the one in the status text.
        emit status->linkActivated(QStringLiteral("copy-details"));
        const QString copied = clipboard_text();
        QVERIFY(copied.contains(QStringLiteral("PALLIX: Desktop not created: <no display>")));
        QVERIFY(copied.contains(QStringLiteral("vnc - ERROR - vncserver exited with status 1")));
        QVERIFY(!copied.contains(QStringLiteral("a later line")));

        // An ordinary status has to undo the failure completely. The label returns to plain text,
        // where "<ok>" needs no escaping, and the stored details are emptied, which the blank
        // title shows.
        show_status(status, QStringLiteral("Desktop login1:2 created <ok>"));
        QCOMPARE(status->textFormat(), Qt::PlainText);
        QCOMPARE(status->text(), QStringLiteral("Desktop login1:2 created <ok>"));
        QVERIFY(status_failure_details(status).title.isEmpty());
    }

    // No browser launcher on the path: the box names the reason and shows the address, which
    // Copy address copies; the details (log lines) do not carry it.
    void browserFailureShowsAddress() {
#ifdef Q_OS_WIN
        QSKIP("Windows opens web pages through the shell (ShellExecute), not a launcher program");
#endif
        QTemporaryDir empty;
        const QByteArray path = qgetenv("PATH");
        // An empty directory as the whole search path makes sure that no launcher is found,
        // whatever is installed on the machine.
        qputenv("PATH", empty.path().toUtf8());
        const QString url = QStringLiteral("http://127.0.0.1:8123/login?token=one-time-42");
        bool copied_address = false;
        QString text;
        on_next_modal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            text = box->text();
            box->findChild<QPushButton*>(QStringLiteral("pushButton_copy_address"))->click();
            // Compared at once, because the next click replaces the clipboard with the details
            // that the last two checks read.
            copied_address = clipboard_text() == url;
            box->findChild<QPushButton*>(QStringLiteral("pushButton_copy_details"))->click();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        const bool opened = open_url_or_report(nullptr, url);
        // Restored before the first check, since a failed QVERIFY returns immediately and would
        // leave later tests with the empty path.
        qputenv("PATH", path);
        QVERIFY(!opened);
        QVERIFY(copied_address);
        QVERIFY2(text.contains(QStringLiteral("xdg-open")), qPrintable(text));
        QVERIFY(text.contains(url.toHtmlEscaped()));
        QVERIFY(clipboard_text().contains(QStringLiteral("The web browser could not be started")));
        QVERIFY(!clipboard_text().contains(QStringLiteral("one-time-42")));
    }

    void browserStartsQuietly() {
#ifdef Q_OS_WIN
        QSKIP("Windows opens web pages through the shell (ShellExecute), not a launcher program");
#endif
        QTemporaryDir bin;
        QFile launcher(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(launcher.open(QIODevice::WriteOnly));
        launcher.write("#!/bin/sh\nexit 0\n");
        // Writes out the script and releases it; Linux refuses to run a file that is still open
        // for writing.
        launcher.close();
        launcher.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        // The temporary directory comes first, so its script is found before an installed xdg-open
        // and no browser starts. The system directories stay available for other programs.
        qputenv("PATH", bin.path().toUtf8() + ":/usr/bin:/bin");
        // Records a box if one appears, so success can be checked as a count of zero.
        MessageAnswers answers;
        const bool opened = open_url_or_report(nullptr, QStringLiteral("http://127.0.0.1/"));
        qputenv("PATH", path);
        QVERIFY(opened);
        QCOMPARE(answers.shown().size(), 0);
    }
};

QTEST_MAIN(TestWidgetsReport)
#include "test_widgets_report.moc"
