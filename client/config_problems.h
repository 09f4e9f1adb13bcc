#pragma once
// Problems found in the configuration files while the client starts: a site file that does
// not parse, a value out of range. Each names the file, the line where known, what is wrong
// and what the client does instead; start-up shows them to the user once (a box, or the
// output of --info) instead of leaving them in a log the user does not read.
#include <QString>

#include <vector>

namespace orben {

struct ConfigProblem {
    QString file;
    int line = 0; // 0: not known
    QString what;
    QString instead;

    // "FILE, line N: WHAT. INSTEAD."
    [[nodiscard]] QString text() const;
    bool operator==(const ConfigProblem&) const = default;
};

// Records a problem (once: the same problem found again is not repeated) and logs it.
void report_config_problem(const ConfigProblem& problem);
[[nodiscard]] std::vector<ConfigProblem> config_problems();
void clear_config_problems();

// 1 to 65535.
[[nodiscard]] constexpr bool is_port_number(qint64 value) { return value >= 1 && value <= 65535; }

} // namespace orben
