/*
 * Paints a cell with known progress in two passes, first the item's background without its text,
 * then a progress bar over it. Cells without a progress value, or with a negative one, go to the
 * base class unchanged.
 */
#include "client/file_transfer/window/progress_delegate.h"

#include "client/file_transfer/transfer_queue.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

namespace orben {

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int permille = index.data(TransferQueue::PROGRESS_ROLE).toInt();
    // toInt() turns a missing value into 0, so isValid() is needed to tell "no progress" from 0
    // permille.
    if (!index.data(TransferQueue::PROGRESS_ROLE).isValid() || permille < 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The row's selection and alternating colour stay behind the bar.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The text is drawn on the bar instead; left here it would be painted twice.
    background.text.clear();
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(1, 1, -1, -1);
    bar.state = option.state | QStyle::State_Horizontal;
    bar.direction = option.direction;
    bar.fontMetrics = option.fontMetrics;
    bar.palette = option.palette;
    bar.minimum = 0;
    bar.maximum = 1000;
    bar.progress = permille;
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    // Integer division rounds down: 457 shows 45%, and 999 still shows 99%, so 100% appears only
    // at 1000.
    bar.text = tr("%1% \u00b7 %2").arg(permille / 10).arg(index.data().toString());
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
}

} // namespace orben
