/*
 * Mirrors the connection's active forwards in a two-column table and lets the user stop the
 * selected one. refresh() rebuilds m_shown and the table together, so a row number is also an
 * index into m_shown, which stop_selected() relies on. A selection change or set_enabled() leads
 * to apply_selection(), which decides whether the button is live.
 */
#include "client/widgets/common/forwards_list.h"

#include "client/logging.h"
#include "client/widgets/common/widget_utils.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("forwards_list")); }

QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// All four fields must match, so 8080 to node1:80 and 8080 to node2:80 count as different
// forwards.
bool same_forward(const ActiveForward& a, const ActiveForward& b) {
    return a.local_port == b.local_port && a.remote_host == b.remote_host && a.remote_port == b.remote_port &&
           a.listen_all == b.listen_all;
}

QString local_end(const ActiveForward& f) {
    return (f.listen_all ? QStringLiteral("0.0.0.0:") : QStringLiteral("127.0.0.1:")) + QString::number(f.local_port);
}

} // namespace

ForwardsList::ForwardsList(QTableWidget* table, QPushButton* stop, std::shared_ptr<HpcConnection> connection,
                           ForwardsShown shown, QObject* parent)
    : QObject(parent), m_table(table), m_stop(stop), m_connection(std::move(connection)), m_shown_kind(shown) {
    m_table->setColumnCount(2);
    m_table->setHorizontalHeaderLabels({tr("Local"), tr("Remote")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &ForwardsList::apply_selection);
    connect(m_stop, &QPushButton::clicked, this, &ForwardsList::stop_selected);
    refresh();
}

bool ForwardsList::listed(const ActiveForward& forward) const {
    return m_shown_kind == ForwardsShown::ALL ||
           std::any_of(m_made.begin(), m_made.end(), [&](const ActiveForward& f) { return same_forward(f, forward); });
}

void ForwardsList::add_made(const ActiveForward& forward) {
    m_made.append(forward);
    refresh();
}

// The connection decides what is active and m_made merely filters it, so a forward the user made
// that has since ended drops out of the table.
void ForwardsList::refresh() {
    m_shown.clear();
    for (const ActiveForward& f : m_connection->active_forwards())
        if (listed(f))
            m_shown.append(f);
    m_table->clearContents();
    m_table->setRowCount(int(m_shown.size()));
    for (int row = 0; row < m_shown.size(); ++row) {
        const ActiveForward& f = m_shown[row];
        m_table->setItem(row, 0, cell(local_end(f)));
        m_table->setItem(row, 1, cell(f.remote_host + QLatin1Char(':') + QString::number(f.remote_port)));
    }
    fit_to_contents(m_table);
    // Row numbers may now mean other forwards, so an old selection must not carry over to Stop.
    clear_selection(m_table);
    apply_selection();
}

void ForwardsList::apply_selection() {
    m_stop->setEnabled(m_enabled && !m_table->selectionModel()->selectedRows().isEmpty());
}

void ForwardsList::set_enabled(bool enabled) {
    m_enabled = enabled;
    apply_selection();
}

void ForwardsList::stop_selected() {
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    // Tested again here because this method is public and can be called without the button.
    if (!m_enabled || rows.isEmpty() || rows.first().row() >= m_shown.size())
        return;
    // A copy, not a reference: refresh() below clears m_shown, and the stopped signal still needs
    // the values.
    const ActiveForward f = m_shown[rows.first().row()];
    // Closing a local listener and its sockets: no network round trip.
    m_connection->stop_forward(f.local_port);
    // Forgotten here as well, or a later forward with the same four values would be listed as one
    // the user made.
    m_made.removeIf([&](const ActiveForward& made) { return same_forward(made, f); });
    log().info(QStringLiteral("Stopped the forward from %1").arg(local_end(f)));
    refresh();
    Q_EMIT stopped(tr("Forward %1 \u2192 %2:%3 stopped").arg(local_end(f), f.remote_host).arg(f.remote_port));
}

} // namespace orben
