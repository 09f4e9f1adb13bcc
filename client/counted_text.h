#pragma once
// Texts with a count in them ("1 file", "3 files"), through tr() with %n, so that a
// translation can give every language its own plural forms.
#include <QString>

namespace orben {

// text (with %n and an English "(s)") for n, translated in context when a translation is
// loaded; without one the English source gets its own two forms ("1 file", "3 files").
// Mark text with QT_TRANSLATE_N_NOOP(context, "...") so that lupdate (scripts/translations)
// finds it and offers a translator its plural forms.
[[nodiscard]] QString counted(const char* context, const char* text, int n);

} // namespace orben
