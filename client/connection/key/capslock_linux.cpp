// Caps Lock from the X server's keyboard extension, on a connection of this process's own
// (the core library has no access to Qt's). Opened once, on first use, from DISPLAY.
#include "client/connection/key/capslock.h"

#include <QtGlobal>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <mutex>

namespace orben {
namespace {

class XkbDisplay {
public:
    ~XkbDisplay() {
        if (m_display)
            XCloseDisplay(m_display);
    }

    std::optional<bool> capslock() {
        std::lock_guard lock(m_mutex);
        if (!std::exchange(m_tried, true) && qEnvironmentVariableIsSet("DISPLAY"))
            m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return std::nullopt;
        // The indicator the keyboard shows; servers without a named one report the lock.
        if (m_indicator == 0)
            m_indicator = XInternAtom(m_display, "Caps Lock", True);
        Bool on = False;
        if (m_indicator != 0 && XkbGetNamedIndicator(m_display, m_indicator, nullptr, &on, nullptr, nullptr))
            return on != False;
        XkbStateRec state;
        if (XkbGetState(m_display, XkbUseCoreKbd, &state) != Success)
            return std::nullopt;
        return (state.locked_mods & LockMask) != 0;
    }

private:
    std::mutex m_mutex;
    bool m_tried = false;
    Display* m_display = nullptr;
    Atom m_indicator = 0;
};

} // namespace

std::optional<bool> read_capslock_in_process() {
    static XkbDisplay display;
    return display.capslock();
}

} // namespace orben
