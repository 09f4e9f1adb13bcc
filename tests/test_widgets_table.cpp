// The table helpers and the missing-viewer error.
#include "client/widgets/common/exceptions.h"
#include "client/widgets/common/widget_utils.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QTest>

using namespace orben;

namespace {

// A shown table of rows x cols, with cell texts of the given widths (in characters).
void fill(QTableWidget& table, const QList<QList<int>>& widths) {
    // The first row of widths sets the number of columns, so the list must hold at least one row
    // and no row may be longer than the first. The table takes ownership of the items.
    table.setRowCount(int(widths.size()));
    table.setColumnCount(int(widths.first().size()));
    for (int r = 0; r < widths.size(); ++r)
        for (int c = 0; c < widths[r].size(); ++c)
            table.setItem(r, c, new QTableWidgetItem(QString(widths[r][c], QLatin1Char('m'))));
}

// What Qt sizes a column or row to when fitting it to its contents (cells and header).
int content_width(QTableWidget& table, int column) {
    // QTableView redeclares sizeHintForColumn() as protected, but it is public in
    // QAbstractItemView, so the call goes through a base reference. Virtual dispatch still reaches
    // the table's own version.
    const QAbstractItemView& view = table;
    return std::max(view.sizeHintForColumn(column), table.horizontalHeader()->sectionSizeHint(column));
}

// The row counterpart of content_width(), using the same base reference and the vertical header.
int content_height(QTableWidget& table, int row) {
    const QAbstractItemView& view = table;
    return std::max(view.sizeHintForRow(row), table.verticalHeader()->sectionSizeHint(row));
}

} // namespace

class TestWidgetsTable : public QObject {
    Q_OBJECT
private slots:
    void fit_to_contents_data();
    void fit_to_contents();
    void fit_to_contents_multiline_rows();
    void clear_selection_data();
    void clear_selection();
    void virt_viewer_not_found();
};

void TestWidgetsTable::fit_to_contents_data() {
    QTest::addColumn<QList<QList<int>>>("widths");
    // Numbers are characters per cell. The widest cell is in the first row for column 2 (20
    // against 5) and in the second for column 1 (30 against 12), so measuring a single row would
    // not be enough.
    QTest::newRow("session table") << QList<QList<int>>{{4, 12, 20, 3, 8}, {2, 30, 5, 3, 8}};
    QTest::newRow("one column") << QList<QList<int>>{{10}, {3}};
    QTest::newRow("long last column") << QList<QList<int>>{{2, 3}, {2, 90}};
}

void TestWidgetsTable::fit_to_contents() {
    QFETCH(QList<QList<int>>, widths);
    QTableWidget table;
    table.resize(700, 300);
    fill(table, widths);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    const int cols = table.columnCount();
    // Makes the columns narrow first, so that the widths checked later must come from the call
    // under test.
    for (int c = 0; c < cols; ++c)
        table.setColumnWidth(c, 5);
    QVERIFY(!table.horizontalHeader()->stretchLastSection());
    // Qualified because the test slot has the same name and would be found first inside the class.
    orben::fit_to_contents(&table);
    QVERIFY(table.horizontalHeader()->stretchLastSection());
    for (int c = 0; c < cols - 1; ++c)
        QCOMPARE(table.columnWidth(c), content_width(table, c));
    // The last column fills what is left of the table's width, and never less than its text.
    const int last = cols - 1;
    QVERIFY(table.columnWidth(last) >= content_width(table, last));
    // The start of the last column plus its width gives the right edge of the content. It must
    // reach the viewport's edge, and may pass it when the text is wide.
    const int used = table.horizontalHeader()->sectionPosition(last) + table.columnWidth(last);
    QVERIFY2(used >= table.viewport()->width(),
             qPrintable(QStringLiteral("%1 of %2").arg(used).arg(table.viewport()->width())));
}

void TestWidgetsTable::fit_to_contents_multiline_rows() {
    QTableWidget table(2, 2);
    table.setItem(0, 0, new QTableWidgetItem(QStringLiteral("one")));
    table.setItem(1, 0, new QTableWidgetItem(QStringLiteral("one\ntwo\nthree\nfour")));
    // One row starts at 60 and the other at 5, so the call has to set both heights itself and
    // cannot leave either as it was.
    table.setRowHeight(0, 60);
    table.setRowHeight(1, 5);
    orben::fit_to_contents(&table);
    QCOMPARE(table.rowHeight(0), content_height(table, 0));
    QCOMPARE(table.rowHeight(1), content_height(table, 1));
    // Four lines of text must give a taller row than one line.
    QVERIFY(table.rowHeight(1) > table.rowHeight(0));
}

void TestWidgetsTable::clear_selection_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("rows") << int(QAbstractItemView::SelectRows);
    QTest::newRow("items") << int(QAbstractItemView::SelectItems);
}

void TestWidgetsTable::clear_selection() {
    QFETCH(int, mode);
    QTableWidget table;
    fill(table, {{1, 2}, {3, 4}, {5, 6}});
    table.setSelectionBehavior(QAbstractItemView::SelectionBehavior(mode));
    // Extended selection allows several separate selections, which the next two steps need.
    table.setSelectionMode(QAbstractItemView::ExtendedSelection);
    table.selectRow(1);
    // Adds a cell outside row 1, so that clearing only the selected row would not be enough.
    table.item(2, 0)->setSelected(true);
    // Makes sure there is something to clear; otherwise the checks after the call would prove
    // nothing.
    QVERIFY(table.selectionModel()->hasSelection());
    orben::clear_selection(&table);
    QVERIFY(!table.selectionModel()->hasSelection());
    QVERIFY(table.selectedItems().isEmpty());
    orben::clear_selection(&table); // nothing selected: still fine
    QVERIFY(!table.selectionModel()->hasSelection());
}

void TestWidgetsTable::virt_viewer_not_found() {
    const QString text = QStringLiteral("No SPICE viewer: get it <a href=\"https://viewer.example/\">here</a> – now");
    try {
        throw VirtViewerNotFoundException(text);
    } catch (const std::exception& e) {
        // Catching by reference keeps the thrown object whole, so the cast back to its own type
        // succeeds. A copy into std::exception would lose the text.
        const auto* viewer = dynamic_cast<const VirtViewerNotFoundException*>(&e);
        QVERIFY(viewer);
        QCOMPARE(viewer->text(), text);
        // The dash in the text is not ASCII, so this comparison holds only if what() returns
        // UTF-8.
        QCOMPARE(QString::fromUtf8(e.what()), text);
        return;
    }
    QFAIL("not caught as a std::exception");
}

QTEST_MAIN(TestWidgetsTable)
#include "test_widgets_table.moc"
