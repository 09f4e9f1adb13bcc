#include "client/widgets/dialogs/terms.h"

#include "ui_terms.h"

#include "client/installation.h"
#include "client/widgets/common/screen_fit.h"

namespace orben {

QString FED_TERMS() { return installation::texts("notice.fed_terms").join(QLatin1Char(' ')); }

FedTermsDialog::FedTermsDialog(QWidget* parent) : QDialog(parent), m_ui(new Ui::FedTermsDialog) {
    m_ui->setupUi(this);
    fit_and_remember(this, QStringLiteral("terms"));
    m_ui->textBrowser->setPlainText(FED_TERMS());
    connect(m_ui->pushButton_agree, &QPushButton::clicked, this, [this] { handle_accept(true); });
    connect(m_ui->pushButton_cancel, &QPushButton::clicked, this, [this] { handle_accept(false); });
}

// Defined here, where the Ui type is complete, because unique_ptr needs that to delete it.
FedTermsDialog::~FedTermsDialog() = default;

void FedTermsDialog::handle_accept(bool accepted) {
    m_was_accepted = accepted;
    m_remember = m_ui->checkBox_remember->isChecked();
    if (accepted)
        accept();
    else
        reject();
}

} // namespace orben
