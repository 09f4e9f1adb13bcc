#pragma once
// The port forwards a window's connection carries, as a table with a Stop button: what
// the user forwarded can be seen and ended again.
#include "client/connection/hpcclient.h"

#include <QObject>

#include <memory>

class QPushButton;
class QTableWidget;

namespace orben {

// Which of the connection's forwards the list shows. A cluster connection carries only the
// forwards the user made; a cloud connection also carries the window's own forwards (to the
// controller and to the instance consoles), which the window needs and Stop must not end.
enum class ForwardsShown { ALL, MADE_BY_USER };

class ForwardsList : public QObject {
    Q_OBJECT
public:
    // Sets up the table's columns; refresh() fills it.
    ForwardsList(QTableWidget* table, QPushButton* stop, std::shared_ptr<HpcConnection> connection,
                 ForwardsShown shown = ForwardsShown::ALL, QObject* parent = nullptr);

    // Shows the connection's active forwards; Stop is enabled while one is selected.
    void refresh();
    // A forward the user made with the port forward dialog: listed from now on.
    void add_made(const ActiveForward& forward);
    // Stops the selected forward (its listener and connections close, the port is free).
    void stop_selected();
    // No forward can be stopped any more (the connection is gone).
    void set_enabled(bool enabled);

Q_SIGNALS:
    // A forward was stopped, with the line the window's status shows.
    void stopped(const QString& text);

private:
    void apply_selection();
    [[nodiscard]] bool listed(const ActiveForward& forward) const;

    QTableWidget* m_table;
    QPushButton* m_stop;
    std::shared_ptr<HpcConnection> m_connection;
    ForwardsShown m_shown_kind;
    QList<ActiveForward> m_made; // MADE_BY_USER: what the user forwarded and has not stopped
    QList<ActiveForward> m_shown;
    bool m_enabled = true;
};

} // namespace orben
