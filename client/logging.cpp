#include "client/logging.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

#include <map>
#include <memory>
#include <optional>

namespace orben {
namespace {

struct Registry {
    QMutex mutex;
    LogLevel level = LogLevel::DEBUG;
    // Category names must outlive the categories, so both are kept here for good.
    std::map<QString, std::pair<std::unique_ptr<QByteArray>, std::unique_ptr<QLoggingCategory>>> categories;
    std::map<QString, std::unique_ptr<Logger>> loggers;
};

Registry& registry() {
    static Registry* r = new Registry; // never destroyed: loggers are used until exit
    return *r;
}

void apply_level(QLoggingCategory& category, LogLevel level) {
    category.setEnabled(QtDebugMsg, level <= LogLevel::DEBUG);
    category.setEnabled(QtInfoMsg, level <= LogLevel::INFO);
    category.setEnabled(QtWarningMsg, level <= LogLevel::WARNING);
    category.setEnabled(QtCriticalMsg, true);
}

} // namespace

void Logger::log(LogLevel level, const QString& msg) const {
    if (!isEnabled(level))
        return;
    QMessageLogger logger(nullptr, 0, nullptr, m_category->categoryName());
    const QByteArray text = msg.toUtf8();
    switch (level) {
    case LogLevel::DEBUG: logger.debug(*m_category, "%s", text.constData()); break;
    case LogLevel::INFO: logger.info(*m_category, "%s", text.constData()); break;
    case LogLevel::WARNING: logger.warning(*m_category, "%s", text.constData()); break;
    case LogLevel::ERROR: logger.critical(*m_category, "%s", text.constData()); break;
    }
}

void Logger::exception(const QString& msg, const std::exception& e) const {
    log(LogLevel::ERROR, msg + QStringLiteral("\n") + QString::fromUtf8(e.what()));
}

bool Logger::isEnabled(LogLevel level) const {
    switch (level) {
    case LogLevel::DEBUG: return m_category->isDebugEnabled();
    case LogLevel::INFO: return m_category->isInfoEnabled();
    case LogLevel::WARNING: return m_category->isWarningEnabled();
    case LogLevel::ERROR: return true;
    }
    return true;
}

const Logger& get_logger(const QString& name) {
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    auto it = r.loggers.find(name);
    if (it != r.loggers.end())
        return *it->second;
    auto bytes = std::make_unique<QByteArray>(name.toUtf8());
    auto category = std::make_unique<QLoggingCategory>(bytes->constData(), QtDebugMsg);
    apply_level(*category, r.level);
    auto logger = std::make_unique<Logger>(category.get());
    const Logger& ref = *logger;
    r.categories.emplace(name, std::make_pair(std::move(bytes), std::move(category)));
    r.loggers.emplace(name, std::move(logger));
    return ref;
}

void set_loglevel(LogLevel level) {
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    r.level = level;
    for (auto& [name, entry] : r.categories)
        apply_level(*entry.second, level);
}

LogLevel loglevel() {
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    return r.level;
}

std::optional<LogLevel> parse_loglevel(const QString& text) {
    if (text == QLatin1String("DEBUG")) return LogLevel::DEBUG;
    if (text == QLatin1String("INFO")) return LogLevel::INFO;
    if (text == QLatin1String("WARNING")) return LogLevel::WARNING;
    if (text == QLatin1String("ERROR")) return LogLevel::ERROR;
    return std::nullopt;
}

void install_log_format() {
    qSetMessagePattern(QStringLiteral(
        "%{time yyyy-MM-dd hh:mm:ss,zzz} - %{category} - "
        "%{if-debug}DEBUG%{endif}%{if-info}INFO%{endif}%{if-warning}WARNING%{endif}"
        "%{if-critical}ERROR%{endif}%{if-fatal}CRITICAL%{endif} - %{message}"));
}

} // namespace orben
