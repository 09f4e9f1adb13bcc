/*
 * Builds the credits as one string of rich text and shows them with the version in a dialog.
 * about_credits_html() joins fixed text, translated text and installation settings into paragraphs
 * and does not need the dialog. The dialog's constructor calls it anew each time, so an error from
 * a missing setting leaves through that constructor.
 */
#include "client/widgets/dialogs/about.h"

#include <QCoreApplication>

#include "ui_about.h"

#include "client/installation.h"
#include "client/version.h"
#include "client/widgets/common/screen_fit.h"

namespace orben {
namespace {

QString link(const char* key) {
    // Escaped once for both uses: an ampersand in the address could be read as the start of an
    // entity, and a quote would end the href early.
    const QString address = installation::text(key).toHtmlEscaped();
    return QStringLiteral("<a href=\"%1\">%1</a>").arg(address);
}

// Paragraphs without margins, so that the credits are spaced by their empty lines alone.
QString paragraph(const QString& html) { return QStringLiteral("<p style=\"margin:0\">%1</p>").arg(html); }

// The non-breaking space gives the paragraph a line of text, and so a height.
const QString EMPTY_LINE = paragraph(QStringLiteral("&nbsp;"));

} // namespace

QString about_credits_html() {
    QString html;
    html +=
        paragraph(installation::text("notice.about").toHtmlEscaped() + QStringLiteral(" ") + link("web.operator_site"));
    html += EMPTY_LINE;
    html += paragraph(QCoreApplication::translate("AboutDialog", "Portions of this client distribution are provided by "
                                                                 "Yubico: ") +
                      link("web.yubico_site"));
    html += EMPTY_LINE;
    html +=
        paragraph(QStringLiteral("<b>The applications listed below are distributed under the Lesser GNU Public License "
                                 "(LGPL). Their source code is available at their respective web sites.</b>"));
    html += EMPTY_LINE;
    html += paragraph(QCoreApplication::translate("AboutDialog", "TurboVNC - ") + link("web.turbovnc_download"));
    html += EMPTY_LINE + EMPTY_LINE;
    html +=
        paragraph(QStringLiteral("<b>The applications listed below are distributed under the MIT License. Their source "
                                 "code is available at their respective web sites.</b>"));
    html += EMPTY_LINE;
    html += paragraph(QCoreApplication::translate("AboutDialog", "PuTTY - ") + link("web.putty_site"));
    return html;
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), m_ui(new Ui::AboutDialog) {
    m_ui->setupUi(this);
    fit_and_remember(this, QStringLiteral("about"));
    // The context is spelled out because tr() would look under the class's full name,
    // "orben::AboutDialog".
    m_ui->label_version->setText(QCoreApplication::translate("AboutDialog", "Version: ") + program_version());
    m_ui->textBrowser->setHtml(about_credits_html());
    connect(m_ui->pushButton_close, &QPushButton::clicked, this, &QDialog::close);
}

// Defined here because the unique_ptr needs the complete Ui::AboutDialog to delete it, and the
// header only declares that type.
AboutDialog::~AboutDialog() = default;

} // namespace orben
