#pragma once
// Writes to the settings store off the GUI thread. Writing the store out ends in an
// fdatasync that took 0.45 s under load; the GUI thread only hands the change over. A
// thread starts when there is something to write and ends when nothing is left; flush() is
// how a caller makes sure a value is on disk, and it lets that thread end before it returns.
// The store flushes when it goes, and so does the application object's destruction: a
// thread still writing then made its QSettings while Qt was being torn down (a crash at
// exit, seen in widget tests run many at a time).
#include <QString>
#include <QVariant>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orben {

class SettingsWriter {
public:
    // The one writer of the process (every store writes the same file).
    static SettingsWriter& instance();

    // Sets key (QSettings' key) to value.
    void set(const QString& key, const QVariant& value);
    // Removes every key.
    void clear();
    // Waits until everything handed over before this call is written and synced.
    void flush();

private:
    struct Change {
        std::optional<QString> key; // none: clear everything
        QVariant value;
    };
    void hand_over(Change change);
    void write_batches();

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::vector<Change> m_changes;
    bool m_writing = false; // a thread is writing or about to
    std::thread m_thread;   // the last one started; joined once it has nothing left
};

} // namespace orben
