// The share dialog: the table of users, search, the access buttons and Remove all, and what
// the caller gets back.
#include "client/widgets/dialogs/share_vnc.h"
#include "tests/support/screenshot.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

using namespace orben;

namespace {
// Drives a ShareDialog through its child widgets, found by object name, and compares the
// permission column, the visible rows, user_shares() and the result of exec() with expected
// values. Each test builds its own dialog from these five users, so no state passes from one test
// to the next. Row numbers in the tests are indices into this list, and the expected permission
// lists follow from its share types, so a change here must be carried into those expectations.
QList<UserShareInfo> users() {
    return {{"alice", "Alice Liddell", ShareType::NONE},
            {"bob", "Bob Builder", ShareType::VIEW},
            {"carol", "Carol Tessik", ShareType::FULL},
            {"dave", "Dave Bowman", ShareType::NONE},
            {"erin", "", ShareType::NONE}};
}

// Reads every row, hidden ones included, so a test also sees what happened to users that the
// search has filtered out.
QStringList permissions(const ShareDialog& d) {
    QStringList out;
    for (int row = 0; row < d.table()->rowCount(); ++row)
        out << d.table()->item(row, 2)->text();
    return out;
}

QStringList visible_users(const ShareDialog& d) {
    QStringList out;
    for (int row = 0; row < d.table()->rowCount(); ++row)
        if (!d.table()->isRowHidden(row))
            out << d.table()->item(row, 0)->text();
    return out;
}

// The Select flag adds to the selection instead of replacing it, so rows that are not adjacent end
// up selected together; clearSelection() first drops what an earlier call left.
void select_rows(ShareDialog& d, const QList<int>& rows) {
    d.table()->clearSelection();
    for (int row : rows)
        d.table()->selectionModel()->select(d.table()->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// findChild() returns null when no descendant has this type and name, so the names used in the
// tests must equal the dialog's object names.
template <class T>
T* child(QWidget& w, const char* name) {
    return w.findChild<T*>(QString::fromLatin1(name));
}
} // namespace

class TestShareDialog : public QObject {
    Q_OBJECT
private slots:
    void form() {
        ShareDialog d(nullptr, users());
        QCOMPARE(d.windowTitle(), QString("Share Desktop"));
        QCOMPARE(d.size(), QSize(509, 300));
        QCOMPARE(d.table()->columnCount(), 3);
        QCOMPARE(d.table()->horizontalHeaderItem(2)->text(), QString("Permission"));
        QCOMPARE(d.table()->item(2, 1)->text(), QString("Carol Tessik"));
        QCOMPARE(permissions(d), (QStringList{"None", "View", "Full", "None", "None"}));
        QCOMPARE(child<QLineEdit>(d, "lineEdit_usr_search")->placeholderText(), QString("enter a name"));
        QCOMPARE(d.table()->selectionMode(), QAbstractItemView::ExtendedSelection);
        select_rows(d, {1, 2});
        d.show();
        test::save_screenshot(d, "share_dialog");
    }

    void search_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("login name") << "CAR" << QStringList{"carol"};
        QTest::newRow("full name, any case") << "bUiL" << QStringList{"bob"};
        QTest::newRow("inside a word") << "ow" << QStringList{"dave"};
        QTest::newRow("several") << "li" << QStringList{"alice"};
        // Bob and Carol match only through their full names (Builder, Tessik), and Erin, who has
        // no full name, only through the login name.
        QTest::newRow("e anywhere") << "e" << QStringList{"alice", "bob", "carol", "dave", "erin"};
        QTest::newRow("nothing") << "zz" << QStringList{};
    }
    void search() {
        QFETCH(QString, text);
        ShareDialog d(nullptr, users());
        QTest::keyClicks(child<QLineEdit>(d, "lineEdit_usr_search"), text);
        QTEST(visible_users(d), "shown");
        child<QLineEdit>(d, "lineEdit_usr_search")->clear();
        QCOMPARE(visible_users(d).size(), 5);
    }

    void viewOnlyMarksSelectedRows() {
        ShareDialog d(nullptr, users());
        select_rows(d, {0, 2, 4});
        child<QPushButton>(d, "btn_view")->click();
        // Row 1 was View from the start and row 3 was not selected; rows 0, 2 and 4 are the ones
        // the click changed.
        QCOMPARE(permissions(d), (QStringList{"View", "View", "View", "None", "View"}));
        QCOMPARE(d.user_shares()[2].sharetype, ShareType::VIEW);
        select_rows(d, {1});
        child<QPushButton>(d, "btn_no")->click();
        QCOMPARE(d.user_shares()[1].sharetype, ShareType::NONE);
        QCOMPARE(permissions(d)[1], QString("None"));
    }

    void typingClearsSelection() {
        ShareDialog d(nullptr, users());
        select_rows(d, {0, 3});
        // Alice and Dave both contain an "a", so the two selected rows stay visible. The unchanged
        // permissions below therefore show that the selection itself was dropped, not just hidden.
        QTest::keyClicks(child<QLineEdit>(d, "lineEdit_usr_search"), "a");
        child<QPushButton>(d, "btn_view")->click();
        QCOMPARE(permissions(d), (QStringList{"None", "View", "Full", "None", "None"}));
    }

    void removeAllIncludesHiddenRows() {
        ShareDialog d(nullptr, users());
        // Only row 0 stays visible, while the two users who have a share, Bob and Carol, are
        // hidden when the button is clicked.
        QTest::keyClicks(child<QLineEdit>(d, "lineEdit_usr_search"), "alice");
        child<QPushButton>(d, "btn_clear")->click();
        QCOMPARE(permissions(d), QStringList(5, "None"));
        for (const UserShareInfo& u : d.user_shares())
            QCOMPARE(u.sharetype, ShareType::NONE);
    }

    void result_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("ok") << "btn_apply" << int(QDialog::Accepted);
        QTest::newRow("cancel") << "btn_cancel" << int(QDialog::Rejected);
    }
    void result() {
        QFETCH(QString, button);
        ShareDialog d(nullptr, users());
        // exec() blocks in its own event loop, so the click has to be queued beforehand; the zero
        // timer fires once that loop runs.
        QTimer::singleShot(0, &d, [&] { d.findChild<QPushButton*>(button)->click(); });
        QTEST(d.exec(), "result");
    }
};

QTEST_MAIN(TestShareDialog)
#include "test_share_dialog.moc"
