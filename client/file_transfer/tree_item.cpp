/*
 * Rows of a three-column tree widget, sorted by the column the widget sorts on. Two cells that
 * both read as numbers compare by value, so "9" comes before "10"; otherwise text decides, and
 * "a9" comes after "a10".
 */
#include "client/file_transfer/tree_item.h"

#include <QApplication>
#include <QStyle>
#include <QTreeWidget>

namespace orben {

TreeItem::TreeItem(const QString& name, const QString& modified, const QString& size, bool is_dir)
    : QTreeWidgetItem(QStringList{name, modified, size}), m_is_dir(is_dir) {
    setIcon(0, QApplication::style()->standardIcon(is_dir ? QStyle::SP_DirIcon : QStyle::SP_FileIcon));
}

bool tree_text_less(const QString& a, const QString& b) {
    bool ok_a = false;
    bool ok_b = false;
    const double x = a.trimmed().toDouble(&ok_a);
    const double y = b.trimmed().toDouble(&ok_b);
    if (ok_a && ok_b)
        return x < y;
    return a.compare(b, Qt::CaseSensitive) < 0;
}

bool TreeItem::operator<(const QTreeWidgetItem& other) const {
    // An item outside a widget has no sort column and compares by column 0.
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    return tree_text_less(text(column), other.text(column));
}

} // namespace orben
