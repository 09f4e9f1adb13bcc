#pragma once
// The window of a cloud login (Tessik): the user's OpenStack projects and the instances of
// the chosen one, the SPICE console of an instance in the local viewer, the dashboard opened
// already logged in, a terminal login, file transfer, port forwards (listed, with Stop) and
// Disconnect.
//
// The project and instance lists are read on the window's list pool, whose tasks touch no
// widget; their results come back to the GUI thread by queued calls. Each instance refresh
// carries a generation number, and a result whose refresh has been overtaken by a newer one
// is dropped, so the list always shows the project that is current when results arrive.
// Opening a console, the dashboard or the file transfer runs on the window's operation pool,
// one at a time with a deadline, the status line saying what it waits for and Cancel offered.
// The listings stay on a pool of their own: they run beside an operation, a newer one
// overtakes an older one instead of being refused, Cancel does not touch them, and a listing
// past its deadline is reported but still shown when it comes. Both pools are waited for
// when the window goes. Losing and closing the connection are ConnectionWindow's.
#include "client/cloud/lists.h"
#include "client/widgets/connection_window.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <cstdint>
#include <memory>

class QComboBox;
class QProcess;
class QPushButton;
class QTreeWidget;

namespace Ui {
class Tessik;
}

namespace orben {

class HpcConnection;
class Settings;
class SpiceManager;
class TxtManager;

class Tessik : public ConnectionWindow {
    Q_OBJECT
public:
    // Takes over the connection; spice and txt work on it.
    Tessik(std::shared_ptr<HpcConnection> connection, std::shared_ptr<SpiceManager> spice,
           std::shared_ptr<TxtManager> txt);
    ~Tessik() override;

    [[nodiscard]] QComboBox* projectlist() const;
    [[nodiscard]] QTreeWidget* instancelist() const;
    [[nodiscard]] QWidget* filetransfer() const { return m_filetransfer; }
    [[nodiscard]] QWidget* transfer_window() const override { return m_filetransfer; }
    [[nodiscard]] SpiceManager& spice_manager() const { return *m_spice; }

    // Reads the project list on the list pool; the result arrives as projects_retrieved.
    // A refused listing is no empty list: the status line gives the cloud's reason and
    // Refresh reads the project list again.
    void start_project_thread();
    // Fills the project list; with no projects warns and disables Connect, Refresh and Web
    // Interface, otherwise makes the first project current (which refreshes the instances).
    void set_projects(const QStringList& projects);
    // Shows "Loading..." and reads the current project's instances on the list pool. When
    // the cloud refuses, the status line says the list was not refreshed and why (with Copy
    // details), and the rows the project showed before come back.
    void refresh_instancelist();
    // Connect is enabled exactly when a row is selected whose state is not "SHUTOFF".
    void _refresh();

    void handle_spice_connect();
    // Forwards the instance's console (once, on the operation pool) and starts a viewer on
    // it; name is the instance's as the list shows it.
    void connect_instance(const QString& id, const QString& name = {});
    void handle_web_gui();
    void handle_text_login();
    void open_file_transfer() override;
    void _handle_close_filetransfer();
    void handle_fwd_port();

    // How File transfer opens its window (tests put their own); an empty one restores
    // default_file_transfer_opener().
    static void set_file_transfer_opener(FileTransferOpener opener);

Q_SIGNALS:
    void projects_retrieved(const QStringList& projects);
    void instances_retrieved(const QList<orben::CloudInstance>& instances);
    // A viewer started by Connect has ended (its exit status; -1 when it did not start or
    // crashed). Emitted on the GUI thread.
    void viewer_finished(int status);

protected:
    void stop_own_work() override;
    void close_dependents() override;
    void show_gone() override;

private:
    void fill_instancelist(const QList<CloudInstance>& instances);
    void deliver_instances(std::uint64_t generation, const QString& project, const QList<CloudInstance>& instances,
                           const QString& error);
    // Refresh: the instances, or the project list again while it has not arrived.
    void handle_refresh();
    void start_viewer(const QStringList& command, const QString& name);
    void update_buttons();
    void show_listing_failure(const QString& text);

    std::unique_ptr<Ui::Tessik> m_ui;
    std::shared_ptr<SpiceManager> m_spice;
    std::shared_ptr<TxtManager> m_txt;
    QPointer<QWidget> m_filetransfer;
    QThreadPool m_list_pool;         // project and instance listings
    QTimer m_list_deadline;          // of the newest listing
    QString m_listing;               // what it lists, for the timeout message
    std::uint64_t m_generation = 0;  // of the newest instance refresh
    bool m_projects_known = false;   // the project list has arrived
    bool m_reading_projects = false; // a project listing is under way
    QString m_listing_failure;       // the last listing's failure as shown, until an answer
    QString m_shown_project;         // whose instances the last answered refresh brought
    QList<CloudInstance> m_shown_instances;
};

// Makes the SpiceManager (with its three forwards) and a TxtManager on the connection, the
// window with both, starts the project thread, shows the window and returns it. GUI thread.
SystemWindow* make_tessik(QWidget* parent_window, std::shared_ptr<HpcConnection> connection, Settings* settings);

} // namespace orben
