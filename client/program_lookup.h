#pragma once
// The one place where the external-program starters locate a program (the viewer, sshpass,
// PuTTY). Throws std::runtime_error "Unable to find <name>" when it is nowhere.
#include <QString>

namespace orben {

QString locate_program(const QString& name);

} // namespace orben
