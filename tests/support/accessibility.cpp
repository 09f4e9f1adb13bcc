#include "tests/support/accessibility.h"

#include <QAccessible>
#include <QWidget>

namespace orben::test {

namespace {

QString describe(const QWidget* w) {
    return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
}

// Walks the interfaces below iface as a screen reader would: their children are what the
// reader can reach (Qt leaves out the inner parts of composite controls itself).
void collect_unnamed(const QWidget* window, QAccessibleInterface* iface, QStringList& out, int depth) {
    if (!iface || depth > 64)
        return;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (!child || !child->isValid())
            continue;
        auto* w = qobject_cast<QWidget*>(child->object());
        if (w && w->window() != window)
            continue; // a window of its own (a combo box's list) is walked on its own
        if (w && w->focusPolicy() != Qt::NoFocus && child->text(QAccessible::Name).trimmed().isEmpty())
            out << describe(w);
        collect_unnamed(window, child, out, depth + 1);
    }
}

// Whether Tab stops at w, by the rules QWidget::focusNextPrevChild applies.
bool takes_tab(const QWidget* w, const QWidget* window) {
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() && w->isVisibleTo(window) &&
           w->isEnabled() && w->window() == window;
}

} // namespace

QString spoken_name(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

QString label_of(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (!iface)
        return {};
    const QList<QPair<QAccessibleInterface*, QAccessible::Relation>> labels = iface->relations(QAccessible::Label);
    return labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name);
}

QStringList unnamed_controls(QWidget* window) {
    QStringList out;
    collect_unnamed(window, QAccessible::queryAccessibleInterface(window), out, 0);
    return out;
}

QStringList tab_chain(QWidget* from) {
    QStringList out{from->objectName()};
    const QWidget* window = from->window();
    for (QWidget* w = from->nextInFocusChain(); w && w != from; w = w->nextInFocusChain())
        if (takes_tab(w, window))
            out << w->objectName();
    return out;
}

} // namespace orben::test
