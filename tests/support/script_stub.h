#pragma once
// A stand-in program for tests: a shell script at path whose body follows "#!/bin/sh",
// readable, writable and executable by its owner only. Returns whether it was written.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace orben::test {

inline bool write_script(const QString& path, const QByteArray& body = "exit 0\n") {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = f.write("#!/bin/sh\n" + body) == body.size() + 10;
    f.close();
    return written && f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace orben::test
