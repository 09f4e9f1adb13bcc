#include "client/platform/external_cmds.h"

#include "client/logging.h"
#include "client/platform/find_exe.h"
#include "client/platform/launchers.h"
#include "client/platform/process_launch.h"
#include "client/program_args.h"

#include <exception>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("external_cmds")); }

} // namespace

void start_vncviewer(Platform platform, const QString& viewer, const QString& otp, int port, std::stop_token stop) {
    const auto arguments = viewer_arguments(platform, port);
    if (!arguments)
        return;
    log().debug(QStringLiteral("Starting viewer: %1 %2").arg(viewer, arguments->join(QLatin1Char(' '))));
    LaunchSpec launch{viewer, *arguments, launch_environment(), (otp + QLatin1Char('\n')).toUtf8(), {}};
    if (viewer_start_waits(platform)) {
        if (const std::optional<int> status = run_and_wait(launch, stop))
            log().debug(QStringLiteral("Viewer exited with status %1").arg(*status));
    } else {
        start_detached(launch);
    }
}

void vncviewer(Launchers& owner, const QString& otp, int port) {
    // Searched before the thread starts, so that ExeNotFound reaches the caller and not just the
    // log.
    const QString viewer = find_exe(viewer_file_name(current_platform()));
    // Captured by value, because vncviewer returns while the thread may still be running.
    owner.start([viewer, otp, port](std::stop_token stop) {
        // An exception leaving a thread's function would end the whole process.
        try {
            start_vncviewer(current_platform(), viewer, otp, port, stop);
        } catch (const std::exception& e) {
            log().exception(QStringLiteral("Could not start the VNC viewer"), e);
        }
    });
}

} // namespace orben
