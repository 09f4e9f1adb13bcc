#pragma once
// Command lines of the external programs the client starts: the VNC viewer, the terminal
// login (sshpass and ssh inside a terminal, PuTTY, osascript with Terminal) and the URL
// launcher. Plain functions of the platform, so every platform's list is testable anywhere.
// None of these lists ever holds a password: passwords travel by standard input, the
// environment or a private file.
#include "client/platform/platform.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace orben {

struct ProgramCall {
    QString program;
    QStringList arguments;
};

// The viewer's file name: "vncviewer_MIRVA.exe", "vncviewer_MIRVA.sh" or "vncviewer_MIRVA".
QString viewer_file_name(Platform platform);

// The viewer's arguments for a local tunnel at port; nothing on a platform where no viewer is
// started. "127.0.0.1::port": the double colon makes the number a port, not a display.
std::optional<QStringList> viewer_arguments(Platform platform, int port);

// Whether the thread that starts the viewer waits for it to exit (Windows only).
bool viewer_start_waits(Platform platform);

// Quotes text for a POSIX shell as one word: 'it'\''s' style.
QString shell_quote(const QString& text);

// Quotes text as an AppleScript string literal: double quotes around it, a backslash before
// every double quote and backslash.
QString applescript_string(const QString& text);

// Everything a terminal login needs; fields a platform does not use are ignored.
struct TerminalRequest {
    QString username;
    int port = 0;                 // the local end of the SSH forward
    QStringList terminal;         // Linux: "gnome-terminal --" or "xterm -e"
    QString sshpass;              // Linux: path of sshpass
    QString putty;                // Windows: path of PuTTY
    QString password_file;        // Windows: PuTTY's private password file
    QString known_hosts_file;     // Linux, macOS: private known_hosts holding the verified key
    QString host_key_fingerprint; // Windows: "SHA256:..." of the verified key
};

// The terminal program to use on Linux given what is on the search path, preferring
// gnome-terminal; nothing when neither is there.
std::optional<QStringList> linux_terminal_prefix(const QString& gnome_terminal_path, const QString& xterm_path);

// ssh options that make it check the host key against known_hosts_file only, strictly: the
// verified key is known, so ssh neither asks nor accepts another key.
QStringList ssh_known_hosts_options(const QString& known_hosts_file);

// The command line of a terminal login on platform. Throws std::runtime_error
// "Unsupported platform: <name>" where there is none.
ProgramCall terminal_call(Platform platform, const TerminalRequest& request);

// The shell command the macOS Terminal runs.
QString macos_terminal_shell_command(const TerminalRequest& request);

// The program that opens a URL in the default browser, with the URL as its single argument;
// nothing on Windows, where the shell's own facility is called instead of a program.
std::optional<ProgramCall> url_launcher_call(Platform platform, const QString& url);

} // namespace orben
