#pragma once
// The required external programs that start-up does not find, told to the user: each by the
// file looked for, what the client needs it for and every place it is expected in, in a log
// line and in a box before any window.
#include "client/platform/find_exe.h"

#include <QString>
#include <QStringList>

#include <vector>

class QWidget;

namespace orben {

struct MissingProgram {
    QString name;       // as the client asks for it ("putty")
    QString file;       // the file looked for outside the search path ("putty.exe" on Windows)
    QString purpose;    // what it is and what the client needs it for
    QStringList places; // the files tried after the search path, in order, native separators
};

// "PuTTY, the terminal of text logins" and so on; empty for a program the client does not
// require.
QString program_purpose(const QString& name);

// The entry of a program that find_exe_in did not find in ctx.
MissingProgram missing_program(const QString& name, const ExeSearchContext& ctx);

// One line for the log: "<name> (<purpose>) is expected on the search path (PATH) or at: a; b".
QString missing_program_log_line(const MissingProgram& program);

// The start-up box's rich text: every missing program, its purpose and its places, and what
// to do about it.
QString missing_programs_text(const std::vector<MissingProgram>& missing);

// Shows the start-up box over parent (none: a box of its own) and returns once the user has
// closed it.
void show_missing_programs(QWidget* parent, const std::vector<MissingProgram>& missing);

} // namespace orben
