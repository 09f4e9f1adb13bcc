// macOS starts programs with the same POSIX code as Linux.
#include "client/process_launch_linux.cpp"
