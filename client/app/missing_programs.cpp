#include "client/app/missing_programs.h"

#include "client/widgets/common/message.h"

#include <QDir>

namespace orben {

QString program_purpose(const QString& name) {
    if (name == QLatin1String("putty"))
        return QStringLiteral("PuTTY, the terminal of text logins");
    if (name.startsWith(QLatin1String("vncviewer_MIRVA")))
        return QStringLiteral("the VNC viewer that shows remote desktops");
    if (name == QLatin1String("ykchalresp") || name == QLatin1String("ykinfo"))
        return QStringLiteral("a tool of the YubiKey Personalization Tools, which reach the hardware key");
    return {};
}

MissingProgram missing_program(const QString& name, const ExeSearchContext& ctx) {
    MissingProgram program{name, exe_file_name(name, ctx.platform), program_purpose(name), {}};
    for (const QString& place : exe_candidates(name, ctx))
        program.places << QDir::toNativeSeparators(place);
    return program;
}

QString missing_program_log_line(const MissingProgram& program) {
    const QString what = program.purpose.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(program.purpose);
    return QStringLiteral("%1%2 is expected on the search path (PATH) or at: %3")
        .arg(program.file, what, program.places.join(QStringLiteral("; ")));
}

QString missing_programs_text(const std::vector<MissingProgram>& missing) {
    QString text =
        missing.size() == 1
            ? QStringLiteral("ORBEN Client cannot start: a program it needs is not installed.")
            : QStringLiteral("ORBEN Client cannot start: %1 programs it needs are not installed.").arg(missing.size());
    for (const MissingProgram& program : missing) {
        text += QStringLiteral("\n\n<b>%1</b>").arg(program.file.toHtmlEscaped());
        if (!program.purpose.isEmpty())
            text += QStringLiteral(": ") + program.purpose.toHtmlEscaped();
        text += QStringLiteral(".\nExpected on the search path (PATH) or at:");
        for (const QString& place : program.places)
            text += QStringLiteral("\n&nbsp;&nbsp;&nbsp;&nbsp;") + place.toHtmlEscaped(); // rich text drops blanks
    }
    text += QStringLiteral("\n\nInstall what is missing, or put it at one of these places, and start ORBEN Client "
                           "again.");
    return text;
}

void show_missing_programs(QWidget* parent, const std::vector<MissingProgram>& missing) {
    error_message(parent, missing_programs_text(missing));
}

} // namespace orben
