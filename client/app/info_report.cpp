#include "client/app/info_report.h"

#include "client/counted_text.h"

#include <QCoreApplication>

namespace orben {

QString info_report(const InfoFacts& f) {
    QString t = QStringLiteral("ORBEN Client %1\n").arg(f.version);
    t += QStringLiteral("External programs:\n");
    for (const auto& [name, path] : f.programs)
        t += QStringLiteral("  %1: %2\n").arg(name, path);
    t += QStringLiteral("Local configuration file: %1 (%2)\n")
             .arg(f.local_config, f.local_config_exists ? QStringLiteral("read") : QStringLiteral("not present"));
    t += QStringLiteral("Site configurations:\n");
    for (const auto& [system, count] : f.site_configurations)
        t += QStringLiteral("  %1: %2\n")
                 .arg(system,
                      counted("InfoReport", QT_TRANSLATE_N_NOOP("InfoReport", "%n network configuration(s)"), count));
    t += QStringLiteral("Clock offset: %1 s\n").arg(f.clock_offset);
    t += QStringLiteral("External address: %1\n").arg(f.external_address);
    t += QStringLiteral("Network configuration guessed: %1\n").arg(f.guessed_configuration);
    t += QStringLiteral("Settings store: %1\n").arg(f.settings_file);
    t += QStringLiteral("Hardware key: %1\n")
             .arg(f.key_inserted ? QStringLiteral("inserted") : QStringLiteral("not detected"));
    if (f.problems.empty()) {
        t += QStringLiteral("Configuration problems: none\n");
    } else {
        t += QStringLiteral("Configuration problems:\n");
        for (const ConfigProblem& p : f.problems)
            t += QStringLiteral("  %1\n").arg(p.text());
    }
    return t;
}

} // namespace orben
