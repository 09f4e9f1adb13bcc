#pragma once
// The system-use notice a user must accept before logging in.
#include <QDialog>

#include <memory>

namespace Ui {
class FedTermsDialog;
}

namespace orben {

// The notice text: the lines of the installation setting notice.fed_terms joined with single
// blanks into one paragraph. A missing setting raises InstallationError.
QString FED_TERMS();

class FedTermsDialog : public QDialog {
    Q_OBJECT
public:
    explicit FedTermsDialog(QWidget* parent = nullptr);
    ~FedTermsDialog() override;

    // Whether the user pressed "Agree"; false until then and after any other way of closing.
    bool was_accepted() const { return m_was_accepted; }
    // Whether "Don't ask again." was ticked when the user answered with a button.
    bool remember() const { return m_remember; }

    // Records the answer and the remember box, then closes the dialog.
    void handle_accept(bool accepted);

private:
    std::unique_ptr<Ui::FedTermsDialog> m_ui;
    bool m_was_accepted = false;
    bool m_remember = false;
};

} // namespace orben
