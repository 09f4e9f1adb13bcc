#include "client/widgets/cloud/tessik.h"

#include "ui_tessik.h"

#include "client/connection/hpcclient.h"
#include "client/connection/ssh/sftp.h"
#include "client/connection/desktop/txt_manager.h"
#include "client/installation.h"
#include "client/logging.h"
#include "client/version.h"
#include "client/widgets/common/exceptions.h"
#include "client/widgets/common/icons.h"
#include "client/widgets/common/message.h"
#include "client/widgets/cloud/spice.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>

#include <thread>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("tessik")); }

FileTransferOpener& file_transfer_opener() {
    static FileTransferOpener opener = &open_transfer_window;
    return opener;
}

const QString SHUTOFF = QStringLiteral("SHUTOFF");

// Runs f on the GUI thread later. Whatever f captures is released there too, so the last
// reference to the connection or the manager never drops on a daemon thread.
template <typename F>
void post_to_gui(F&& f) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(f), Qt::QueuedConnection);
}

// What a list thread keeps alive while it runs. The manager works on the connection, so it
// goes first (members are destroyed in reverse order).
struct Keep {
    std::shared_ptr<HpcConnection> connection;
    std::shared_ptr<SpiceManager> spice;
};

} // namespace

Tessik::Tessik(std::shared_ptr<HpcConnection> connection, std::shared_ptr<SpiceManager> spice,
               std::shared_ptr<TxtManager> txt)
    : m_ui(std::make_unique<Ui::Tessik>()), m_connection(std::move(connection)), m_spice(std::move(spice)),
      m_txt(std::move(txt)) {
    m_ui->setupUi(this);
    // The form's first column exists before its default width is set, so it is sized here.
    QHeaderView* header = m_ui->instancelist->header();
    for (int column = 0; column < header->count(); ++column)
        header->resizeSection(column, header->defaultSectionSize());

    connect(m_ui->btn_text_login, &QPushButton::clicked, this, &Tessik::handle_text_login);
    connect(m_ui->btn_file_transfer, &QPushButton::clicked, this, &Tessik::open_file_transfer);
    connect(m_ui->btn_fwd_port, &QPushButton::clicked, this, &Tessik::handle_fwd_port);
    setWindowTitle(QStringLiteral("Tessik Client ") + program_version());
    show_connection_status();

    connect(m_ui->btn_connect, &QPushButton::clicked, this, &Tessik::handle_spice_connect);
    m_ui->btn_refresh->setIcon(get_icon(QStringLiteral("refresh.svg")));
    connect(m_ui->btn_refresh, &QToolButton::clicked, this, &Tessik::refresh_instancelist);
    connect(m_ui->btn_web_gui, &QPushButton::clicked, this, &Tessik::handle_web_gui);
    connect(m_ui->instancelist, &QTreeWidget::itemSelectionChanged, this, &Tessik::_refresh);
    connect(m_ui->projectlist, &QComboBox::currentIndexChanged, this, &Tessik::refresh_instancelist);
    connect(this, &Tessik::projects_retrieved, this, &Tessik::set_projects);
    connect(this, &Tessik::instances_retrieved, this, &Tessik::fill_instancelist);
}

Tessik::~Tessik() = default;

void Tessik::set_file_transfer_opener(FileTransferOpener opener) {
    file_transfer_opener() = opener ? std::move(opener) : FileTransferOpener(&open_transfer_window);
}

QComboBox* Tessik::projectlist() const { return m_ui->projectlist; }
QTreeWidget* Tessik::instancelist() const { return m_ui->instancelist; }

void Tessik::set_status(const QString& text) { m_ui->label_status->setText(text); }

void Tessik::show_connection_status() {
    set_status(QStringLiteral("Connection Established (SSH Port: %1, Web Port: %2)")
                   .arg(m_connection->sshLocalPort())
                   .arg(m_connection->webLocalPort()));
}

// --- Projects ------------------------------------------------------------------------------

void Tessik::start_project_thread() {
    QPointer<Tessik> self(this);
    std::thread([self, keep = Keep{m_connection, m_spice}]() mutable {
        QStringList projects;
        bool failed = false;
        try {
            projects = keep.spice->get_projects();
        } catch (const std::exception& e) {
            log().exception(QStringLiteral("Unable to read the project list"), e);
            failed = true;
        }
        post_to_gui([self, projects, failed, keep = std::move(keep)] {
            if (!self || self->m_closed)
                return;
            if (failed)
                self->set_status(QStringLiteral("Unable to read the project list"));
            else
                Q_EMIT self->projects_retrieved(projects);
        });
    }).detach();
}

void Tessik::set_projects(const QStringList& projects) {
    // Both the clearing and the first name change the current index: each starts a refresh,
    // and only the last one's result is shown.
    m_ui->projectlist->clear();
    m_ui->projectlist->addItems(projects);
    const bool any = !projects.isEmpty();
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(m_ui->btn_connect),
                               static_cast<QAbstractButton*>(m_ui->btn_refresh),
                               static_cast<QAbstractButton*>(m_ui->btn_web_gui)})
        b->setEnabled(any);
    if (!any) {
        warning_message(this, QStringLiteral("You have no projects. Contact ") +
                                  installation::text("cloud.support_address") +
                                  QStringLiteral(" to request access to some Tessik projects."));
        return;
    }
    m_ui->projectlist->setCurrentIndex(0);
}

// --- Instances -----------------------------------------------------------------------------

void Tessik::refresh_instancelist() {
    if (m_closed)
        return;
    const QString project = m_ui->projectlist->currentIndex() < 0 ? QString() : m_ui->projectlist->currentText();
    m_ui->instancelist->clear();
    m_ui->instancelist->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("Loading..."), QString()}));
    _refresh();

    const std::uint64_t generation = ++m_generation;
    QPointer<Tessik> self(this);
    std::thread([self, generation, project, keep = Keep{m_connection, m_spice}]() mutable {
        QList<CloudInstance> instances;
        try {
            instances = keep.spice->get_instances(project);
        } catch (const std::exception& e) {
            log().exception(QStringLiteral("Unable to read the instances of project %1").arg(project), e);
        }
        post_to_gui([self, generation, instances, keep = std::move(keep)] {
            if (self)
                self->deliver_instances(generation, instances);
        });
    }).detach();
}

void Tessik::deliver_instances(std::uint64_t generation, const QList<CloudInstance>& instances) {
    if (m_closed)
        return;
    if (generation != m_generation) {
        log().debug(QStringLiteral("Dropping the instances of a superseded refresh"));
        return;
    }
    Q_EMIT instances_retrieved(instances);
}

void Tessik::fill_instancelist(const QList<CloudInstance>& instances) {
    m_ui->instancelist->clear();
    for (const CloudInstance& instance : instances)
        m_ui->instancelist->addTopLevelItem(new QTreeWidgetItem(QStringList{instance.name, instance.state, instance.id}));
    _refresh();
}

void Tessik::_refresh() {
    const QList<QTreeWidgetItem*> selected = m_ui->instancelist->selectedItems();
    m_ui->btn_connect->setEnabled(!selected.isEmpty() && selected.first()->text(1) != SHUTOFF);
}

// --- Connect -------------------------------------------------------------------------------

void Tessik::handle_spice_connect() {
    const QList<QTreeWidgetItem*> selected = m_ui->instancelist->selectedItems();
    if (selected.isEmpty())
        return;
    const QTreeWidgetItem* row = selected.first();
    log().debug(QStringLiteral("selected: %1 %2 %3").arg(row->text(0), row->text(1), row->text(2)));
    QString id = row->text(2);
    id.remove(QLatin1Char('"'));
    connect_instance(id);
}

void Tessik::connect_instance(const QString& id) {
    log().debug(QStringLiteral("uuid: %1").arg(id));
    m_spice->forward_uuid(id);
    const auto found = m_spice->pfspice().find(id);
    if (found == m_spice->pfspice().end()) {
        log().warning(QStringLiteral("Unable to connect to %1").arg(id));
        return;
    }
    QStringList command;
    try {
        command = m_spice->get_spice_cmd(found->second);
    } catch (const VirtViewerNotFoundException&) {
        m_spice->install_spiceexec();
        return;
    } catch (const std::exception& e) {
        log().exception(QStringLiteral("Unable to build the viewer command"), e);
        return;
    }
    start_viewer(command);
}

void Tessik::start_viewer(const QStringList& command) {
    QPointer<Tessik> self(this);
    std::thread([self, command] {
        log().debug(QStringLiteral("Starting thread for command: %1").arg(command.join(QLatin1Char(' '))));
        int status = -1;
        {
            QProcess viewer;
            viewer.setProcessChannelMode(QProcess::ForwardedChannels);
            viewer.setInputChannelMode(QProcess::ForwardedInputChannel);
            viewer.start(command.first(), command.mid(1));
            if (!viewer.waitForStarted(-1)) {
                log().error(QStringLiteral("The viewer could not be started: %1").arg(viewer.errorString()));
            } else {
                viewer.waitForFinished(-1);
                if (viewer.exitStatus() == QProcess::NormalExit)
                    status = viewer.exitCode();
                if (status != 0)
                    log().warning(QStringLiteral("The viewer ended with status %1").arg(status));
            }
        }
        post_to_gui([self, status] {
            if (self)
                Q_EMIT self->viewer_finished(status);
        });
    }).detach();
}

// --- Tools ---------------------------------------------------------------------------------

void Tessik::handle_web_gui() { m_spice->handle_ml_open_webui(); }

void Tessik::handle_text_login() { start_text_session(m_txt); }

void Tessik::open_file_transfer() {
    const FileTransferOpener& opener = file_transfer_opener();
    std::shared_ptr<SftpSession> sftp = m_connection->get_sftpclient();
    if (!sftp)
        return;
    try {
        sftp->chdir(QStringLiteral("."));
    } catch (const std::exception& e) {
        log().exception(QStringLiteral("Unable to open the login directory"), e);
        return;
    }
    QPointer<Tessik> self(this);
    m_filetransfer = opener(std::move(sftp), [self] {
        if (self)
            self->_handle_close_filetransfer();
    });
    if (m_filetransfer) {
        m_ui->btn_file_transfer->setEnabled(false);
        bind_transfer_window(m_filetransfer, this, m_connection.get());
    }
}

void Tessik::_handle_close_filetransfer() {
    if (!m_filetransfer)
        return;
    // Forget it first: closing it calls back here, and that call finds nothing to do.
    QPointer<QWidget> window = m_filetransfer;
    m_filetransfer = nullptr;
    window->close();
    m_ui->btn_file_transfer->setEnabled(true);
}

void Tessik::handle_fwd_port() {
    // Modal, on the manager's parent window (the login window).
    m_spice->handle_port_fwd();
}

// --- Closing -------------------------------------------------------------------------------

void Tessik::closeEvent(QCloseEvent* event) {
    if (!m_closed) {
        m_closed = true;
        // The transfer window works on this connection, which goes down now.
        _handle_close_filetransfer();
        m_connection->close();
        Q_EMIT close_signal();
    }
    event->accept();
}

SystemWindow* make_tessik(QWidget* parent_window, std::shared_ptr<HpcConnection> connection, Settings* settings) {
    std::shared_ptr<SpiceManager> spice = make_spice_manager(parent_window, connection, settings);
    auto txt = std::make_shared<TxtManager>(*connection);
    auto* window = new Tessik(std::move(connection), std::move(spice), std::move(txt));
    window->start_project_thread();
    window->show();
    return window;
}

} // namespace orben
