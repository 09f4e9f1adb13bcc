#pragma once
// The process's logging facility: one named logger per component, all writing one line per
// record to standard error in the form
//   2026-12-18 13:42:46,123 - name - LEVEL - message
// Built on Qt logging categories; the line format is installed with qSetMessagePattern.
// The latest records are also kept in memory, so that a window reporting a failure can hand
// the user the log lines of the moment ("Copy details").
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace orben {

enum class LogLevel { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40 };

class Logger {
public:
    explicit Logger(QLoggingCategory* category) : m_category(category) {}

    void debug(const QString& msg) const { log(LogLevel::DEBUG, msg); }
    void info(const QString& msg) const { log(LogLevel::INFO, msg); }
    void warning(const QString& msg) const { log(LogLevel::WARNING, msg); }
    void error(const QString& msg) const { log(LogLevel::ERROR, msg); }
    // Logs msg at ERROR followed by the text of the exception that caused it.
    void exception(const QString& msg, const std::exception& e) const;

    void log(LogLevel level, const QString& msg) const;
    bool isEnabled(LogLevel level) const;
    const char* name() const { return m_category->categoryName(); }

private:
    QLoggingCategory* m_category;
};

// The logger registered under name; created (at the current process level) on first use.
// Thread-safe; the returned reference stays valid for the life of the process.
const Logger& get_logger(const QString& name);

// Sets the process level and hands it to every logger, present and future.
void set_loglevel(LogLevel level);
LogLevel loglevel();

// Parses "DEBUG", "INFO", "WARNING", "ERROR" (exact case); nullopt for anything else.
std::optional<LogLevel> parse_loglevel(const QString& text);

// Installs the line format. Called once at the start of main; idempotent.
void install_log_format();

// How many records the in-memory ring keeps, and how long one kept line may be.
inline constexpr int RECENT_LOG_CAPACITY = 500;
inline constexpr int RECENT_LOG_LINE_LENGTH = 2000;

// The latest records in the line format above, oldest first, at most `max` of them. Records
// at INFO and above are kept whatever the process level (so a user running at the default
// ERROR level still has the story of a failure to copy); DEBUG records only while enabled.
// Every line is masked as written (mask_in_log). Thread-safe.
QStringList recent_log_lines(int max = RECENT_LOG_CAPACITY);
// Empties the ring (tests).
void clear_recent_log_lines();

// From now on `secret` is replaced by "********" in every record, on standard error and in
// the ring alike: a guard for texts that might carry a password the user typed (a server's
// reply, an error message). The latest few secrets are remembered; empty text is ignored.
void mask_in_log(const QString& secret);
// The text with every remembered secret masked.
QString masked_for_log(QString text);

} // namespace orben
