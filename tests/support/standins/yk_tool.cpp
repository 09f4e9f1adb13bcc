// Stand-in for the YubiKey tools ykinfo and ykchalresp (built once under each name), for the
// tests of the tool backend. A compiled program rather than a script, so that the same
// stand-in runs where there is no shell (Windows).
//   YK_STANDIN_LOG     file that receives one line per call: the program name and its arguments
//   YK_STANDIN_STDOUT  what to print on standard output (printed as it stands)
//   YK_STANDIN_EXIT    exit status (default 0)
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef STANDIN_NAME
#error "STANDIN_NAME names the tool this stand-in is built as"
#endif

int main(int argc, char** argv) {
    if (const char* log = std::getenv("YK_STANDIN_LOG"); log && *log) {
        if (std::FILE* f = std::fopen(log, "ab")) {
            std::string line = STANDIN_NAME;
            for (int i = 1; i < argc; ++i)
                line += std::string(" ") + argv[i];
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
    }
    if (const char* out = std::getenv("YK_STANDIN_STDOUT"))
        std::fwrite(out, 1, std::string(out).size(), stdout);
    std::fflush(stdout);
    const char* status = std::getenv("YK_STANDIN_EXIT");
    return status && *status ? std::atoi(status) : 0;
}
