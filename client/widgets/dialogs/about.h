#pragma once
// The about box: the program's name and version and the credits of the distribution.
#include <QDialog>

#include <memory>

namespace Ui {
class AboutDialog;
}

namespace orben {

// The credits as rich text: the client's own notice with its makers' link, Yubico, and the
// programs shipped under the LGPL (TurboVNC) and the MIT License (PuTTY). Wording and
// addresses come from the installation settings ([notice] about, [web]); a missing setting
// raises InstallationError.
QString about_credits_html();

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

private:
    std::unique_ptr<Ui::AboutDialog> m_ui;
};

} // namespace orben
