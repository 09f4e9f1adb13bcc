#pragma once
// Transfers that closing a window would end. The transfer window (built in a library above
// this one) implements RunningTransfers; the login window finds such windows among the
// top-level windows, so that closing the client asks one question and a No keeps everything.
#include <QList>
#include <QPointer>

class QWidget;

namespace orben {

class RunningTransfers {
public:
    virtual ~RunningTransfers() = default;
    // Entries queued, running or waiting for an answer while the window's connection is
    // alive. Zero when none really runs: on a lost connection they wait for a new one (or
    // have failed).
    [[nodiscard]] virtual int running_transfers() const = 0;
    // The user agreed to end them: cancels them and closes the window without asking again.
    virtual void cancel_transfers_and_close() = 0;
    // Whether the window outlives a lost connection, its queue waiting for a new one.
    [[nodiscard]] virtual bool waits_for_connection() const { return false; }
};

// running_transfers() of window, zero for a window that is no RunningTransfers (or none).
[[nodiscard]] int running_transfers_in(const QWidget* window);
// waits_for_connection() of window; false for any other window.
[[nodiscard]] bool waits_for_connection(const QWidget* window);
// Closes a window without asking: a RunningTransfers cancels its transfers first.
void close_cancelling_transfers(QWidget* window);

// The question before running transfers end: true when the user answered Yes.
[[nodiscard]] bool confirm_cancel_transfers(QWidget* parent, int count);

// The top-level windows whose transfers really run.
[[nodiscard]] QList<QPointer<QWidget>> windows_with_running_transfers();

// Before the client closes: when transfers run anywhere, asks once for all of them; on Yes
// they are cancelled and their windows closed. True when closing may go on (nothing ran, or
// Yes); false on No, and then nothing has changed.
[[nodiscard]] bool end_running_transfers(QWidget* parent);

} // namespace orben
