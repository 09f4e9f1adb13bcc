#include "client/widgets/dialogs/share_vnc.h"

#include "ui_share_vnc.h"

#include "client/widgets/common/widget_utils.h"
#include "client/widgets/common/screen_fit.h"

#include <QHeaderView>
#include <QSet>

namespace orben {
namespace {
constexpr int PERMISSION_COLUMN = 2;

// Cells are read-only because text typed into one would not reach the record. The table takes
// ownership of the item in setItem.
QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}
} // namespace

ShareDialog::ShareDialog(QWidget* parent, QList<UserShareInfo> user_shares)
    : QDialog(parent), m_ui(std::make_unique<Ui::ShareDialog>()), m_user_shares(std::move(user_shares)) {
    m_ui->setupUi(this);
    fit_and_remember(this, QStringLiteral("share"));
    QTableWidget* t = m_ui->tableWidget;
    t->setColumnCount(3);
    t->setHorizontalHeaderLabels({tr("Username"), tr("Name"), tr("Permission")});
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::ExtendedSelection);
    t->verticalHeader()->setVisible(false);
    t->setRowCount(int(m_user_shares.size()));
    for (int row = 0; row < m_user_shares.size(); ++row) {
        const UserShareInfo& r = m_user_shares[row];
        t->setItem(row, 0, cell(r.user));
        t->setItem(row, 1, cell(r.username));
        t->setItem(row, PERMISSION_COLUMN, cell(share_type_text(r.sharetype)));
    }
    connect(m_ui->lineEdit_usr_search, &QLineEdit::textChanged, this, &ShareDialog::search);
    connect(m_ui->btn_view, &QPushButton::clicked, this, [this] { handle_access(ShareType::VIEW); });
    connect(m_ui->btn_no, &QPushButton::clicked, this, [this] { handle_access(ShareType::NONE); });
    connect(m_ui->btn_clear, &QPushButton::clicked, this, &ShareDialog::handle_clear);
    connect(m_ui->btn_apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

ShareDialog::~ShareDialog() = default;

QTableWidget* ShareDialog::table() const { return m_ui->tableWidget; }

void ShareDialog::search(const QString& text) {
    // A hidden row can stay selected, and handle_access would then change a user the owner no
    // longer sees; so the selection goes before the filter applies.
    clear_selection(table());
    const QString needle = text.toLower();
    for (int row = 0; row < m_user_shares.size(); ++row) {
        const UserShareInfo& r = m_user_shares[row];
        // An empty needle is contained in every string, so clearing the search field shows all
        // rows again.
        const bool match = r.user.toLower().contains(needle) || r.username.toLower().contains(needle);
        table()->setRowHidden(row, !match);
    }
    fit_to_contents(table());
}

void ShareDialog::set_row_type(int row, ShareType type) {
    table()->item(row, PERMISSION_COLUMN)->setText(share_type_text(type));
    m_user_shares[row].sharetype = type;
}

void ShareDialog::handle_access(ShareType type) {
    // The row numbers are gathered before any cell changes; with nothing selected the set is empty
    // and nothing happens.
    QSet<int> rows;
    for (const QModelIndex& index : table()->selectionModel()->selectedRows())
        rows.insert(index.row());
    for (int row : rows)
        set_row_type(row, type);
}

void ShareDialog::handle_clear() {
    // Runs over the records and not the selection, so neither the search nor the selected rows
    // limit it.
    for (int row = 0; row < m_user_shares.size(); ++row)
        set_row_type(row, ShareType::NONE);
}

} // namespace orben
