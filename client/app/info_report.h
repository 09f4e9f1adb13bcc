#pragma once
// What --info prints: the results of the start-up checks, on standard output whatever the
// log level, so that a user or a support desk can read them without a display.
#include "client/config_problems.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <vector>

namespace orben {

struct InfoFacts {
    QString version;
    QList<QPair<QString, QString>> programs; // name, path
    QString local_config;                    // path
    bool local_config_exists = false;
    QList<QPair<QString, int>> site_configurations; // system, number of network configurations
    qint64 clock_offset = 0;
    QString external_address;
    QString guessed_configuration;
    QString settings_file;
    bool key_inserted = false;
    std::vector<ConfigProblem> problems;
};

[[nodiscard]] QString info_report(const InfoFacts& facts);

} // namespace orben
