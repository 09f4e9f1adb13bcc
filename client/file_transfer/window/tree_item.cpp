#include "client/file_transfer/window/tree_item.h"

#include <QApplication>
#include <QStyle>
#include <QTreeWidget>

#include <utility>

namespace orben {

namespace {
// A pane can hold tens of thousands of rows; asking the style for a fresh icon per row
// costs time and memory, so the two icons are made once (and live as long as the process).
const QIcon& row_icon(bool is_dir) {
    static const auto* icons = new std::pair<QIcon, QIcon>(QApplication::style()->standardIcon(QStyle::SP_DirIcon),
                                                           QApplication::style()->standardIcon(QStyle::SP_FileIcon));
    return is_dir ? icons->first : icons->second;
}
} // namespace

TreeItem::TreeItem(const QString& name, const QString& modified, const QString& size, bool is_dir)
    : QTreeWidgetItem(QStringList{name, modified, size}), m_is_dir(is_dir) {
    setIcon(0, row_icon(is_dir));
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
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    return tree_text_less(text(column), other.text(column));
}

} // namespace orben
