#pragma once
// The port forwards a window's connection carries, as a table with a Stop button: what
// the user forwarded can be seen and ended again.
#include "client/connection/hpcclient.h"

#include <QObject>

#include <memory>

class QPushButton;
class QTableWidget;

namespace orben {

class ForwardsList : public QObject {
    Q_OBJECT
public:
    // Sets up the table's columns; refresh() fills it.
    ForwardsList(QTableWidget* table, QPushButton* stop, std::shared_ptr<HpcConnection> connection,
                 QObject* parent = nullptr);

    // Shows the connection's active forwards; Stop is enabled while one is selected.
    void refresh();
    // Stops the selected forward (its listener and connections close, the port is free).
    void stop_selected();
    // No forward can be stopped any more (the connection is gone).
    void set_enabled(bool enabled);

Q_SIGNALS:
    // A forward was stopped, with the line the window's status shows.
    void stopped(const QString& text);

private:
    void apply_selection();

    QTableWidget* m_table;
    QPushButton* m_stop;
    std::shared_ptr<HpcConnection> m_connection;
    QList<ActiveForward> m_shown;
    bool m_enabled = true;
};

} // namespace orben
