/*
 * Lays out a table widget around its contents and drops its selection.
 */
#include "client/widgets/common/widget_utils.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableWidget>

namespace orben {

void fit_to_contents(QTableWidget* table) {
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    // Rows come after the columns because the height of wrapped text depends on the column widths.
    table->resizeRowsToContents();
}

void clear_selection(QTableWidget* table) {
    if (QItemSelectionModel* model = table->selectionModel())
        model->clearSelection();
}

} // namespace orben
