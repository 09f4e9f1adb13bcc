#include "client/widgets/common/report.h"

#include "client/logging.h"
#include "client/platform/open_url.h"
#include "client/version.h"
#include "client/widgets/common/message.h"

#include <QCoreApplication>
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace orben {
namespace {

// Written into the label's HTML and compared in the link handler; both must use this same value.
const QString COPY_LINK = QStringLiteral("copy-details");

// The details behind a status line's link live in a child of the label, so they go with it.
class StatusDetails : public QObject {
public:
    explicit StatusDetails(QLabel* label) : QObject(label) {
        setObjectName(QStringLiteral("status_failure_details"));
        connect(label, &QLabel::linkActivated, this, [this](const QString& link) {
            // An empty title marks cleared details, so nothing is copied once show_status() has
            // run.
            if (link == COPY_LINK && !details.title.isEmpty())
                copy_details(details);
        });
    }
    FailureDetails details;
};

// Finds the holder by its object name among the label's direct children; null until the first
// failure is shown on that label.
StatusDetails* status_details(const QLabel* label) {
    return label->findChild<StatusDetails*>(QStringLiteral("status_failure_details"), Qt::FindDirectChildrenOnly);
}

// A box button that must not answer the box: its click only runs `action`.
QPushButton* add_action_button(QMessageBox& box, const QString& text, const QString& name,
                               std::function<void()> action) {
    // With an action button beside a lone "OK", Qt finds no button for Esc: name it.
    if (const QList<QAbstractButton*> others = box.buttons(); others.size() == 1 && !box.escapeButton())
        box.setEscapeButton(others.first());
    QPushButton* button = box.addButton(text, QMessageBox::ActionRole);
    button->setObjectName(name);
    // The box's button row closes the box on every click; cut this button out of it.
    if (auto* row = box.findChild<QDialogButtonBox*>())
        QObject::disconnect(button, &QAbstractButton::clicked, row, nullptr);
    // The box is the context object, so the connection ends with it.
    QObject::connect(button, &QAbstractButton::clicked, &box, std::move(action));
    return button;
}

void set_clipboard(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

} // namespace

// Takes the time and the latest log lines at the moment of the call, so call it when the failure
// happens, not when the user asks for the details.
FailureDetails FailureDetails::capture(const QString& title, const QString& reason) {
    FailureDetails d;
    d.title = title;
    d.reason = reason;
    d.when = QDateTime::currentDateTime();
    d.log_lines = recent_log_lines(REPORT_LOG_LINES);
    return d;
}

QString FailureDetails::text() const {
    // All four values go into one arg() call, which substitutes in a single pass, so a "%1" inside
    // the reason stays as it is. The reason is masked here, on the way out; the stored field keeps
    // the full text.
    QString out = QStringLiteral("ORBEN Client %1, %2\n%3: %4\n")
                      .arg(program_version(), when.toString(Qt::ISODate), title, masked_for_log(reason));
    out += QStringLiteral("\nRecent log lines:\n");
    if (log_lines.isEmpty())
        out += QStringLiteral("(none)\n");
    for (const QString& line : log_lines)
        out += line + QLatin1Char('\n');
    return out;
}

QString plain_text(const QString& maybe_rich) {
    if (!Qt::mightBeRichText(maybe_rich))
        return maybe_rich;
    QString html = maybe_rich;
    // HTML treats a line feed as a space, so it becomes a break first: "<b>a</b>\nb" comes out as
    // "a" and "b" on two lines.
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return QTextDocumentFragment::fromHtml(html).toPlainText();
}

void copy_details(const FailureDetails& details) { set_clipboard(details.text()); }

void add_copy_details_button(QMessageBox& box, const FailureDetails& details) {
    add_action_button(box, QCoreApplication::translate("Report", "Copy details"),
                      QStringLiteral("pushButton_copy_details"), [details] { copy_details(details); });
}

void show_status_failure(QLabel* status, const QString& reason) {
    const QWidget* window = status->window();
    const QString title = window && !window->windowTitle().isEmpty() ? window->windowTitle()
                                                                     : QCoreApplication::translate("Report", "Error");
    show_status_failure(status, FailureDetails::capture(title, reason));
}

void show_status_failure(QLabel* status, const FailureDetails& details) {
    StatusDetails* holder = status_details(status);
    if (!holder)
        holder = new StatusDetails(status);
    // A later failure overwrites the details in the same holder, so the link is connected once per
    // label and copies the newest failure.
    holder->details = details;
    status->setTextFormat(Qt::RichText);
    status->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With external links on, the label would try to open the link itself instead of emitting
    // linkActivated.
    status->setOpenExternalLinks(false);
    status->setText(details.reason.toHtmlEscaped() +
                    QStringLiteral(" &nbsp;<a href=\"%1\">Copy details</a>").arg(COPY_LINK));
}

void show_status(QLabel* status, const QString& text) {
    // The holder stays for the next failure; only its contents are reset.
    if (StatusDetails* holder = status_details(status))
        holder->details = {};
    // Plain format undoes the rich format of an earlier failure, so markup characters in the text
    // show literally.
    status->setTextFormat(Qt::PlainText);
    status->setText(text);
}

FailureDetails status_failure_details(const QLabel* status) {
    const StatusDetails* holder = status_details(status);
    return holder ? holder->details : FailureDetails{};
}

bool open_url_or_report(QWidget* parent, const QString& url) {
    const std::optional<QString> failure = open_url(url);
    if (failure)
        report_browser_failure(parent, url, *failure);
    return !failure;
}

void report_browser_failure(QWidget* parent, const QString& url, const QString& reason) {
    const QString text = QCoreApplication::translate("Report", "The web browser could not be started: %1.\n"
                                                               "Open this address in a browser by hand:\n%2")
                             .arg(reason.toHtmlEscaped(), url.toHtmlEscaped());
    // The address may carry a one-time token: it is shown to the user, never put in the details.
    message(parent, QCoreApplication::translate("Report", "Error"), QStringLiteral("warning"), text, {}, false,
            [reason, url](QMessageBox& box) {
                add_copy_details_button(
                    box, FailureDetails::capture(
                             QCoreApplication::translate("Report", "Error"),
                             QCoreApplication::translate("Report", "The web browser could not be started: ") + reason));
                add_action_button(box, QCoreApplication::translate("Report", "Copy address"),
                                  QStringLiteral("pushButton_copy_address"), [url] { set_clipboard(url); });
            });
}

} // namespace orben
