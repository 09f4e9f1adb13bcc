#include "client/config_problems.h"

#include "client/logging.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace orben {
namespace {

QMutex g_mutex;
std::vector<ConfigProblem> g_problems;

const Logger& log() { return get_logger(QStringLiteral("config")); }

} // namespace

QString ConfigProblem::text() const {
    QString where = file;
    if (line > 0)
        where += QStringLiteral(", line %1").arg(line);
    QString t = QStringLiteral("%1: %2.").arg(where, what);
    if (!instead.isEmpty())
        t += QLatin1Char(' ') + instead + QLatin1Char('.');
    return t;
}

void report_config_problem(const ConfigProblem& problem) {
    {
        QMutexLocker lock(&g_mutex);
        if (std::find(g_problems.begin(), g_problems.end(), problem) != g_problems.end())
            return;
        g_problems.push_back(problem);
    }
    log().warning(problem.text());
}

std::vector<ConfigProblem> config_problems() {
    QMutexLocker lock(&g_mutex);
    return g_problems;
}

void clear_config_problems() {
    QMutexLocker lock(&g_mutex);
    g_problems.clear();
}

} // namespace orben
