// Thin entry point: everything lives in the libraries.
#include "client/app/orben_client.h"
#include "client/logging.h"
#include "client/platform/memory.h"
#include "client/platform/socket.h"
#include "client/startup.h"
#include "client/version.h"

#include <QApplication>

#include <exception>
#include <optional>

int main(int argc, char** argv) {
    orben::limit_allocator_arenas();
    orben::sock::init_sockets();
    orben::prepare_package_environment();
    orben::install_log_format();
    orben::program_version();
    // Help, version and usage errors work without a display: decided before Qt looks for one.
    if (const std::optional<int> status = orben::exit_before_gui(argc, argv))
        return *status;

    // Qt gets the program name only; every argument is for the client's own parser.
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    try {
        std::unique_ptr<orben::OrbenClient> client = orben::start_client(args, app);
        return client->start(app);
    } catch (const orben::StartupExit& e) {
        return e.code;
    } catch (const std::exception& e) {
        orben::get_logger(QStringLiteral("orben_client")).error(QString::fromUtf8(e.what()));
        return 1;
    }
}
