#pragma once
// Values of the operator's deployment (hosts, shared packet constants, secrets shared with
// site services, notice texts...) live in one TOML file, the installation settings:
//   $ORBEN_INSTALLATION_FILE if set, else <client_directory()>/configs/installation.toml.
// Keys are dotted paths ("ntp.host"). The shipped file documents every key and its default.
// The file is read once, on first use, and never written.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>

namespace orben {

class InstallationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace installation {

// The path of the file in use.
QString file_path();

// Typed look-ups; a missing key or a value of another type raises InstallationError naming
// the key, so that a broken installation file is reported instead of silently defaulted.
QString text(const char* key);
std::int64_t integer(const char* key);
// A TCP or UDP port: an integer from 1 to 65535 (anything else raises InstallationError
// naming the file, the line, the key and the value; never a silent wrap).
quint16 port(const char* key);
bool boolean(const char* key);
QList<std::int64_t> integers(const char* key);
QStringList texts(const char* key);
// A text of hexadecimal digits (blanks allowed) read as bytes.
QByteArray hex_bytes(const char* key);
bool contains(const char* key);

// Drops the cached file so that the next look-up reads it again (tests switch files).
void reload();

} // namespace installation
} // namespace orben
