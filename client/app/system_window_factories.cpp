// The windows this build opens after a login: a small window per system that shows what
// the connection reached and owns it. The full cluster and cloud windows replace these
// factories when they join the build.
#include "client/app/system_windows.h"

#include "client/connection/hpcclient.h"
#include "client/logging.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orben {
namespace {

class ConnectedWindow : public SystemWindow {
public:
    ConnectedWindow(const QString& system, std::shared_ptr<HpcConnection> connection)
        : m_connection(std::move(connection)) {
        setObjectName(QStringLiteral("system_window_") + system.toLower());
        setWindowTitle(system);
        auto* layout = new QVBoxLayout(this);
        auto* status = new QLabel(this);
        status->setObjectName(QStringLiteral("label_status"));
        status->setText(QStringLiteral("Connected to %1 (%2) as %3, uid %4.")
                            .arg(m_connection->loginName(), m_connection->loginAddr(),
                                 m_connection->login_info().username, m_connection->uid()));
        status->setWordWrap(true);
        layout->addWidget(status);
        auto* close_button = new QPushButton(QStringLiteral("Close"), this);
        close_button->setObjectName(QStringLiteral("pushButton_close"));
        connect(close_button, &QPushButton::clicked, this, &QWidget::close);
        layout->addWidget(close_button);
        resize(360, 120);
    }

    ~ConnectedWindow() override { end_connection(); }

    const std::shared_ptr<HpcConnection>& connection() const { return m_connection; }

protected:
    void closeEvent(QCloseEvent* event) override {
        end_connection();
        event->accept();
    }

private:
    // Closes the connection and reports it, once, whichever way the window goes.
    void end_connection() {
        if (m_closed)
            return;
        m_closed = true;
        get_logger(QStringLiteral("system_window")).info(QStringLiteral("Closing %1").arg(windowTitle()));
        m_connection->close();
        emit close_signal();
    }

    std::shared_ptr<HpcConnection> m_connection;
    bool m_closed = false;
};

SystemWindow* show_window(const QString& system, std::shared_ptr<HpcConnection> connection) {
    auto* window = new ConnectedWindow(system, std::move(connection));
    window->show();
    return window;
}

} // namespace

SystemWindowFactories default_system_window_factories() {
    SystemWindowFactories f;
    f.pallix = [](std::shared_ptr<HpcConnection> c, Settings*) { return show_window(QStringLiteral("Pallix"), std::move(c)); };
    f.zorvin = [](std::shared_ptr<HpcConnection> c, Settings*) { return show_window(QStringLiteral("Zorvin"), std::move(c)); };
    f.tessik = [](QWidget*, std::shared_ptr<HpcConnection> c, Settings*) {
        return show_window(QStringLiteral("Tessik"), std::move(c));
    };
    return f;
}

} // namespace orben
