#pragma once
// Caps Lock, for the login window's warning. Read in the process from the window system
// where it can be (X11: the XKB "Caps Lock" indicator through libX11; Windows: the key
// state; macOS: never on), otherwise from `xset q` (a Linux session without an X display of
// its own to ask). The xset query is a fallback only and never blocks the GUI thread when it
// goes through CapsLockReader.
#include <QByteArray>
#include <QObject>

#include <optional>

class QProcess;
class QTimer;

namespace orben {

// The state from the window system, at once; nothing when this process cannot ask it
// (platform file).
[[nodiscard]] std::optional<bool> read_capslock_in_process();

// `xset q`, waited for (up to a few seconds): false with the warning "Unable to check
// capslock with xset" when xset cannot be run or says nothing about Caps Lock.
[[nodiscard]] bool check_capslock_with_xset();

// Follows Caps Lock for a window: current() answers at once with the latest state known
// and asks again; in the process the answer is fresh, through xset it comes later and
// `changed` tells when it differs. GUI thread.
class CapsLockReader : public QObject {
    Q_OBJECT
public:
    using InProcess = std::optional<bool> (*)();
    // in_process: the window-system source (a test seam; nothing from it means xset).
    explicit CapsLockReader(QObject* parent = nullptr, InProcess in_process = &read_capslock_in_process);
    ~CapsLockReader() override;

    bool current();

signals:
    void changed(bool on);

private:
    void start_xset();
    void xset_finished();
    void take(bool on);

    InProcess m_in_process;
    bool m_on = false;
    QProcess* m_xset = nullptr;
    QTimer* m_deadline = nullptr;
    bool m_again = false; // asked while a query ran: one more after it
};

} // namespace orben
