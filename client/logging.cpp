/*
 * Turns each log call into a masked line kept in a bounded in-memory ring and, when its level is
 * enabled, into a Qt message under the logger's category. Logger::log masks before doing either,
 * so both outputs carry the same text. Two process-wide objects hold the state, each behind its
 * own mutex: one has the categories, loggers and current level, the other the recent lines and the
 * secrets. No function here holds both locks at once.
 */
#include "client/logging.h"

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orben {
namespace {

struct Registry {
    QMutex mutex;
    // Handed to each category as it is created, so loggers made before the first set_loglevel emit
    // everything.
    LogLevel level = LogLevel::DEBUG;
    // Category names must outlive the categories, so both are kept here for good.
    std::map<QString, std::pair<std::unique_ptr<QByteArray>, std::unique_ptr<QLoggingCategory>>> categories;
    // Each logger points at the category stored above under the same name. Entries are never
    // erased, which keeps the references given out by get_logger valid.
    std::map<QString, std::unique_ptr<Logger>> loggers;
};

Registry& registry() {
    static Registry* r = new Registry; // never destroyed: loggers are used until exit
    return *r;
}

// The latest records and the texts masked in them. A lock of its own: records are written
// from every thread, and the registry's lock is only for creating loggers.
struct Recent {
    QMutex mutex;
    std::deque<QString> lines;
    // Oldest first, without empty or repeated texts; mask_in_log keeps it so.
    std::deque<QString> secrets;
};

// Few secrets are live at a time (the passwords of this run's logins); the oldest goes.
constexpr std::size_t MAX_SECRETS = 16;
const QString MASK = QStringLiteral("********");

Recent& recent() {
    static Recent* r = new Recent; // never destroyed, like the registry
    return *r;
}

const char* level_name(LogLevel level) {
    switch (level) {
    case LogLevel::DEBUG:
        return "DEBUG";
    case LogLevel::INFO:
        return "INFO";
    case LogLevel::WARNING:
        return "WARNING";
    case LogLevel::ERROR:
        return "ERROR";
    }
    return "ERROR";
}

void remember_line(const char* name, LogLevel level, const QString& msg) {
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss,zzz")) +
                   QStringLiteral(" - ") + QString::fromUtf8(name) + QStringLiteral(" - ") +
                   QString::fromLatin1(level_name(level)) + QStringLiteral(" - ") + msg;
    // A line of 2500 characters is kept as its first 2000 plus the 6-character suffix. Masking has
    // already happened by now, so the cut cannot leave part of a secret that no longer matches.
    if (line.size() > RECENT_LOG_LINE_LENGTH)
        line = line.left(RECENT_LOG_LINE_LENGTH) + QStringLiteral(" [...]");
    Recent& r = recent();
    QMutexLocker lock(&r.mutex);
    r.lines.push_back(std::move(line));
    while (r.lines.size() > static_cast<std::size_t>(RECENT_LOG_CAPACITY))
        r.lines.pop_front();
}

// The level is a threshold. At WARNING (30), debug (10) and info (20) go off and warning stays on;
// critical is on at every level.
void apply_level(QLoggingCategory& category, LogLevel level) {
    category.setEnabled(QtDebugMsg, level <= LogLevel::DEBUG);
    category.setEnabled(QtInfoMsg, level <= LogLevel::INFO);
    category.setEnabled(QtWarningMsg, level <= LogLevel::WARNING);
    category.setEnabled(QtCriticalMsg, true);
}

} // namespace

// A disabled DEBUG record is dropped before any masking work. A disabled record at INFO or above
// still goes into the ring and stops short of Qt.
void Logger::log(LogLevel level, const QString& raw) const {
    const bool enabled = isEnabled(level);
    if (!enabled && level < LogLevel::INFO)
        return;
    // Takes and releases the ring's lock before remember_line takes it again. The mutex is not
    // recursive, so calling one inside the other would deadlock.
    const QString msg = masked_for_log(raw);
    remember_line(m_category->categoryName(), level, msg);
    if (!enabled)
        return;
    QMessageLogger logger(nullptr, 0, nullptr, m_category->categoryName());
    const QByteArray text = msg.toUtf8();
    switch (level) {
    case LogLevel::DEBUG:
        // The message is an argument of "%s", never the format itself, so a percent sign in it is
        // printed as it is.
        logger.debug(*m_category, "%s", text.constData());
        break;
    case LogLevel::INFO:
        logger.info(*m_category, "%s", text.constData());
        break;
    case LogLevel::WARNING:
        logger.warning(*m_category, "%s", text.constData());
        break;
    case LogLevel::ERROR:
        logger.critical(*m_category, "%s", text.constData());
        break;
    }
}

// The exception's text is joined on before log runs, so it is masked like the rest.
void Logger::exception(const QString& msg, const std::exception& e) const {
    log(LogLevel::ERROR, msg + QStringLiteral("\n") + QString::fromUtf8(e.what()));
}

bool Logger::isEnabled(LogLevel level) const {
    switch (level) {
    case LogLevel::DEBUG:
        return m_category->isDebugEnabled();
    case LogLevel::INFO:
        return m_category->isInfoEnabled();
    case LogLevel::WARNING:
        return m_category->isWarningEnabled();
    case LogLevel::ERROR:
        return true;
    }
    return true;
}

// Look-up and creation happen under one lock, so two threads asking for a new name get the same
// logger.
const Logger& get_logger(const QString& name) {
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    auto it = r.loggers.find(name);
    if (it != r.loggers.end())
        return *it->second;
    // QLoggingCategory keeps the name's pointer without copying the text. The byte array lives on
    // the heap, so that pointer survives the move into the map.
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
    // Runs under the lock that get_logger creates under: a logger is either already listed and
    // updated here, or made later with the new level.
    for (auto& [name, entry] : r.categories)
        apply_level(*entry.second, level);
}

LogLevel loglevel() {
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    return r.level;
}

std::optional<LogLevel> parse_loglevel(const QString& text) {
    if (text == QLatin1String("DEBUG"))
        return LogLevel::DEBUG;
    if (text == QLatin1String("INFO"))
        return LogLevel::INFO;
    if (text == QLatin1String("WARNING"))
        return LogLevel::WARNING;
    if (text == QLatin1String("ERROR"))
        return LogLevel::ERROR;
    return std::nullopt;
}

QStringList recent_log_lines(int max) {
    Recent& r = recent();
    QMutexLocker lock(&r.mutex);
    // A negative max counts as 0. With 300 lines stored and max 50, the copy starts at index 250
    // and runs to the newest line.
    const std::size_t count = std::min(r.lines.size(), static_cast<std::size_t>(std::max(max, 0)));
    QStringList out;
    out.reserve(static_cast<qsizetype>(count));
    for (auto it = r.lines.end() - static_cast<std::ptrdiff_t>(count); it != r.lines.end(); ++it)
        out << *it;
    return out;
}

// Only the lines go; remembered secrets stay and are still masked.
void clear_recent_log_lines() {
    Recent& r = recent();
    QMutexLocker lock(&r.mutex);
    r.lines.clear();
}

void mask_in_log(const QString& secret) {
    if (secret.isEmpty())
        return;
    Recent& r = recent();
    QMutexLocker lock(&r.mutex);
    // A repeated secret keeps its old place in the queue, so it neither pushes another out nor
    // counts as newer.
    if (std::find(r.secrets.begin(), r.secrets.end(), secret) != r.secrets.end())
        return;
    r.secrets.push_back(secret);
    if (r.secrets.size() > MAX_SECRETS)
        r.secrets.pop_front();
}

QString masked_for_log(QString text) {
    Recent& r = recent();
    QMutexLocker lock(&r.mutex);
    // Longest first, so that a secret containing another is masked whole.
    std::vector<const QString*> order;
    // The pointers refer into the shared deque and hold only while the lock does, which is why it
    // is kept until the replacing ends.
    for (const QString& s : r.secrets)
        order.push_back(&s);
    std::sort(order.begin(), order.end(), [](const QString* a, const QString* b) { return a->size() > b->size(); });
    // With "abc" and "abcdef" remembered, replacing "abc" first would leave "********def" in the
    // text.
    for (const QString* secret : order)
        text.replace(*secret, MASK);
    return text;
}

void install_log_format() {
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss,zzz} - %{category} - "
                                      "%{if-debug}DEBUG%{endif}%{if-info}INFO%{endif}%{if-warning}WARNING%{endif}"
                                      "%{if-critical}ERROR%{endif}%{if-fatal}CRITICAL%{endif} - %{message}"));
}

} // namespace orben
