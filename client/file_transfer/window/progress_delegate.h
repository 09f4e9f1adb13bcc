#pragma once
// Draws a queue entry's Done cell as a progress bar (TransferQueue::PROGRESS_ROLE), with
// the cell's own text on it; an entry whose total is not known (a folder) keeps the text.
#include <QStyledItemDelegate>

namespace orben {

class ProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace orben
