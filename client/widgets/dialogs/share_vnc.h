#pragma once
// The owner of a desktop picks here who may watch it: one row per known user, marked
// "View only" or "No access". The dialog only edits the list it was given; the cluster
// window sends it on after "OK".
#include "client/connection/desktop/session_types.h"

#include <QDialog>
#include <QList>

#include <memory>

class QTableWidget;
namespace Ui {
class ShareDialog;
}

namespace orben {

class ShareDialog : public QDialog {
    Q_OBJECT
public:
    ShareDialog(QWidget* parent, QList<UserShareInfo> user_shares);
    ~ShareDialog() override;

    // The records with the types the user chose; row i of the table is record i.
    [[nodiscard]] const QList<UserShareInfo>& user_shares() const { return m_user_shares; }
    [[nodiscard]] QTableWidget* table() const;

    // Shows the rows whose login or full name contains text, ignoring case.
    void search(const QString& text);
    // Gives every selected row the type.
    void handle_access(ShareType type);
    // Sets every row, hidden ones included, to "None".
    void handle_clear();

private:
    void set_row_type(int row, ShareType type);

    std::unique_ptr<Ui::ShareDialog> m_ui;
    QList<UserShareInfo> m_user_shares;
};

} // namespace orben
