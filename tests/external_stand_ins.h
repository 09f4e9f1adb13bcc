#pragma once
// Stand-in programs for the tests of the external-program starters: small programs put
// into a private directory on PATH that record their arguments, environment and standard
// input (the log lines written meanwhile: tests/support/program_start_fixture.h). Shell
// scripts where there is a shell; on Windows the compiled recorder of
// tests/support/standins/recorder.cpp, copied under the stand-in's name.
#include "tests/support/script_stub.h"
#include "client/logging.h"

#include <QRegularExpression>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace stand_ins {

// A directory of stand-in programs. A recorder named N writes, in the directory:
// N.args (arguments, NUL-terminated each), N.env (environment, NUL-separated), N.stdin, and
// last N.done. body runs after recording (default: exit 0).
class Bin {
public:
    Bin() { QVERIFY(m_dir.isValid()); }
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

    void script(const QString& name, const QString& text) const {
        QVERIFY(orben::test::write_script(file(name), text.toUtf8()));
    }

#ifdef Q_OS_WIN
    // Without a shell a body can only give the exit status ("exit N").
    void recorder(const QString& name, const QString& body = "exit 0\n") const {
        static const QRegularExpression exit_only(QStringLiteral("^exit ([0-9]+)\n?$"));
        const QRegularExpressionMatch status = exit_only.match(body);
        QVERIFY2(status.hasMatch(), "a recorder body other than \"exit N\" needs a shell");
        copy_recorder(name);
        write(name + ".status", status.captured(1).toUtf8());
    }

    // A program that closes its standard input unread and notes each start in N.starts.
    void ignoring_input(const QString& name) const {
        copy_recorder(name);
        write(name + ".ignore-input", {});
    }
#else
    void ignoring_input(const QString& name) const {
        script(name, QStringLiteral("exec 0<&-\necho started >> \"$0.starts\"\nexit 0\n"));
    }

    void recorder(const QString& name, const QString& body = "exit 0\n") const {
        const QString out = file(name);
        script(name, QStringLiteral("for a in \"$@\"; do printf '%s\\0' \"$a\" >> '%1.args'; done\n"
                                    ": >> '%1.args'\n"
                                    "/usr/bin/env -0 > '%1.env'\n"
                                    "/bin/cat > '%1.stdin'\n"
                                    ": > '%1.done'\n")
                             .arg(out) +
                         body);
    }
#endif

    bool done(const QString& name) const { return QFile::exists(file(name + ".done")); }

    QByteArray read(const QString& name) const {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QStringList args(const QString& name) const { return nul_list(read(name + ".args")); }
    QStringList env(const QString& name) const { return nul_list(read(name + ".env")); }

    static QStringList nul_list(const QByteArray& data) {
        QStringList out;
        for (const QByteArray& part : data.split('\0'))
            out << QString::fromUtf8(part);
        if (!out.isEmpty() && out.last().isEmpty())
            out.removeLast();
        return out;
    }

private:
    void write(const QString& name, const QByteArray& data) const {
        QFile f(file(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(data), data.size());
    }
#ifdef Q_OS_WIN
    void copy_recorder(const QString& name) const {
        const QString exe = file(name + QStringLiteral(".exe"));
        QFile::remove(exe);
        QVERIFY(QFile::copy(QStringLiteral(ORBEN_STANDIN_RECORDER), exe));
    }
#endif

    QTemporaryDir m_dir;
};

inline bool has_variable(const QStringList& env, const QString& name) {
    for (const QString& e : env)
        if (e.startsWith(name + "="))
            return true;
    return false;
}

} // namespace stand_ins
