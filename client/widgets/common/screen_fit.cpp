#include "client/widgets/common/screen_fit.h"

#include "client/widgets/common/settings.h"
#include "client/widgets/common/settings_writer.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <algorithm>
#include <map>

namespace orben {

namespace {

QRect with_frame(QRect client, QMargins frame) { return client.marginsAdded(frame); }

// What the window manager's frame adds around the client area; nothing before it is mapped.
QMargins frame_of(const QWidget* window) {
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

QList<QRect> available_areas() {
    QList<QRect> areas;
    for (const QScreen* s : QGuiApplication::screens())
        areas << s->availableGeometry();
    return areas;
}

QString geometry_key(const QString& name) { return Settings::key(QStringLiteral(":window/%1/geometry").arg(name)); }

// Geometries remembered during this run: the store's writer puts them on disk behind the GUI
// thread, so a window shown again soon after must not read the file for them.
std::map<QString, QRect>& this_run() {
    static std::map<QString, QRect> geometries;
    return geometries;
}

QRect geometry_to_remember(const QWidget* window) {
    return window->isMaximized() || window->isFullScreen() ? window->normalGeometry() : window->geometry();
}

// Places its window on the first show, refits it while the window manager settles its frame
// and remembers its geometry whenever it is hidden.
class ScreenFitter : public QObject {
public:
    ScreenFitter(QWidget* window, QString name) : QObject(window), m_window(window), m_name(std::move(name)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            if (!std::exchange(m_shown, true))
                place();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // The frame is known only once the window manager has mapped the window; a fit made
            // before that can leave the title bar or the bottom edge outside the area.
            if (m_shown && m_settle_checks > 0) {
                --m_settle_checks;
                refit_if_outside();
            }
            break;
        case QEvent::Hide:
            if (m_shown && !m_name.isEmpty())
                remember_geometry(m_name, geometry_to_remember(m_window));
            break;
        default:
            break;
        }
        return false;
    }

private:
    void place() {
        const QScreen* screen = m_window->screen();
        if (!screen)
            return;
        const WindowPlacement placement{m_window->sizeHint().expandedTo(m_window->minimumSize()),
                                        m_window->minimumSizeHint().expandedTo(m_window->minimumSize()),
                                        m_window->geometry(),
                                        frame_of(m_window),
                                        screen->availableGeometry(),
                                        m_name.isEmpty() ? std::nullopt : remembered_geometry(m_name),
                                        available_areas()};
        const QRect placed = placed_geometry(placement);
        // A position left alone stays the window manager's (or the dialog's, over its parent).
        if (placed.topLeft() == m_window->geometry().topLeft())
            m_window->resize(placed.size());
        else
            m_window->setGeometry(placed);
    }

    void refit_if_outside() {
        const QScreen* screen = m_window->screen();
        if (screen && !screen->availableGeometry().contains(m_window->frameGeometry()))
            fit_to_available_screen(m_window);
    }

    QWidget* m_window;
    QString m_name;
    bool m_shown = false;
    int m_settle_checks = 4;
};

} // namespace

// The minimum is applied last, so it wins over the area: 900x700 wanted with minimum 600x550 on
// 800x500 gives 800x550.
QSize size_within(QSize wanted, QSize minimum, QSize available) {
    return wanted.boundedTo(available).expandedTo(minimum);
}

bool remembered_fits(QRect remembered, QSize minimum, QMargins frame, const QList<QRect>& areas) {
    if (!remembered.isValid() || remembered.width() < minimum.width() || remembered.height() < minimum.height())
        return false;
    const QRect outer = with_frame(remembered, frame);
    return std::any_of(areas.begin(), areas.end(), [&](const QRect& area) { return area.contains(outer); });
}

QRect placed_geometry(const WindowPlacement& p) {
    if (p.remembered && remembered_fits(*p.remembered, p.minimum, p.frame, p.areas))
        return *p.remembered;
    const QSize frame_size(p.frame.left() + p.frame.right(), p.frame.top() + p.frame.bottom());
    const QSize size = size_within(p.wanted, p.minimum, p.available.size() - frame_size);
    QRect outer = with_frame(QRect(p.current.topLeft(), size), p.frame);
    if (!p.available.contains(outer)) {
        const QRect& a = p.available;
        outer.moveLeft(std::clamp(outer.left(), a.left(), std::max(a.left(), a.right() - outer.width() + 1)));
        outer.moveTop(std::clamp(outer.top(), a.top(), std::max(a.top(), a.bottom() - outer.height() + 1)));
    }
    return outer.marginsRemoved(p.frame);
}

void fit_to_available_screen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    const QRect placed = placed_geometry({window->size(),
                                          window->minimumSizeHint().expandedTo(window->minimumSize()),
                                          window->geometry(),
                                          frame_of(window),
                                          screen->availableGeometry(),
                                          std::nullopt,
                                          {}});
    if (placed != window->geometry())
        window->setGeometry(placed);
}

void fit_and_remember(QWidget* window, const QString& name) {
    window->installEventFilter(new ScreenFitter(window, name));
}

std::optional<QRect> remembered_geometry(const QString& name) {
    const QString key = geometry_key(name);
    if (const auto it = this_run().find(key); it != this_run().end())
        return it->second;
    // The same store as Settings (organization, application, format).
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("veltrane"),
                          QStringLiteral("pallix_client"));
    const QVariant value = store.value(key);
    if (!value.canConvert<QRect>() || !value.toRect().isValid())
        return std::nullopt;
    return value.toRect();
}

void remember_geometry(const QString& name, QRect geometry) {
    const QString key = geometry_key(name);
    this_run()[key] = geometry;
    SettingsWriter::instance().set(key, geometry);
}

} // namespace orben
