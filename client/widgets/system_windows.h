#pragma once
// The windows a login opens, one per system, as the login window sees them: a top-level
// window that owns its HpcConnection, closes it when it closes, and then emits close_signal
// exactly once. The factories are injected into the login window so tests can swap them.
#include <QWidget>

#include <functional>
#include <memory>

namespace orben {

class HpcConnection;
class Settings;

class SystemWindow : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
Q_SIGNALS:
    void close_signal();
    // The system's connection was lost; message says so ("Connection to Pallix lost: ...").
    // Emitted once; the window stays open, marked, to show why, and emits close_signal only
    // when it is closed.
    void lost_signal(const QString& message);
};

struct SystemWindowFactories {
    // make_pallix(connection, settings), make_zorvin(connection, settings)
    std::function<SystemWindow*(std::shared_ptr<HpcConnection>, Settings*)> pallix;
    std::function<SystemWindow*(std::shared_ptr<HpcConnection>, Settings*)> zorvin;
    // make_tessik(login window, connection, settings)
    std::function<SystemWindow*(QWidget*, std::shared_ptr<HpcConnection>, Settings*)> tessik;
};

// The factories of this build (client/app/system_windows.cpp).
SystemWindowFactories default_system_window_factories();

} // namespace orben
