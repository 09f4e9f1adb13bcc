/*
 * Asks the window system for the Caps Lock state first and falls back on running xset when it has
 * no answer. check_capslock() waits for xset, while CapsLockReader runs it in the background, one
 * process at a time, and meanwhile answers with the last known state. Both ways start and read
 * xset through the same helpers, and both take a failed query as off, with a warning.
 */
#include "client/key/capslock.h"

#include "client/key/yubikey.h"
#include "client/logging.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

namespace orben {
namespace {

constexpr int XSET_TIMEOUT_MS = 5000;

void warn_xset() {
    get_logger(QStringLiteral("yubikey")).warning(QStringLiteral("Unable to check capslock with xset"));
}

void start_xset_process(QProcess& xset) {
    xset.setStandardInputFile(QProcess::nullDevice());
    xset.start(QStringLiteral("xset"), {QStringLiteral("q")});
}

// The state in a finished xset run, nothing when it failed or said nothing about Caps Lock.
std::optional<bool> xset_state(QProcess& xset) {
    if (xset.exitStatus() != QProcess::NormalExit || xset.exitCode() != 0)
        return std::nullopt;
    return parse_xset_capslock(xset.readAllStandardOutput());
}

} // namespace

std::optional<bool> parse_xset_capslock(const QByteArray& output) {
    const QString text = QString::fromUtf8(output);
    static const QString field = QStringLiteral("Caps Lock:");
    const qsizetype at = text.indexOf(field);
    if (at < 0)
        return std::nullopt;
    // For "Caps Lock:   off    01: Num Lock:    on" the first word after the field is "off", so
    // the "on" of a later field is not mistaken for it.
    const QStringList words =
        text.mid(at + field.size()).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    return !words.isEmpty() && words.first() == QLatin1String("on");
}

bool check_capslock_with_xset() {
    QProcess xset;
    start_xset_process(xset);
    std::optional<bool> state;
    // Each wait has the full timeout to itself, so a slow start does not shorten the run.
    if (xset.waitForStarted(XSET_TIMEOUT_MS) && xset.waitForFinished(XSET_TIMEOUT_MS))
        state = xset_state(xset);
    if (xset.state() != QProcess::NotRunning) {
        xset.kill();
        xset.waitForFinished(1000);
    }
    if (!state)
        warn_xset();
    return state.value_or(false);
}

bool check_capslock() {
    if (const std::optional<bool> state = read_capslock_in_process())
        return *state;
    return check_capslock_with_xset();
}

CapsLockReader::CapsLockReader(QObject* parent, InProcess in_process) : QObject(parent), m_in_process(in_process) {}

CapsLockReader::~CapsLockReader() {
    if (m_xset && m_xset->state() != QProcess::NotRunning) {
        // waitForFinished() can emit finished, which would call xset_finished() on an object being
        // destroyed.
        m_xset->disconnect(this);
        m_xset->kill();
        m_xset->waitForFinished(1000);
    }
}

// An in-process answer is returned without emitting changed; the signal belongs to answers that
// arrive later through xset.
bool CapsLockReader::current() {
    if (const std::optional<bool> state = m_in_process()) {
        m_on = *state;
        return m_on;
    }
    start_xset();
    return m_on;
}

void CapsLockReader::start_xset() {
    // However many requests come during a run, they add up to one more run after it.
    if (m_xset) {
        m_again = true;
        return;
    }
    m_xset = new QProcess(this);
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    // A killed run still emits finished, but with a crash exit, so it counts as no answer.
    connect(m_deadline, &QTimer::timeout, m_xset, &QProcess::kill);
    connect(m_xset, &QProcess::finished, this, &CapsLockReader::xset_finished);
    // A process that failed to start never emits finished. Other errors are left alone, since a
    // crash emits it too and the result would be handled twice.
    connect(m_xset, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            xset_finished();
    });
    start_xset_process(*m_xset);
    m_deadline->start(XSET_TIMEOUT_MS);
}

void CapsLockReader::xset_finished() {
    // Cleared first, so that a new query can start from here. The old process is deleted later
    // because this runs inside its own signal.
    QProcess* xset = std::exchange(m_xset, nullptr);
    m_deadline->deleteLater();
    m_deadline = nullptr;
    const std::optional<bool> state = xset->state() == QProcess::NotRunning && xset->error() != QProcess::FailedToStart
                                          ? xset_state(*xset)
                                          : std::nullopt;
    xset->deleteLater();
    if (!state)
        warn_xset();
    take(state.value_or(false));
    if (std::exchange(m_again, false))
        start_xset();
}

void CapsLockReader::take(bool on) {
    if (on == m_on)
        return;
    m_on = on;
    emit changed(on);
}

} // namespace orben
