// A recording stand-in for an external program, compiled (plain C++, no Qt) so that it runs
// where there is no shell (Windows). Tests copy it under the name of the program it stands
// in for, <dir>/<name> (with ".exe" on Windows), and it records beside itself what a shell
// recorder (tests/external_stand_ins.h) records:
//   <name>.starts  one line "started" per start, written first
//   <name>.args    its arguments, each followed by a NUL, appended start after start
//   <name>.env     its environment, "NAME=value" entries each followed by a NUL
//   <name>.stdin   its standard input up to end of file
//   <name>.done    an empty file, written last
// It exits with the number in <name>.status (0 without that file). With a file
// <name>.ignore-input it closes its standard input unread instead (no .stdin is written), as
// a program does that never reads what it is given.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
extern char** environ;
#endif

namespace {

// Its own path without the ".exe" that Windows adds: the stem of every file it writes.
std::string own_stem(const char* argv0) {
    std::string path = argv0;
#ifdef _WIN32
    char buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    if (n > 0 && n < sizeof buffer)
        path.assign(buffer, n);
    if (path.size() > 4 && _stricmp(path.c_str() + path.size() - 4, ".exe") == 0)
        path.resize(path.size() - 4);
#else
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0)
        path.assign(buffer, std::size_t(n));
#endif
    return path;
}

std::string environment_nul_separated() {
    std::string out;
#ifdef _WIN32
    char* block = GetEnvironmentStringsA();
    for (const char* entry = block; entry && *entry; entry += std::char_traits<char>::length(entry) + 1) {
        out += entry;
        out += '\0';
    }
    FreeEnvironmentStringsA(block);
#else
    for (char** entry = environ; *entry; ++entry) {
        out += *entry;
        out += '\0';
    }
#endif
    return out;
}

void write_file(const std::string& path, const std::string& data, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream(path, std::ios::binary | std::ios::out | mode).write(data.data(), std::streamsize(data.size()));
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

} // namespace

int main(int argc, char** argv) {
    const std::string stem = own_stem(argv[0]);
    write_file(stem + ".starts", "started\n", std::ios::app);
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += std::string(argv[i]) + '\0';
    write_file(stem + ".args", args, std::ios::app);
    write_file(stem + ".env", environment_nul_separated());
    if (exists(stem + ".ignore-input")) {
        std::fclose(stdin);
    } else {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
        write_file(stem + ".stdin", input);
    }
    write_file(stem + ".done", "");
    std::ifstream status_file(stem + ".status");
    int status = 0;
    status_file >> status;
    return status;
}
