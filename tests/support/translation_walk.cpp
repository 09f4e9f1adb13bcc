/*
 * Finds texts in a window that did not pass through translation. MarkingTranslator puts marks
 * around what it is asked to translate, and Walk collects texts with a letter in them that lack
 * the opening mark. untranslated_texts feeds the window and then its descendants to one Walk. The
 * translator must be installed before the window is built, as texts set in a constructor are
 * translated there.
 */
#include "tests/support/translation_walk.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <algorithm>

namespace orben::test {

QString MarkingTranslator::translate(const char*, const char* source, const char*, int) const {
    return OPEN + QString::fromUtf8(source) + CLOSE;
}

namespace {

// A text a user reads: it has a letter. Numbers, sizes and separators need no translation.
bool has_word(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
}

struct Walk {
    QStringList out;
    // The mark may stand anywhere, so a translated part joined to data, such as a marked "Host"
    // followed by ": pallix", passes.
    void check(const QObject* owner, const char* what, const QString& text) {
        if (has_word(text) && !text.contains(MarkingTranslator::OPEN))
            out << QStringLiteral("%1 %2: %3").arg(owner->objectName(), QString::fromLatin1(what), text);
    }
    // Takes headings from the model, so those of hidden columns are checked too. A view may have
    // no model yet.
    void headers(const QWidget* view, const QAbstractItemModel* model) {
        if (!model)
            return;
        for (int c = 0; c < model->columnCount(); ++c)
            check(view, "heading", model->headerData(c, Qt::Horizontal).toString());
    }
    void widget(QWidget* w) {
        check(w, "tooltip", w->toolTip());
        check(w, "accessible name", w->accessibleName());
        check(w, "accessible description", w->accessibleDescription());
        if (auto* label = qobject_cast<QLabel*>(w))
            check(w, "text", label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            check(w, "text", button->text());
        if (auto* box = qobject_cast<QGroupBox*>(w))
            check(w, "title", box->title());
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            check(w, "placeholder", edit->placeholderText());
        if (auto* view = qobject_cast<QAbstractItemView*>(w))
            headers(view, view->model());
        // An action without a tooltip of its own returns one made from its text, so one unmarked
        // text can be listed twice.
        for (QAction* a : w->actions()) {
            check(a, "action", a->text());
            check(a, "action tooltip", a->toolTip());
        }
    }
};

// Climbs from w towards window, so whatever lies inside a data widget is left out as well. The
// window's own name is not compared.
bool inside_data(const QWidget* w, const QWidget* window, const QStringList& data) {
    for (; w && w != window; w = w->parentWidget())
        if (data.contains(w->objectName()))
            return true;
    return false;
}

} // namespace

QStringList untranslated_texts(QWidget* window, const QStringList& data) {
    Walk walk;
    walk.check(window, "title", window->windowTitle());
    walk.widget(window);
    // findChildren goes through all levels but leaves out the window itself, which is why that was
    // walked first.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // A header belongs to its view (checked there); a combo box's list shows data.
        if (inside_data(w, window, data) || qobject_cast<QHeaderView*>(w) || w->inherits("QComboBoxListView") ||
            w->inherits("QComboBoxPrivateContainer"))
            continue;
        walk.widget(w);
    }
    return walk.out;
}

} // namespace orben::test
