#pragma once
// Helpers for the table widgets of the cluster window and the share dialog.
class QTableWidget;

namespace orben {

// Columns sized to their contents with the last one stretched to the table's width, then
// rows sized to their contents.
void fit_to_contents(QTableWidget* table);

// Clears the selection through the table's selection model.
void clear_selection(QTableWidget* table);

} // namespace orben
