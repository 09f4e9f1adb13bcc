#pragma once
// Whether a window's texts come through Qt's translation: a translator that marks every text
// it is asked for, and a walk that lists the texts a window shows without the mark.
#include <QString>
#include <QStringList>
#include <QTranslator>

class QWidget;

namespace orben::test {

// Translates every text into itself between ⟦ and ⟧, as a real translation would replace
// it. Installed, it shows which texts of a window went through tr() and which did not.
class MarkingTranslator : public QTranslator {
public:
    static constexpr QChar OPEN = QChar(0x27E6);
    static constexpr QChar CLOSE = QChar(0x27E7);
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override;
};

// The texts of window and of every widget, action and header in it (titles, labels, button
// texts, tooltips, accessible names, placeholders, column headings) that hold a word but
// not the translator's mark, each as "objectName: text". Widgets whose object names are in
// `data` show the user's data (a system's name, a configuration's name) and are left out;
// combo box items are data too.
QStringList untranslated_texts(QWidget* window, const QStringList& data = {});

} // namespace orben::test
