#include "client/widgets/common/settings_writer.h"

#include "client/logging.h"

#include <QCoreApplication>
#include <QSettings>

#include <utility>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("settings")); }

} // namespace

SettingsWriter& SettingsWriter::instance() {
    // Never destroyed, so that no writing thread meets a destroyed mutex. What was handed
    // over is written before the application object goes: a store made after it (in a
    // thread's QSettings) crashed at exit.
    static SettingsWriter* const writer = [] {
        qAddPostRoutine([] { SettingsWriter::instance().flush(); });
        return new SettingsWriter;
    }();
    return *writer;
}

void SettingsWriter::set(const QString& key, const QVariant& value) { hand_over({key, value}); }

void SettingsWriter::clear() { hand_over({std::nullopt, {}}); }

void SettingsWriter::hand_over(Change change) {
    std::lock_guard lock(m_mutex);
    m_changes.push_back(std::move(change));
    if (std::exchange(m_writing, true))
        return; // the thread at work takes it with its next batch
    // The last thread found nothing left and is at its end (it needs no lock any more).
    if (m_thread.joinable())
        m_thread.join();
    m_thread = std::thread([this] { write_batches(); });
}

void SettingsWriter::write_batches() {
    for (;;) {
        std::vector<Change> batch;
        {
            std::lock_guard lock(m_mutex);
            if (m_changes.empty()) {
                m_writing = false;
                m_idle.notify_all();
                return;
            }
            batch = std::exchange(m_changes, {});
        }
        // A store of this thread's own, alive only while it writes (QSettings is reentrant;
        // stores of one file share its contents inside the process).
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("veltrane"),
                        QStringLiteral("pallix_client"));
        for (const Change& change : batch) {
            if (change.key)
                store.setValue(*change.key, change.value);
            else
                store.clear();
        }
        store.sync();
        if (store.status() != QSettings::NoError)
            log().error(QStringLiteral("Could not write the settings to %1").arg(store.fileName()));
    }
}

void SettingsWriter::flush() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_writing; });
    if (m_thread.joinable())
        m_thread.join(); // it has written everything and only returns now
}

} // namespace orben
