#pragma once
// The one way a window tells the user that something failed.
//
//   - A failure that needs an answer, or that stops what the user was doing: a box.
//     error_message() (message.h) is that box; it carries a "Copy details" button.
//   - A failure the window can simply live with: the window's status line,
//     show_status_failure(label, reason), with a "Copy details" link beside the reason.
//     Ordinary outcomes go to the same line with show_status(label, text).
//   - The browser would not start: open_url_or_report(parent, url) shows the address so the
//     user can open it by hand.
//
// "Copy details" puts the reason, the program version, the time and the log lines of the
// moment (masked as every log line is, see logging.h) on the clipboard, for a support request.
// The reason is a sentence in plain words; the log lines carry the technical story.
// Everything here runs on the GUI thread.
#include <QDateTime>
#include <QString>
#include <QStringList>

class QLabel;
class QMessageBox;
class QWidget;

namespace orben {

// How many of the latest log lines a report carries.
inline constexpr int REPORT_LOG_LINES = 60;

// What was known when a failure happened.
struct FailureDetails {
    QString title;  // the box's or the window's title, e.g. "Error"
    QString reason; // as the user read it, plain text
    QDateTime when;
    QStringList log_lines; // the latest log lines at that moment, oldest first

    // Takes the time and the latest log lines now; `reason` is plain text.
    static FailureDetails capture(const QString& title, const QString& reason);
    // The clipboard text: a heading line with version and time, the reason, the log lines.
    QString text() const;
};

// A box's text as plain text: markup goes (a link keeps its words), line breaks stay.
QString plain_text(const QString& maybe_rich);

// Puts details.text() on the clipboard.
void copy_details(const FailureDetails& details);

// Adds the "Copy details" button (object name "pushButton_copy_details") to a box. Pressing
// it copies and leaves the box open; the box's own buttons still answer it.
void add_copy_details_button(QMessageBox& box, const FailureDetails& details);

// The status line shows the reason followed by a "Copy details" link (the details are taken
// now, when the failure is shown). The label switches to rich text for the link.
void show_status_failure(QLabel* status, const QString& reason);
// The same with details taken earlier (a window that shows the failure again later).
void show_status_failure(QLabel* status, const FailureDetails& details);
// The status line shows text as plain text; a previous failure's link goes.
void show_status(QLabel* status, const QString& text);
// The details behind the status line's current "Copy details" link; empty title if none.
FailureDetails status_failure_details(const QLabel* status);

// Opens url in the default browser; when that fails, an error box says why and shows the
// address (selectable, with a "Copy address" button) so the user can open it by hand.
// Returns whether the browser started. The address is shown as given and is not logged.
bool open_url_or_report(QWidget* parent, const QString& url);
// The box of open_url_or_report for a failure already known.
void report_browser_failure(QWidget* parent, const QString& url, const QString& reason);

} // namespace orben
