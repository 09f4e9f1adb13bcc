#pragma once
// Windows seen the way a screen reader sees them: through Qt's accessibility interfaces,
// which are what the AT-SPI bridge hands to the reader.
#include <QString>
#include <QStringList>

class QWidget;

namespace orben::test {

// What a screen reader announces for w: the name of its accessible interface.
QString spoken_name(QWidget* w);

// The text of the label that w is labelled by (the label whose buddy it is), as the reader
// finds it through the "labelled by" relation; empty when there is none. On Linux a combo
// box's own name is its current choice and its label comes only this way.
QString label_of(QWidget* w);

// The controls of window that take keyboard focus but have no name to announce, each as
// "Class objectName". Hidden controls count too (a window shows some only in one state);
// the parts a composite control is made of (a spin box's line edit, a view's scroll bars)
// speak through that control and are left out.
QStringList unnamed_controls(QWidget* window);

// The widgets that Tab visits from `from` on, once round the window, by object name
// (`from` first). Only what Tab can reach at the moment counts: visible, enabled widgets
// that take focus by Tab.
QStringList tab_chain(QWidget* from);

} // namespace orben::test
