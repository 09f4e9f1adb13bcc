// Caps Lock from the X server's keyboard extension, on a connection of this process's own
// (the core library has no access to Qt's). Opened once, on first use, from DISPLAY.
#include "client/key/capslock.h"

#include <QtGlobal>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <mutex>

namespace orben {
namespace {

// The connection is never closed: at exit the server may be gone already, and closing a
// dead connection would end the process. The system closes the socket.
class XkbDisplay {
public:
    std::optional<bool> capslock() {
        std::lock_guard lock(m_mutex);
        if (!std::exchange(m_tried, true) && qEnvironmentVariableIsSet("DISPLAY")) {
            m_display = XOpenDisplay(nullptr);
            // A server that goes away must not end the process (Xlib's default handler and
            // exit handler both do): the connection is given up and xset answers from then
            // on. Other connections keep the handler they had.
            if (m_display) {
                s_ours = m_display;
                s_previous = XSetIOErrorHandler(&XkbDisplay::io_error);
                XSetIOErrorExitHandler(m_display, &XkbDisplay::connection_lost, this);
            }
        }
        if (!m_display || m_lost)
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
    static void connection_lost(Display*, void* self) { static_cast<XkbDisplay*>(self)->m_lost = true; }
    static int io_error(Display* display) {
        if (display == s_ours)
            return 0;
        return s_previous ? s_previous(display) : 0;
    }

    static inline Display* s_ours = nullptr;
    static inline XIOErrorHandler s_previous = nullptr;

    std::mutex m_mutex;
    bool m_tried = false;
    bool m_lost = false;
    Display* m_display = nullptr;
    Atom m_indicator = 0;
};

} // namespace

std::optional<bool> read_capslock_in_process() {
    static XkbDisplay display;
    return display.capslock();
}

} // namespace orben
