#include "client/widgets/common/running_transfers.h"

#include "client/counted_text.h"
#include "client/widgets/common/message.h"

#include <QApplication>
#include <QWidget>

namespace orben {

int running_transfers_in(const QWidget* window) {
    const auto* transfers = dynamic_cast<const RunningTransfers*>(window);
    return transfers ? transfers->running_transfers() : 0;
}

bool waits_for_connection(const QWidget* window) {
    const auto* transfers = dynamic_cast<const RunningTransfers*>(window);
    return transfers && transfers->waits_for_connection();
}

void close_cancelling_transfers(QWidget* window) {
    if (!window)
        return;
    if (auto* transfers = dynamic_cast<RunningTransfers*>(window))
        transfers->cancel_transfers_and_close();
    else
        window->close();
}

bool confirm_cancel_transfers(QWidget* parent, int count) {
    const std::optional<QString> answer = message(
        parent, QStringLiteral("Transfers Running"), QStringLiteral("question"),
        counted("RunningTransfers",
                QT_TRANSLATE_N_NOOP("RunningTransfers", "%n transfer(s) not finished yet. Cancel and close?"), count),
        ButtonInfo{
            QStringLiteral("no"),
            {QStringLiteral("yes"), QStringLiteral("no")},
            {{QStringLiteral("yes"), QCoreApplication::translate("RunningTransfers", "Cancel transfers and close")},
             {QStringLiteral("no"), QCoreApplication::translate("RunningTransfers", "Keep running")}}},
        true);
    return answer == QStringLiteral("yes");
}

QList<QPointer<QWidget>> windows_with_running_transfers() {
    QList<QPointer<QWidget>> found;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (running_transfers_in(window) > 0)
            found << window;
    return found;
}

bool end_running_transfers(QWidget* parent) {
    const QList<QPointer<QWidget>> windows = windows_with_running_transfers();
    int count = 0;
    for (const QPointer<QWidget>& window : windows)
        count += running_transfers_in(window);
    if (count == 0)
        return true;
    if (!confirm_cancel_transfers(parent, count))
        return false;
    // The box ran an event loop: a window may have gone meanwhile.
    for (const QPointer<QWidget>& window : windows)
        if (auto* transfers = dynamic_cast<RunningTransfers*>(window.data()))
            transfers->cancel_transfers_and_close();
    return true;
}

} // namespace orben
