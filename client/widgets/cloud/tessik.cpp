#include "client/widgets/cloud/tessik.h"

#include "ui_tessik.h"

#include "client/connection/hpcclient.h"
#include "client/connection/sftp/sftp_session.h"
#include "client/connection/desktop/txt_manager.h"
#include "client/installation.h"
#include "client/logging.h"
#include "client/version.h"
#include "client/widgets/common/exceptions.h"
#include "client/widgets/common/screen_fit.h"
#include "client/widgets/common/icons.h"
#include "client/widgets/common/message.h"
#include "client/widgets/common/report.h"
#include "client/widgets/cloud/spice.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("tessik")); }

FileTransferOpener& file_transfer_opener() {
    static FileTransferOpener opener;
    return opener;
}

const QString SHUTOFF = QStringLiteral("SHUTOFF");

} // namespace

Tessik::Tessik(std::shared_ptr<HpcConnection> connection, std::shared_ptr<SpiceManager> spice,
               std::shared_ptr<TxtManager> txt)
    : ConnectionWindow(QStringLiteral("Tessik"), std::move(connection), log()), m_ui(std::make_unique<Ui::Tessik>()),
      m_spice(std::move(spice)), m_txt(std::move(txt)) {
    m_ui->setupUi(this);
    fit_and_remember(this, QStringLiteral("tessik"));
    set_status_label(m_ui->label_status);
    // The form's first column exists before its default width is set, so it is sized here.
    QHeaderView* header = m_ui->instancelist->header();
    for (int column = 0; column < header->count(); ++column)
        header->resizeSection(column, header->defaultSectionSize());
    m_ui->instancelist->setTextElideMode(Qt::ElideMiddle); // a long name keeps both ends in sight

    connect(m_ui->btn_text_login, &QPushButton::clicked, this, &Tessik::handle_text_login);
    connect(m_ui->btn_file_transfer, &QPushButton::clicked, this, &Tessik::open_file_transfer);
    connect(m_ui->btn_fwd_port, &QPushButton::clicked, this, &Tessik::handle_fwd_port);
    // The connection also carries this window's own forwards (controller, consoles): only
    // the user's are listed, so that Stop cannot take the window's console or lists away.
    set_forwards_list(m_ui->tableWidget_forwards, m_ui->pushButton_stop_forward, ForwardsShown::MADE_BY_USER);
    set_disconnect_button(m_ui->pushButton_disconnect, tr("Closing TESSIK Connection"));
    setWindowTitle(tr("Tessik Client ") + program_version());
    show_connection_status();

    connect(m_ui->btn_connect, &QPushButton::clicked, this, &Tessik::handle_spice_connect);
    m_ui->btn_refresh->setIcon(get_icon(QStringLiteral("refresh.svg")));
    connect(m_ui->btn_refresh, &QToolButton::clicked, this, &Tessik::handle_refresh);
    connect(m_ui->btn_web_gui, &QPushButton::clicked, this, &Tessik::handle_web_gui);
    connect(m_ui->instancelist, &QTreeWidget::itemSelectionChanged, this, &Tessik::_refresh);
    connect(m_ui->projectlist, &QComboBox::currentIndexChanged, this, &Tessik::refresh_instancelist);
    connect(this, &Tessik::projects_retrieved, this, &Tessik::set_projects);
    connect(this, &Tessik::instances_retrieved, this, &Tessik::fill_instancelist);

    connect(&operations(), &BackgroundOperations::busy_changed, this, &Tessik::update_buttons);
    connect(m_ui->pushButton_cancel, &QPushButton::clicked, this, &Tessik::handle_cancel);
    m_list_deadline.setSingleShot(true);
    connect(&m_list_deadline, &QTimer::timeout, this, [this] {
        set_failure(QStringLiteral("%1 timed out after %2 s")
                        .arg(m_listing)
                        .arg(BackgroundOperations::default_deadline().count() / 1000));
    });
}

Tessik::~Tessik() {
    // The console viewers are children of this window: QObject ends them after this
    // destructor, and their finished signals must not reach a window that is half gone.
    for (QProcess* viewer : findChildren<QProcess*>(Qt::FindDirectChildrenOnly))
        viewer->disconnect(this);
    // The listings wait on the connection too: it closes before the list pool is waited for.
    go_down();
    m_list_pool.waitForDone();
}

void Tessik::set_file_transfer_opener(FileTransferOpener opener) { file_transfer_opener() = std::move(opener); }

QComboBox* Tessik::projectlist() const { return m_ui->projectlist; }
QTreeWidget* Tessik::instancelist() const { return m_ui->instancelist; }

// --- Projects ------------------------------------------------------------------------------

void Tessik::start_project_thread() {
    if (m_reading_projects)
        return;
    m_reading_projects = true;
    m_listing = tr("Reading the project list");
    m_list_deadline.start(BackgroundOperations::default_deadline());
    m_list_pool.start([this, spice = m_spice] {
        QStringList projects;
        QString error;
        try {
            projects = spice->get_projects();
        } catch (const CloudListError& e) {
            log().exception(QStringLiteral("Unable to read the project list"), e);
            error = QString::fromUtf8(e.what()); // already the sentence the user reads
        } catch (const std::exception& e) {
            log().exception(QStringLiteral("Unable to read the project list"), e);
            error = tr("Unable to read the project list: ") + QString::fromUtf8(e.what());
        }
        // The destructor waits for this pool, so the window is still there.
        QMetaObject::invokeMethod(
            this,
            [this, projects, error] {
                if (closed())
                    return;
                m_list_deadline.stop();
                m_reading_projects = false;
                if (error.isEmpty()) {
                    Q_EMIT projects_retrieved(projects);
                    return;
                }
                // A refusal is not "no projects": the projects stay unknown, the instance
                // list stops saying it is loading, and Refresh asks again.
                m_ui->instancelist->clear();
                show_listing_failure(error);
            },
            Qt::QueuedConnection);
    });
}

void Tessik::set_projects(const QStringList& projects) {
    m_projects_known = true;
    // Both the clearing and the first name change the current index: each starts a refresh,
    // and only the last one's result is shown.
    m_ui->projectlist->clear();
    m_ui->projectlist->addItems(projects);
    const bool any = !projects.isEmpty();
    update_buttons();
    if (!any) {
        warning_message(this, tr("You have no projects. Contact ") + installation::text("cloud.support_address") +
                                  QStringLiteral(" to request access to some Tessik projects."));
        return;
    }
    m_ui->projectlist->setCurrentIndex(0);
}

// --- Instances -----------------------------------------------------------------------------

void Tessik::handle_refresh() {
    if (m_projects_known)
        refresh_instancelist();
    else
        start_project_thread();
}

void Tessik::refresh_instancelist() {
    if (closed())
        return;
    const QString project = m_ui->projectlist->currentIndex() < 0 ? QString() : m_ui->projectlist->currentText();
    m_ui->instancelist->clear();
    m_ui->instancelist->addTopLevelItem(new QTreeWidgetItem(QStringList{tr("Loading..."), QString()}));
    _refresh();

    const std::uint64_t generation = ++m_generation;
    m_listing = tr("Reading the instances of %1").arg(project.isEmpty() ? tr("the project") : project);
    m_list_deadline.start(BackgroundOperations::default_deadline());
    m_list_pool.start([this, generation, project, spice = m_spice] {
        QList<CloudInstance> instances;
        QString error;
        try {
            instances = spice->get_instances(project);
        } catch (const std::exception& e) {
            log().exception(QStringLiteral("Unable to read the instances of project %1").arg(project), e);
            error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, project, instances, error] { deliver_instances(generation, project, instances, error); },
            Qt::QueuedConnection);
    });
}

void Tessik::deliver_instances(std::uint64_t generation, const QString& project, const QList<CloudInstance>& instances,
                               const QString& error) {
    if (closed())
        return;
    if (generation != m_generation) {
        log().debug(QStringLiteral("Dropping the instances of a superseded refresh"));
        return;
    }
    m_list_deadline.stop();
    if (error.isEmpty()) {
        m_shown_project = project;
        m_shown_instances = instances;
        // This answer is the outcome that replaces a listing's failure still shown.
        if (!m_listing_failure.isEmpty() && status_text() == m_listing_failure)
            show_connection_status();
        m_listing_failure.clear();
        Q_EMIT instances_retrieved(instances);
        return;
    }
    // No project current (the project list is being refilled, or holds none): there is
    // nothing to list, and the cloud's refusal to list "no project" is not news to the user.
    if (project.isEmpty()) {
        Q_EMIT instances_retrieved({});
        return;
    }
    // A failed refresh takes nothing away: the rows of the same project stay as they were.
    show_listing_failure(tr("The instance list was not refreshed: ") + error);
    Q_EMIT instances_retrieved(project == m_shown_project ? m_shown_instances : QList<CloudInstance>{});
}

void Tessik::show_listing_failure(const QString& text) {
    set_failure(text);
    m_listing_failure = text;
}

void Tessik::fill_instancelist(const QList<CloudInstance>& instances) {
    m_ui->instancelist->clear();
    // Other methods rely on this column order: update_buttons reads the state from column 1, and
    // handle_spice_connect the id from column 2.
    for (const CloudInstance& instance : instances)
        m_ui->instancelist->addTopLevelItem(
            new QTreeWidgetItem(QStringList{instance.name, instance.state, instance.id}));
    _refresh();
}

void Tessik::_refresh() { update_buttons(); }

void Tessik::update_buttons() {
    const bool idle = usable() && !busy();
    // Until the projects arrive the list buttons are on; with none they are off.
    const bool projects = !m_projects_known || m_ui->projectlist->count() > 0;
    const QList<QTreeWidgetItem*> selected = m_ui->instancelist->selectedItems();
    const bool startable = !selected.isEmpty() && selected.first()->text(1) != SHUTOFF;
    m_ui->btn_connect->setEnabled(idle && projects && startable);
    m_ui->btn_refresh->setEnabled(usable() && projects);
    m_ui->btn_web_gui->setEnabled(idle && projects);
    m_ui->btn_file_transfer->setEnabled(idle && !m_filetransfer);
    m_ui->btn_text_login->setEnabled(usable());
    m_ui->btn_fwd_port->setEnabled(usable());
    m_ui->pushButton_cancel->setVisible(busy());
}

// --- Connect -------------------------------------------------------------------------------

void Tessik::handle_spice_connect() {
    const QList<QTreeWidgetItem*> selected = m_ui->instancelist->selectedItems();
    if (selected.isEmpty())
        return;
    const QTreeWidgetItem* row = selected.first();
    log().debug(QStringLiteral("selected: %1 %2 %3").arg(row->text(0), row->text(1), row->text(2)));
    QString id = row->text(2);
    // The id may carry quotation marks, which are removed before the lookup: "ab12" in quotes
    // becomes plain ab12.
    id.remove(QLatin1Char('"'));
    connect_instance(id, row->text(0));
}

void Tessik::connect_instance(const QString& id, const QString& name) {
    log().debug(QStringLiteral("uuid: %1").arg(id));
    const QString shown = name.isEmpty() ? id : name;
    run(tr("Opening the console of %1").arg(shown), [this, spice = m_spice, id, shown] {
        const SpiceManager::ConsoleForward forwarded = spice->forward_console(id);
        return [this, id, shown, forwarded] {
            const std::optional<int> port = forwarded.port;
            if (!port) {
                log().warning(QStringLiteral("Unable to connect to %1").arg(id));
                set_failure(console_problem_text(shown, forwarded.problem.value_or(ConsoleProblem{}),
                                                 installation::text("cloud.support_address")));
                return;
            }
            QStringList command;
            try {
                command = m_spice->get_spice_cmd(*port);
            } catch (const VirtViewerNotFoundException&) {
                set_failure(tr("No SPICE viewer is installed"));
                m_spice->install_spiceexec();
                return;
            } catch (const std::exception& e) {
                log().exception(QStringLiteral("Unable to build the viewer command"), e);
                set_failure(tr("Unable to start the viewer: ") + QString::fromUtf8(e.what()));
                return;
            }
            start_viewer(command, shown);
        };
    });
}

void Tessik::start_viewer(const QStringList& command, const QString& name) {
    // The viewer runs as a child process watched by the event loop: no thread waits for it.
    // It belongs to the window, whose connection carries its console.
    log().debug(QStringLiteral("Starting thread for command: %1").arg(command.join(QLatin1Char(' '))));
    auto* viewer = new QProcess(this);
    viewer->setProcessChannelMode(QProcess::ForwardedChannels);
    viewer->setInputChannelMode(QProcess::ForwardedInputChannel);
    connect(viewer, &QProcess::errorOccurred, this, [this, viewer, name](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        log().error(QStringLiteral("The viewer could not be started: %1").arg(viewer->errorString()));
        set_failure(tr("The console viewer for %1 could not be started: %2").arg(name, viewer->errorString()));
        Q_EMIT viewer_finished(-1);
        viewer->deleteLater();
    });
    connect(viewer, &QProcess::finished, this, [this, viewer](int code, QProcess::ExitStatus status) {
        const int result = status == QProcess::NormalExit ? code : -1;
        if (result != 0)
            log().warning(QStringLiteral("The viewer ended with status %1").arg(result));
        Q_EMIT viewer_finished(result);
        viewer->deleteLater();
    });
    viewer->start(command.first(), command.mid(1));
    set_status(tr("Console of %1 opened").arg(name));
}

// --- Tools ---------------------------------------------------------------------------------

void Tessik::handle_web_gui() {
    run(tr("Opening the dashboard"), [this, spice = m_spice] {
        const DashboardOpening opened = spice->open_dashboard();
        return [this, opened] {
            if (opened.browser_failure) {
                set_failure(tr("The browser could not be started: %1").arg(*opened.browser_failure));
                report_browser_failure(this, opened.by_hand_address, *opened.browser_failure);
                return;
            }
            set_status(opened.logged_in ? tr("Dashboard opened in the browser")
                                        : tr("Dashboard opened in the browser, without the automatic login"));
        };
    });
}

void Tessik::handle_text_login() { start_text_session(m_txt); }

void Tessik::open_file_transfer() {
    if (m_filetransfer)
        return;
    run(tr("Opening the file transfer"), [this, connection = connection()] {
        std::shared_ptr<SftpSession> sftp = connection->get_sftpclient();
        if (sftp)
            sftp->chdir(QStringLiteral(".")); // the user's login directory; throws on failure
        return [this, sftp] {
            if (!sftp) {
                set_failure(tr("File transfer is not available: the connection is closed"));
                return;
            }
            const FileTransferOpener opener =
                file_transfer_opener() ? file_transfer_opener() : default_file_transfer_opener();
            if (!opener) {
                set_failure(tr("File transfer is not available in this build"));
                return;
            }
            QPointer<Tessik> self(this);
            // It closes with this window and fails its transfers when the connection is lost.
            m_filetransfer = opener(sftp, this, this->connection().get(), [self] {
                if (self)
                    self->_handle_close_filetransfer();
            });
            if (m_filetransfer)
                set_status(tr("File transfer opened"));
            update_buttons();
        };
    });
}

void Tessik::_handle_close_filetransfer() {
    if (!m_filetransfer)
        return;
    // Forget it first: closing it calls back here, and that call finds nothing to do.
    QPointer<QWidget> window = m_filetransfer;
    m_filetransfer = nullptr;
    window->close();
    update_buttons();
}

void Tessik::handle_fwd_port() {
    // Modal, on the manager's parent window (the login window).
    show_forward_made(m_spice->handle_port_fwd());
}

// --- Losing and closing --------------------------------------------------------------------

void Tessik::stop_own_work() {
    m_list_deadline.stop();
    m_spice->stop();
}

void Tessik::close_dependents() {
    // The transfer window works on this connection, which goes down now (after a loss it may
    // wait for a new one).
    release_transfer_window(std::exchange(m_filetransfer, nullptr));
    update_buttons();
    ConnectionWindow::close_dependents();
}

void Tessik::show_gone() { update_buttons(); }

SystemWindow* make_tessik(QWidget* parent_window, std::shared_ptr<HpcConnection> connection, Settings* settings) {
    // Both managers are made from the connection before the window takes over the pointer. The
    // manager's dialogs belong to parent_window, since the cloud window does not exist yet.
    std::shared_ptr<SpiceManager> spice = make_spice_manager(parent_window, connection, settings);
    auto txt = std::make_shared<TxtManager>(*connection);
    auto* window = new Tessik(std::move(connection), std::move(spice), std::move(txt));
    // Started after construction, when projects_retrieved is already connected to set_projects.
    window->start_project_thread();
    window->show();
    return window;
}

} // namespace orben
