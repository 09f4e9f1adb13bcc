#pragma once
// The parsed command-line options of one run. An empty text counts as not given.
#include <QString>

namespace orben {

struct Options {
    QString username;
    QString config;
    bool init = false;
    QString log = QStringLiteral("error");
    QString server_address;
    QString server_port;
    QString external_address;
    bool info = false;
    bool clear = false;
};

} // namespace orben
